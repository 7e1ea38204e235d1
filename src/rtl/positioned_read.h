// Reads at a given offset that leave a stream's own position alone, so that several threads
// can read one open file at once, each at its own place: pread on POSIX, ReadFile with an
// OVERLAPPED offset on Windows. TPositionedReadStream gives one such reader a position and a
// block of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "rtl/stream.h"

namespace rtl {

// A read-only stream with its own position over a TPositionedSource (not owned), read in
// blocks of `block_bytes` (a read of a whole block or more goes straight to the source).
// Reads loop until `count` bytes or the end, so the pieces a reader gets do not depend on how
// the source splits them. Write raises EWriteError; Size is the source's size at
// construction, given by the caller.
class TPositionedReadStream : public TStream {
  public:
    TPositionedReadStream(TPositionedSource& source, int64_t size_bytes,
                          std::size_t block_bytes = 64 * 1024);

    std::size_t Read(void* buffer, std::size_t count) override;
    std::size_t Write(const void* buffer, std::size_t count) override;
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;
    int64_t Size() override { return size_; }

  private:
    TPositionedSource& source_;
    int64_t size_;
    std::size_t block_bytes_;
    std::unique_ptr<uint8_t[]> block_;  // allocated on the first small read
    int64_t block_start_ = 0;
    std::size_t held_ = 0;
    int64_t position_ = 0;
};

}  // namespace rtl
