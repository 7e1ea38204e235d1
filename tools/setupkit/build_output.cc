// The stub check and the pending output files of `setupkit build` (see build_output.h).
#include "build_output.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <random>
#include <string_view>

#ifdef _WIN32
#include <windows.h>
#endif

#include "build_source.h"
#include "rtl/exceptions.h"
#include "rtl/files.h"
#include "rtl/stream.h"
#include "rtl/strings.h"
#include "zip/payload.h"

namespace setupkit {
namespace {

// Examines the stub program by its bytes and puts finished output files in place by renaming them.
// CheckStub scans the whole file for the marker, while IsSignedProgram follows a few offsets
// through the headers; each opens its own stream. TPendingFiles keeps pairs of temporary and final
// names: Add records a pair, the caller writes the file, Commit renames them all and empties the
// list. Whatever the list still holds when the object goes is removed, which covers a build that
// ends in an exception.
std::string Quoted(const std::string& text) { return "'" + text + "'"; }

}  // namespace

bool IsSignedProgram(const std::string& file) {
    rtl::TFileStream stream(file, rtl::fmOpenRead | rtl::fmShareDenyWrite);
    const int64_t size = stream.Size();
    // Reads `count` (at most 8) little-endian bytes at `at`; nullopt past the end of the file.
    const auto read = [&](int64_t at, int count) -> std::optional<uint64_t> {
        // Subtracting from size avoids the overflow that at + count could cause. For a file
        // shorter than `count` the difference is negative, so the read is refused.
        if (at < 0 || at > size - count) {
            return std::nullopt;
        }
        uint8_t bytes[8] = {};
        stream.SetPosition(at);
        stream.ReadBuffer(bytes, static_cast<std::size_t>(count));
        uint64_t value = 0;
        // Starts at the last byte, the most significant: the bytes 50 45 00 00 become 0x00004550,
        // the value compared below.
        for (int i = count - 1; i >= 0; --i) {
            value = value << 8 | bytes[i];
        }
        return value;
    };
    // The DOS header's e_lfanew (offset 0x3C) leads to "PE\0\0", the 20-byte file header and
    // the optional header, whose magic tells where its data directories begin.
    const std::optional<uint64_t> pe = read(0x3C, 4);
    // An empty optional is unequal to a number, so an offset beyond the end of the file also
    // answers false.
    if (!pe || read(static_cast<int64_t>(*pe), 4) != uint64_t{0x00004550}) {
        return false;
    }
    // 24 is the 4-byte signature plus the 20-byte file header.
    const int64_t optional_header = static_cast<int64_t>(*pe) + 24;
    const std::optional<uint64_t> magic = read(optional_header, 2);
    int64_t count_at = 0;
    if (magic == uint64_t{0x10B}) {
        count_at = optional_header + 92;  // PE32: NumberOfRvaAndSizes
    } else if (magic == uint64_t{0x20B}) {
        count_at = optional_header + 108;  // PE32+
    } else {
        return false;
    }
    // Directories count from 0, so number 4 exists only when at least five are declared. For PE32
    // its size field lies at 92 + 4 + 4 * 8 + 4 = 132 bytes into the optional header.
    constexpr uint64_t kCertificateTable = 4;
    const std::optional<uint64_t> directories = read(count_at, 4);
    if (!directories || *directories <= kCertificateTable) {
        return false;
    }
    // Each directory entry: a 4-byte address and a 4-byte size.
    const std::optional<uint64_t> table_size =
        read(count_at + 4 + static_cast<int64_t>(kCertificateTable) * 8 + 4, 4);
    return table_size && *table_size != 0;
}

void CheckStub(const std::string& stub) {
    if (!rtl::FileExists(stub)) {
        throw EBuildError("build: stub " + Quoted(stub) +
                          " not found; build the installer first or name one with --stub");
    }
    rtl::TFileStream file(stub, rtl::fmOpenRead | rtl::fmShareDenyWrite);
    const std::string_view marker(zip::kAbPayloadMarker, zip::kAbPayloadMarkerBytes);
    constexpr std::size_t kBlockBytes = 1 << 20;
    std::string window;  // the last marker-1 bytes of the previous block, then a block
    int found = 0;
    bool first = true;
    for (;;) {
        const std::size_t kept = window.size();
        window.resize(kept + kBlockBytes);
        const std::size_t got = file.Read(window.data() + kept, kBlockBytes);
        window.resize(kept + got);
        // A file of less than two bytes also compares unequal and is refused here.
        if (first && window.compare(0, 2, "MZ") != 0) {
            throw EBuildError("build: stub " + Quoted(stub) + " is not a Windows program");
        }
        first = false;
        for (std::size_t at = window.find(marker); at != std::string::npos;
             at = window.find(marker, at + 1)) {
            ++found;
        }
        // Only a read of zero bytes ends the loop; a short read just makes a smaller block.
        if (got == 0) {
            break;
        }
        // Keeping one byte less than the marker lets a copy split between two blocks be found, yet
        // the kept part is too short to hold a whole copy, so none is counted twice.
        const std::size_t keep = std::min(window.size(), marker.size() - 1);
        window.erase(0, window.size() - keep);
    }
    if (found == 0) {
        throw EBuildError("build: stub " + Quoted(stub) +
                          " does not hold the payload marker: it is not this project's "
                          "Setup.exe");
    }
    if (found > 1) {
        throw EBuildError("build: stub " + Quoted(stub) +
                          " already carries a payload; give the Setup.exe as it was built");
    }
}

TPendingFiles::~TPendingFiles() {
    // After Commit the list is empty and nothing is removed.
    for (const auto& [temporary, final_name] : files_) {
        rtl::RemoveFile(temporary);
    }
}

std::string TPendingFiles::Add(const std::string& final_name) {
    std::random_device random;
    char suffix[24];
    // The suffix takes 1 + 8 + 8 = 17 characters and a terminating zero, which fits the 24 bytes.
    std::snprintf(suffix, sizeof suffix, ".%08x.partial", static_cast<unsigned>(random()));
    files_.emplace_back(final_name + suffix, final_name);
    return files_.back().first;
}

void TPendingFiles::Commit() {
    // The list is cleared only after the last rename. If one fails, the files renamed before it
    // stay under their final names and the destructor still goes through the temporary names.
    for (const auto& [temporary, final_name] : files_) {
#ifdef _WIN32
        const bool moved =
            MoveFileExW(reinterpret_cast<const wchar_t*>(rtl::Utf8ToUtf16(temporary).c_str()),
                        reinterpret_cast<const wchar_t*>(rtl::Utf8ToUtf16(final_name).c_str()),
                        MOVEFILE_REPLACE_EXISTING) != 0;
#else
        const bool moved = std::rename(rtl::NativePath(temporary).c_str(),
                                       rtl::NativePath(final_name).c_str()) == 0;
#endif
        if (!moved) {
            throw EBuildError("build: cannot write " + Quoted(final_name) + ": " +
                              rtl::SysErrorMessage(rtl::GetLastOSError()));
        }
    }
    files_.clear();
}

}  // namespace setupkit
