// Helpers of the item pipeline tests: archives assembled byte by byte with every catalog and
// local-header field under the test's control (so that a lie sits at a known place), an
// archive over a memory stream that records where it is read, output streams that keep the
// CRC-32 of what reaches them, and encrypted archives made by zip and 7z or taken from the
// shared fixtures.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/recording_stream.h"
#include "rtl/stream.h"
#include "zip/archive.h"

namespace pipeline_test {

// One entry of a hand-made archive. The defaults describe a stored file made by MS-DOS.
struct TItemSpec {
    std::string name = "item.txt";
    std::string stored;  // the bytes after the local header
    uint16_t method = 0;
    uint16_t flags = 0;                       // central header
    std::optional<uint16_t> local_flags;      // local header; `flags` when absent
    std::optional<uint32_t> local_signature;  // the local header's signature when not PK34
    // The local header's method, CRC-32 and sizes when they differ from the catalog's.
    std::optional<uint16_t> local_method;
    std::optional<uint32_t> local_crc;
    std::optional<uint64_t> local_compressed;
    std::optional<uint64_t> local_uncompressed;
    uint16_t version_needed = 20;
    uint16_t time = 0x6000;  // 12:00:00
    uint16_t date = 0x5822;  // 2024-01-02
    uint32_t crc = 0;
    // Catalog sizes; sizes from 0xFFFFFFFF up go into a Zip64 sub-field.
    uint64_t compressed = 0;
    uint64_t uncompressed = 0;
    uint16_t made_by = 0x0014;  // MS-DOS, version 2.0
    uint32_t external_attributes = 0;
};

// A stored item holding `content`, with its true CRC-32 and sizes.
TItemSpec StoredItem(const std::string& name, const std::string& content);

// The archive bytes; `local_offsets` receives the offset of each local header.
std::string BuildArchive(const std::vector<TItemSpec>& items,
                         std::vector<uint32_t>* local_offsets = nullptr);

// The offset of the first data byte after the local header at `local_offset` of `bytes`.
int64_t DataOffset(const std::string& bytes, int64_t local_offset);

using test_common::TRecordingStream;

// An archive loaded from `bytes` held in a TRecordingStream, with the decoders installed.
class TMemoryArchive {
  public:
    explicit TMemoryArchive(const std::string& bytes);
    zip::TAbZipArchive& Archive() { return *archive_; }
    TRecordingStream& Stream() { return *stream_; }
    zip::TAbZipItem& Item(int index) { return archive_->Items(index); }

  private:
    std::unique_ptr<TRecordingStream> stream_;
    std::unique_ptr<zip::TAbZipArchive> archive_;
};

// An output that keeps the CRC-32 and count of the bytes written, and checks that they arrive
// in order: every Write must start where the previous one ended (the window stream of the
// legacy methods seeks to each chunk before writing it).
class TCrcSink : public rtl::TStream {
  public:
    std::size_t Read(void* buffer, std::size_t count) override;
    std::size_t Write(const void* buffer, std::size_t count) override;
    int64_t Seek(int64_t offset, rtl::TSeekOrigin origin) override;
    int64_t Size() override { return size_; }

    uint32_t Crc() const { return ~crc_; }
    bool out_of_order = false;

  private:
    uint32_t crc_ = 0xFFFFFFFF;
    int64_t position_ = 0;
    int64_t size_ = 0;
};

// Whether the bzip2 library can be loaded here (it is missing under Wine).
bool HaveBzip2Library();

// An encrypted archive with a known password, its origin and what its first non-empty item
// checks its password against.
struct TEncryptedSource {
    std::string label;
    std::string bytes;
    std::string password;
    int item = 0;  // index of a non-empty encrypted item
};
// Archives made now by `zip -P` (local header bit 3: time check byte) and by 7z with
// ZipCrypto (CRC check byte) when those tools are here, then the fixtures
// gen-zipcrypto-infozip-bit3.zip (time) and sharpcompress-zipcrypto.zip (CRC) when the
// fixtures are here. `missing_tools` and `missing_fixtures` say what was missing (empty when
// nothing was).
std::vector<TEncryptedSource> EncryptedSources(std::string& missing_tools,
                                               std::string& missing_fixtures);

// `count` passwords other than `right` that the item's encryption header refuses (about one
// wrong password in 256 passes the one-byte check; those are left out).
std::vector<std::string> RefusedPasswords(const TEncryptedSource& source, std::size_t count);

}  // namespace pipeline_test
