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

#include "common/recording_stream.h"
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

using test_common::TRecordingStream;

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

// Whether the bzip2 library loads now, through the loader installed at the time (a probe
// stream over no data); not remembered, so a test may change the loader in between.
bool Bzip2LibraryLoads();

// Deterministic test data: text-like words (compresses well) and mixed bytes.
std::string SampleText(std::size_t size_bytes, uint32_t seed);
std::string SampleBinary(std::size_t size_bytes, uint32_t seed);

}  // namespace legacy_test
