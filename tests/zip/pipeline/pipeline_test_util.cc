// Helpers of the item pipeline tests (see the header).
#include "pipeline_test_util.h"

#include <algorithm>
#include <string_view>

#include "../catalog/catalog_test_util.h"
#include "../legacy/legacy_test_util.h"
#include "gtest/gtest.h"
#include "zip/decode/bzip2_stream.h"
#include "zip/decode/pipeline.h"
#include "zip/errors.h"
#include "zip/util/abutils.h"

namespace pipeline_test {

using catalog_test::Le16;
using catalog_test::Le32;
using catalog_test::Le64;

// Method 0 keeps the data as it is, so both sizes equal the content's length. A test can change
// single fields afterwards to make the catalog disagree with the data.
TItemSpec StoredItem(const std::string& name, const std::string& content) {
    TItemSpec item;
    item.name = name;
    item.stored = content;
    item.crc = zip::Crc32OfBytes(content);
    item.compressed = content.size();
    item.uncompressed = content.size();
    return item;
}

std::string BuildArchive(const std::vector<TItemSpec>& items,
                         std::vector<uint32_t>* local_offsets) {
    constexpr uint64_t kAllOnes = 0xFFFFFFFF;
    std::string file;
    std::string directory;
    for (const TItemSpec& item : items) {
        const auto offset = static_cast<uint32_t>(file.size());
        if (local_offsets != nullptr) {
            local_offsets->push_back(offset);
        }
        // Zip64 sub-field: the original size, then the compressed size, each only when its
        // header field holds all ones (ZIP application note 4.5.3).
        const auto extra_of = [&](uint64_t compressed, uint64_t uncompressed) {
            std::string zip64;
            if (uncompressed >= kAllOnes) {
                zip64 += Le64(uncompressed);
            }
            if (compressed >= kAllOnes) {
                zip64 += Le64(compressed);
            }
            return zip64.empty() ? std::string()
                                 : Le16(0x0001) + Le16(static_cast<uint32_t>(zip64.size())) + zip64;
        };
        const auto sizes_of = [&](uint64_t compressed, uint64_t uncompressed) {
            return Le32(static_cast<uint32_t>(std::min(compressed, kAllOnes))) +
                   Le32(static_cast<uint32_t>(std::min(uncompressed, kAllOnes)));
        };
        const auto tail = [&](uint16_t flags, uint16_t method, uint32_t crc,
                              const std::string& sizes) {
            return Le16(flags) + Le16(method) + Le16(item.time) + Le16(item.date) + Le32(crc) +
                   sizes + Le16(static_cast<uint32_t>(item.name.size()));
        };
        const std::string extra = extra_of(item.compressed, item.uncompressed);
        const uint64_t local_compressed = item.local_compressed.value_or(item.compressed);
        const uint64_t local_uncompressed = item.local_uncompressed.value_or(item.uncompressed);
        const std::string local_extra = extra_of(local_compressed, local_uncompressed);
        file += Le32(item.local_signature.value_or(zip::kAbZipLocalFileHeaderSignature)) +
                Le16(item.version_needed) +
                tail(item.local_flags.value_or(item.flags), item.local_method.value_or(item.method),
                     item.local_crc.value_or(item.crc),
                     sizes_of(local_compressed, local_uncompressed)) +
                Le16(static_cast<uint32_t>(local_extra.size())) + item.name + local_extra +
                item.stored;
        directory +=
            Le32(zip::kAbZipCentralDirectorySignature) + Le16(item.made_by) +
            Le16(item.version_needed) +
            tail(item.flags, item.method, item.crc, sizes_of(item.compressed, item.uncompressed)) +
            Le16(static_cast<uint32_t>(extra.size())) + Le16(0) + Le16(0) + Le16(0) +
            Le32(item.external_attributes) + Le32(offset) + item.name + extra;
    }
    const auto directory_offset = static_cast<uint32_t>(file.size());
    const auto count = static_cast<uint32_t>(items.size());
    file += directory + Le32(zip::kAbZipEndCentralDirectorySignature) + Le16(0) + Le16(0) +
            Le16(count) + Le16(count) + Le32(static_cast<uint32_t>(directory.size())) +
            Le32(directory_offset) + Le16(0);
    return file;
}

// Adds the 30 fixed bytes and the two little-endian lengths at 26 (name) and 28 (extra). A header
// at 0 with the name "item.txt" and no extra field gives 30 + 8 + 0 = 38. The header must lie
// wholly inside `bytes`; this is not checked.
int64_t DataOffset(const std::string& bytes, int64_t local_offset) {
    const auto at = static_cast<std::size_t>(local_offset);
    const auto le16 = [&bytes](std::size_t i) {
        // The casts to uint8_t keep a byte from 0x80 up from being sign-extended where char is
        // signed.
        return static_cast<int64_t>(static_cast<uint8_t>(bytes[i]) |
                                    (static_cast<uint8_t>(bytes[i + 1]) << 8));
    };
    return local_offset + 30 + le16(at + 26) + le16(at + 28);
}

TMemoryArchive::TMemoryArchive(const std::string& bytes)
    : stream_(std::make_unique<TRecordingStream>()) {
    stream_->WriteBuffer(bytes.data(), bytes.size());
    // Writing left the position at the end, so the stream is rewound before the archive is given
    // it.
    stream_->SetPosition(0);
    archive_ = std::make_unique<zip::TAbZipArchive>(*stream_, "memory.zip");
    archive_->Load();
    zip::InstallItemDecoders(*archive_);
    // Drops what loading the catalog recorded, so that tests see the reads and moves of their own
    // item access. The lists of seeks and writes are not cleared.
    stream_->read_positions.clear();
    stream_->moves = 0;
}

std::size_t TCrcSink::Read(void* /*buffer*/, std::size_t /*count*/) { return 0; }

std::size_t TCrcSink::Write(const void* buffer, std::size_t count) {
    // Compares with the end of the data, not with the last write's position, so seeking away and
    // back before a write is accepted. Once set, the flag stays set.
    if (position_ != size_) {
        out_of_order = true;
    }
    // The running value is kept uninverted and follows the order of arrival; Crc() applies the
    // final inversion.
    zip::Crc32Update(crc_, buffer, count);
    position_ += static_cast<int64_t>(count);
    size_ = std::max(size_, position_);
    return count;
}

int64_t TCrcSink::Seek(int64_t offset, rtl::TSeekOrigin origin) {
    switch (origin) {
        case rtl::TSeekOrigin::soBeginning:
            position_ = offset;
            break;
        case rtl::TSeekOrigin::soCurrent:
            position_ += offset;
            break;
        case rtl::TSeekOrigin::soEnd:
            // Positions are not clamped in any of the cases. One off the end of the data is
            // noticed by the next Write, through the flag.
            position_ = size_ + offset;
            break;
    }
    return position_;
}

bool HaveBzip2Library() {
    // The static makes the library probe run once per process; later calls reuse its answer.
    static const bool have = legacy_test::Bzip2LibraryLoads();
    return have;
}

namespace {

// The file made by `command` (run in a new folder holding words.txt and empty.txt).
std::optional<std::string> MakeWithTool(const std::string& command) {
    catalog_test::TempFolder folder;
    catalog_test::WriteFile(folder / "words.txt", legacy_test::SampleText(20000, 7));
    catalog_test::WriteFile(folder / "empty.txt", "");
    // A fixed time, so that the local header's time never equals the CRC-32 in its high byte.
    if (!catalog_test::RunIn(folder.Path(),
                             "touch -t 202401021200 words.txt empty.txt && " + command)) {
        // A tool that is present but fails counts as a test failure, not as a missing tool. The
        // caller then goes on without this source.
        ADD_FAILURE() << "failed: " << command;
        return std::nullopt;
    }
    return catalog_test::ReadFile(folder / "out.zip");
}

}  // namespace

// Missing tools are appended to `missing_tools`, and `missing_fixtures` is assigned only when the
// fixtures are absent, so callers pass both in empty.
std::vector<TEncryptedSource> EncryptedSources(std::string& missing_tools,
                                               std::string& missing_fixtures) {
    std::vector<TEncryptedSource> sources;
    if (catalog_test::HaveZip()) {
        // Writing to a file, zip sets bit 3 and checks against the time.
        if (auto bytes = MakeWithTool("zip -q -X -P secret out.zip words.txt empty.txt")) {
            // words.txt is named first in the command, so index 0 is the non-empty item the source
            // has to point to.
            sources.push_back({"zip -P", *bytes, "secret", 0});
        }
    } else {
        missing_tools += catalog_test::MissingTool("zip") + "; ";
    }
    if (catalog_test::HaveTool("7z i")) {
        if (auto bytes = MakeWithTool("7z a -tzip -mem=ZipCrypto -pPW out.zip words.txt")) {
            sources.push_back({"7z -mem=ZipCrypto", *bytes, "PW", 0});
        }
    } else {
        missing_tools += catalog_test::MissingTool("7z") + "; ";
    }
    const std::string fixtures = catalog_test::FixturesZipDir();
    if (fixtures.empty()) {
        missing_fixtures = "SETUP_FIXTURES is not set: no fixture archives";
    } else {
        const auto fixture = [&](const char* relative, const char* password, int item) {
            sources.push_back({relative,
                               catalog_test::ReadFile(catalog_test::JoinPath(fixtures, relative)),
                               password, item});
        };
        fixture("generated/gen-zipcrypto-infozip-bit3.zip", "secret", 0);
        fixture("real/sharpcompress-zipcrypto.zip", "test", 0);
    }
    return sources;
}

std::vector<std::string> RefusedPasswords(const TEncryptedSource& source, std::size_t count) {
    std::vector<std::string> refused;
    // Tries "wrong0", "wrong1" and so on. The bound of 10000 ends the search when too few are
    // refused, so the result can be shorter than `count`.
    for (int n = 0; refused.size() < count && n < 10000; ++n) {
        const std::string candidate = "wrong" + std::to_string(n);
        // A new archive for each candidate keeps the state of one attempt out of the next.
        TMemoryArchive memory(source.bytes);
        memory.Archive().SetPassword(candidate);
        memory.Archive().SetPasswordRetries(0);
        try {
            // Opening is enough to check the password, so no data is read. A candidate that passes
            // raises nothing and is skipped, while other exceptions reach the caller.
            zip::OpenItemData(memory.Archive(), memory.Item(source.item));
        } catch (const zip::EAbZipInvalidPassword&) {
            refused.push_back(candidate);
        }
    }
    return refused;
}

}  // namespace pipeline_test
