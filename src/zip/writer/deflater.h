// The archive writer's Deflate (RFC 1951, raw) of one chunk of an item. The writer cuts an item
// into chunks that threads compress apart and joins their output into the item's one Deflate
// stream: every chunk but the last ends on a byte boundary behind an empty stored block (the
// sync marker 00 00 FF FF), with no block marked final, so the next chunk's blocks follow it.
// Two engines stand behind this interface and CMake builds one of them: libdeflate, whose
// strongest levels shrink more (deflater_libdeflate.cc), or zlib (deflater_zlib.cc).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace zip {

class TChunkDeflater {
  public:
    // `level` is the writer's 1 (fastest) to 9 (strongest): zlib's level itself, libdeflate's
    // 1 to 6, 8, 10 and 12. Raises std::bad_alloc when the engine's state cannot be had.
    explicit TChunkDeflater(int level);
    ~TChunkDeflater();
    TChunkDeflater(const TChunkDeflater&) = delete;
    TChunkDeflater& operator=(const TChunkDeflater&) = delete;

    // Deflates `count` bytes of `data` into `out` (replaced). The `history_bytes` bytes before
    // `data` are the item's bytes just before the chunk: an engine that can prime its window
    // with them (zlib) finds matches there; the other ignores them. The chunk of an item marked
    // `last` ends the stream (its last block is final); any other ends as described above.
    // The output depends only on the arguments, never on which thread or when. Raises
    // std::bad_alloc.
    void Run(const uint8_t* data, std::size_t count, std::size_t history_bytes, bool last,
             std::vector<uint8_t>& out);

  private:
    struct TState;
    std::unique_ptr<TState> state_;
};

}  // namespace zip
