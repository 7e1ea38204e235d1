// Helpers of the legacy-method and bzip2 tests: the shared test helpers (fixtures and their
// manifest, temporary folder, Linux tools), an item's stored bytes found through the catalog
// and its local header, an output stream that records how it is written, a
// least-significant-bit-first bit writer for hand-made streams, and sample data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "common/test_common.h"
#include "rtl/stream.h"

namespace legacy_test {

using test_common::FixturesZipDir;
using test_common::HaveTool;
using test_common::JoinPath;
using test_common::MissingTool;
using test_common::ReadManifest;
using test_common::RunIn;
using test_common::TempFolder;
using test_common::TManifestRow;
using test_common::WriteFile;

// The stored bytes of an item of the archive `file_name` and its catalog values.
struct TItemData {
    std::string name;  // decoded name
    int method = 0;
    uint16_t flags = 0;
    uint32_t crc = 0;
    int64_t uncompressed = 0;
    uint8_t dictionary_size = 0;
    uint8_t tree_count = 0;
    std::string data;  // CompressedSize bytes after the local header
};
// Every item of the archive, in catalog order, read through the catalog: the local header at
// RelativeOffset, then CompressedSize bytes (encrypted items: the encryption header included).
std::vector<TItemData> ReadItems(const std::string& file_name);

// A memory stream that records each Seek target and each Write count, to check how a decoder
// hands on its output. `fail_seek` makes every Seek answer -1; `short_writes` makes every
// Write take one byte less than asked (none of a one-byte write).
class TRecordingStream : public rtl::TMemoryStream {
  public:
    std::size_t Write(const void* buffer, std::size_t count) override;
    int64_t Seek(int64_t offset, rtl::TSeekOrigin origin) override;

    std::string Text();

    std::vector<int64_t> seeks;  // positions asked for with soBeginning
    std::vector<std::size_t> writes;
    bool fail_seek = false;
    bool short_writes = false;
};

// A stream over fixed bytes whose Read hands out at most `piece` bytes per call and raises
// rtl::EReadError once `fail_after` bytes were handed out (never when negative).
class TPieceStream : public rtl::TStream {
  public:
    TPieceStream(std::string bytes, std::size_t piece, int64_t fail_after = -1)
        : bytes_(std::move(bytes)), piece_(piece), fail_after_(fail_after) {}
    std::size_t Read(void* buffer, std::size_t count) override;
    std::size_t Write(const void* buffer, std::size_t count) override;
    int64_t Seek(int64_t offset, rtl::TSeekOrigin origin) override;

  private:
    std::string bytes_;
    std::size_t piece_;
    int64_t fail_after_;
    std::size_t position_ = 0;
};

// Bits least significant first, as the legacy methods read them.
class TBitWriter {
  public:
    // The low `count` bits of `value`, lowest first.
    void Bits(uint32_t value, int count);
    // The low `count` bits of `value`, highest first (a Shannon-Fano code).
    void CodeMsbFirst(uint32_t value, int count);
    // The bytes so far, the last one padded with zero bits.
    std::string Bytes() const;

  private:
    std::string bytes_;
    int used_ = 8;  // bits used in the last byte
};

// Deterministic test data: text-like words (compresses well) and mixed bytes.
std::string SampleText(std::size_t size_bytes, uint32_t seed);
std::string SampleBinary(std::size_t size_bytes, uint32_t seed);

}  // namespace legacy_test
