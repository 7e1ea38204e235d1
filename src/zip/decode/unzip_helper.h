// The legacy ZIP methods of the ZIP application note: shrinking (method 1, LZW with partial
// clearing), reducing (methods 2 to 5, follower sets) and imploding (method 6, sliding
// dictionary with Shannon-Fano trees), expanded by TAbUnzipHelper; and the sliding window
// stream through which reduce and implode hand on their output and read back older bytes.
// Every table has a fixed size: nothing the data says decides an allocation or an index
// outside a table, and a corrupt item ends early (the caller's CRC-32 test reports it).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "rtl/exceptions.h"
#include "rtl/stream.h"

namespace zip {

// Texts of the window stream's errors (raised as rtl::Exception).
extern const char kSWindowWriteNotAtEnd[];  // "TabSlidingWindowStream.Write: Not at end of stream"
extern const char kSWindowSeekFailed[];     // "TabSlidingWindowStream.bsWriteChunk: seek failed"
extern const char kSWindowWriteFailed[];    // "TabSlidingWindowStream.bsWriteChunk: write failed"
extern const char kSWindowInvalidOrigin[];  // "TabSlidingWindowStream.Seek: invalid origin"
extern const char kSWindowInvalidPosition[];  // "TabSlidingWindowStream.Seek: invalid new position"

// An append-only stream that keeps the most recent output readable and passes older output
// on to the stream below it. Five chunks of 8 KiB: chunk 4 receives new bytes, chunks 0 to 3
// hold the 32 KiB before it; when chunk 4 fills, chunk 0 is written to the stream below (at
// its own position, after a seek) and the chunks rotate. What is still held is written when
// WriteOut runs or the window is destroyed. `stream` is not owned and must outlive the window;
// it is positioned at 0 on construction, so the output starts at its position 0.
class TabSlidingWindowStream final : public rtl::TStream {
  public:
    static constexpr int32_t kChunkBytes = 8192;
    static constexpr int kChunkCount = 5;
    // Bytes held before chunk 4 (chunks 0 to 3).
    static constexpr int32_t kHistoryBytes = 4 * kChunkBytes;
    // Largest count one Read or Write handles.
    static constexpr int32_t kMaxTransferBytes = 32768;

    explicit TabSlidingWindowStream(rtl::TStream& stream);
    // Writes out what is still held when dirty; errors are dropped there (call WriteOut first
    // to see them).
    ~TabSlidingWindowStream() override;

    // Copies up to 32,768 bytes from the read/write point, at most what lies before the size.
    std::size_t Read(void* buffer, std::size_t count) override;
    // Appends up to 32,768 bytes (returns the count taken). The read/write point must be at the
    // end, else rtl::Exception kSWindowWriteNotAtEnd. Errors of the stream below pass through;
    // a refused seek or a short write there raise kSWindowSeekFailed / kSWindowWriteFailed.
    std::size_t Write(const void* buffer, std::size_t count) override;
    // Moves the read/write point within the readable range, from the buffer offset (the
    // position of chunk 0's first byte) to the size; outside it raises kSWindowInvalidPosition.
    int64_t Seek(int64_t offset, rtl::TSeekOrigin origin) override;
    int64_t Size() override { return size_; }

    // Writes chunks 0 to 4 to the stream below (positions below 0 skipped, chunk 4 up to its
    // fill) when anything was written since construction; afterwards the window is clean.
    void WriteOut();

    // The byte at stream position `position`, as Seek to it, Read one byte and Seek back
    // would give, without moving the read/write point. `position` must lie in the readable
    // range and below the size, else kSWindowInvalidPosition.
    uint8_t ByteAt(int64_t position) const {
        const int64_t relative = position - buffer_offset_;
        if (position >= size_ || relative < 0) [[unlikely]] {
            ThrowInvalidPosition();
        }
        // relative < 5 * 8 KiB because size_ = buffer_offset_ + 32 KiB + fill, fill < 8 KiB.
        return chunks_[static_cast<std::size_t>(relative / kChunkBytes)]
                      [static_cast<std::size_t>(relative % kChunkBytes)];
    }

  private:
    [[noreturn]] static void ThrowInvalidPosition();
    // Writes chunk `index` at its stream position (nothing for a negative position).
    void WriteChunk(int index);
    // Chunk 4 is full: write chunk 0 out and rotate.
    void Shift();

    std::unique_ptr<uint8_t[]> storage_;  // the five chunks, zero-filled
    std::array<uint8_t*, kChunkCount> chunks_{};
    int64_t buffer_offset_ = -kHistoryBytes;
    int32_t last_chunk_fill_ = 0;
    int32_t current_chunk_ = kChunkCount - 1;
    int32_t current_offset_ = 0;
    int32_t current_position_ = kHistoryBytes;  // relative to buffer_offset_
    int64_t size_ = 0;
    bool dirty_ = false;
    rtl::TStream& stream_;
};

// Expands one legacy item. Created over the item's input and the output (neither owned; both
// must outlive Execute); the caller then sets the method and the catalog values and runs
// Execute once. Methods 2 to 6 write their output through a TabSlidingWindowStream, so the
// output starts at position 0 of `output_stream` and arrives there in 8 KiB chunks, each
// after a seek; method 1 writes sequentially in pieces of up to 32 KiB.
class TAbUnzipHelper {
  public:
    static constexpr int32_t kOutputBufferBytes = 32768;
    static constexpr int32_t kInputBufferBytes = 4096;

    TAbUnzipHelper(rtl::TStream& input_stream, rtl::TStream& output_stream);
    ~TAbUnzipHelper();
    TAbUnzipHelper(const TAbUnzipHelper&) = delete;
    TAbUnzipHelper& operator=(const TAbUnzipHelper&) = delete;

    // 1 shrink, 2 to 5 reduce with factor 1 to 4, 6 implode; 8 (none) until set.
    uint8_t CompressionMethod() const { return compression_method_; }
    void SetCompressionMethod(uint8_t value) { compression_method_ = value; }
    // The item's uncompressed size (64-bit; a negative value counts as 0). Reduce and implode
    // stop there; shrink runs until its input ends (the caller's output caps it).
    int64_t UncompressedSize() const { return uncompressed_size_; }
    void SetUncompressedSize(int64_t value) { uncompressed_size_ = value; }
    // Implode only: 2 for an 8 KiB dictionary, else a 4 KiB one (1; 0 for other methods).
    uint8_t DictionarySize() const { return dictionary_size_; }
    void SetDictionarySize(uint8_t value) { dictionary_size_ = value; }
    // Implode only: 3 (literal, length and distance trees) or 2 (no literal tree).
    uint8_t ShannonFanoTreeCount() const { return shannon_fano_tree_count_; }
    void SetShannonFanoTreeCount(uint8_t value) { shannon_fano_tree_count_ = value; }

    // Expands the input into the output. A truncated or corrupt input ends the expansion early
    // without an exception (the caller's CRC-32 test reports the item). Raises
    // EAbZipInvalidMethod for a method outside 1 to 6; errors of the streams pass through.
    // Whatever was produced reaches the output also when something raises.
    void Execute();

  private:
    class TBitInput;
    class TExpander;

    rtl::TStream& input_stream_;
    rtl::TStream& output_stream_;
    int64_t uncompressed_size_ = 0;
    uint8_t compression_method_ = 8;
    uint8_t dictionary_size_ = 0;
    uint8_t shannon_fano_tree_count_ = 0;
};

}  // namespace zip
