// The positioned reader's stream (see positioned_read.h): a position and a block of its own
// over a source that reads at an offset.
#include "rtl/positioned_read.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "rtl/exceptions.h"

namespace rtl {

TPositionedReadStream::TPositionedReadStream(TPositionedSource& source, int64_t size_bytes,
                                             std::size_t block_bytes)
    : source_(source), size_(size_bytes), block_bytes_(block_bytes == 0 ? 1 : block_bytes) {}

std::size_t TPositionedReadStream::Read(void* buffer, std::size_t count) {
    auto* out = static_cast<uint8_t*>(buffer);
    std::size_t done = 0;
    while (done < count) {
        if (position_ >= block_start_ && position_ - block_start_ < static_cast<int64_t>(held_)) {
            const auto offset = static_cast<std::size_t>(position_ - block_start_);
            const std::size_t piece = std::min(count - done, held_ - offset);
            std::memcpy(out + done, block_.get() + offset, piece);
            done += piece;
            position_ += static_cast<int64_t>(piece);
            continue;
        }
        if (count - done >= block_bytes_) {
            const std::size_t got = source_.ReadAt(position_, out + done, count - done);
            if (got == 0) {
                break;
            }
            done += got;
            position_ += static_cast<int64_t>(got);
            continue;
        }
        if (!block_) {
            block_ = std::make_unique<uint8_t[]>(block_bytes_);
        }
        block_start_ = position_;
        held_ = source_.ReadAt(position_, block_.get(), block_bytes_);
        if (held_ == 0) {
            break;
        }
    }
    return done;
}

std::size_t TPositionedReadStream::Write(const void* /*buffer*/, std::size_t /*count*/) {
    Raise<EWriteError>();
}

int64_t TPositionedReadStream::Seek(int64_t offset, TSeekOrigin origin) {
    const std::optional<int64_t> target = SeekTarget(offset, origin, position_, size_);
    if (!target) {
        Raise<EStreamError>(kSInvalidStreamPosition);
    }
    position_ = *target;
    return position_;
}

}  // namespace rtl
