// Test helpers for archives (see zip_fixture.h). The reader trusts nothing beyond what the
// tests' own archives need and fails loudly (empty results) on anything else.
#include "zip_fixture.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string_view>

#include "zip/util/abutils.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace zip::testing {
namespace {

// Assembles the value low byte first, whatever the host's byte order or alignment: the bytes 50 4B
// give 0x4B50. Nothing checks the range here, so the caller must know that at + 1 lies inside the
// vector.
uint16_t U16(const std::vector<uint8_t>& b, std::size_t at) {
    return static_cast<uint16_t>(b[at] | (b[at + 1] << 8));
}
uint32_t U32(const std::vector<uint8_t>& b, std::size_t at) {
    return U16(b, at) | (static_cast<uint32_t>(U16(b, at + 2)) << 16);
}
uint64_t U64(const std::vector<uint8_t>& b, std::size_t at) {
    return U32(b, at) | (static_cast<uint64_t>(U32(b, at + 4)) << 32);
}

}  // namespace

std::vector<uint8_t> ReadFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

std::vector<TZipEntry> ReadZipEntries(const std::vector<uint8_t>& b) {
    std::vector<TZipEntry> entries;
    // An end record without a comment takes 22 bytes. This test also keeps the subtraction below
    // from wrapping around.
    if (b.size() < 22) {
        return entries;
    }
    // The search walks back from the last possible position because an archive comment may follow
    // the record: a 5-byte comment means five steps back. The match nearest the end wins.
    std::size_t eocd = b.size() - 22;
    while (U32(b, eocd) != 0x06054b50) {
        // Tested before the decrement, since an unsigned zero would wrap to a huge index.
        if (eocd == 0) {
            return entries;
        }
        --eocd;
    }
    const uint16_t count = U16(b, eocd + 10);
    std::size_t at = U32(b, eocd + 16);
    for (int i = 0; i < count; ++i) {
        // Covers the 46 fixed bytes of a central record. A failure drops the entries gathered so
        // far, so a caller never gets a partial list.
        if (at + 46 > b.size() || U32(b, at) != 0x02014b50) {
            return {};
        }
        TZipEntry e;
        e.flags = U16(b, at + 8);
        e.method = U16(b, at + 10);
        e.crc = U32(b, at + 16);
        e.compressed_size = U32(b, at + 20);
        e.uncompressed_size = U32(b, at + 24);
        const uint16_t name_len = U16(b, at + 28);
        const uint16_t extra_len = U16(b, at + 30);
        const uint16_t comment_len = U16(b, at + 32);
        uint64_t local = U32(b, at + 42);
        e.name.assign(b.begin() + static_cast<std::ptrdiff_t>(at + 46),
                      b.begin() + static_cast<std::ptrdiff_t>(at + 46 + name_len));
        // Zip64 extra: the 0xFFFFFFFF fields in order (uncompressed, compressed, offset).
        for (std::size_t x = at + 46 + name_len; x + 4 <= at + 46 + name_len + extra_len;) {
            const uint16_t id = U16(b, x);
            const uint16_t size = U16(b, x + 2);
            if (id == 0x0001) {
                std::size_t f = x + 4;
                // Only a saturated field has a 64-bit value in the extra, so f advances just past
                // those present. If the uncompressed size and offset are saturated but the
                // compressed size is not, the offset is read at x + 12.
                if (e.uncompressed_size == 0xFFFFFFFF) {
                    e.uncompressed_size = U64(b, f);
                    f += 8;
                }
                if (e.compressed_size == 0xFFFFFFFF) {
                    e.compressed_size = U64(b, f);
                    f += 8;
                }
                if (local == 0xFFFFFFFF) {
                    local = U64(b, f);
                }
            }
            // Steps over the 4-byte header and its payload, which skips unknown ids; even an empty
            // block advances by 4.
            x += 4 + size;
        }
        if (local + 30 > b.size()) {
            return {};
        }
        const auto at_local = static_cast<std::size_t>(local);
        if (U32(b, at_local) != 0x04034b50) {
            return {};
        }
        e.local_flags = U16(b, at_local + 6);
        e.local_time = U16(b, at_local + 10);
        // Uses the local header's own name and extra lengths, as they can differ from the central
        // record's. With local at 100, a 5-byte name and no extra, data starts at 135.
        e.data_offset = local + 30 + U16(b, at_local + 26) + U16(b, at_local + 28);
        entries.push_back(e);
        at += 46 + name_len + extra_len + comment_len;
    }
    return entries;
}

// Copies without a range check: the entry must describe these same bytes, and its offset plus
// compressed size must not pass their end.
std::vector<uint8_t> EntryData(const std::vector<uint8_t>& bytes, const TZipEntry& entry) {
    const auto begin = bytes.begin() + static_cast<std::ptrdiff_t>(entry.data_offset);
    return std::vector<uint8_t>(begin, begin + static_cast<std::ptrdiff_t>(entry.compressed_size));
}

std::optional<std::string> FixturePath(const std::string& relative) {
    const char* root = std::getenv("SETUP_FIXTURES");
    if (root == nullptr || *root == '\0') {
        return std::nullopt;
    }
    std::string path = std::string(root) + "/zip/" + relative;
    if (!std::ifstream(path, std::ios::binary)) {
        return std::nullopt;
    }
    return path;
}

bool RunCommand(const std::string& command) { return std::system(command.c_str()) == 0; }

bool HaveProgram(const std::string& program) {
#ifdef _WIN32
    (void)program;
    return false;  // the archiving tools are Linux programs
#else
    return RunCommand("command -v " + program + " >/dev/null 2>&1");
#endif
}

std::string MakeTempFolder() {
#ifdef _WIN32
    char base[MAX_PATH];
    GetTempPathA(MAX_PATH, base);
    char name[MAX_PATH];
    // Passing 0 makes the call create a file to reserve the unique name, so that file has to go
    // before a folder can take it.
    GetTempFileNameA(base, "dec", 0, name);
    DeleteFileA(name);
    CreateDirectoryA(name, nullptr);
    return name;
#else
    char name[] = "/tmp/zip_decode_test.XXXXXX";
    // mkdtemp overwrites the X characters in place, which is why name is a writable array. Failure
    // gives an empty string.
    return mkdtemp(name) != nullptr ? name : "";
#endif
}

uint32_t Crc32(const std::vector<uint8_t>& data) {
    return Crc32OfBytes(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
}

}  // namespace zip::testing
