// The stream base (exact reads and writes, block copy) and the memory stream. The memory
// stream keeps its bytes in a std::vector whose capacity grows geometrically, so a run of
// small writes copies each byte O(1) times; a write past the end zero-fills the gap.
#include "rtl/stream.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>

#include "rtl/exceptions.h"

namespace rtl {

// The base stream builds exact transfers, copying and sizing on the virtual Read, Write and Seek;
// its Size moves the position to the end and then back, so a Seek that raises midway can leave the
// stream displaced. The memory stream sends each enlargement through Grow, where allocation
// failures become EStreamError, and lets its position stand past the data without allocating. The
// read-ahead stream tracks its own position apart from the source's, so a seek within reach costs
// nothing until a read needs bytes it does not hold.
int64_t TStream::Size() {
    const int64_t position = Seek(0, TSeekOrigin::soCurrent);
    const int64_t size_bytes = Seek(0, TSeekOrigin::soEnd);
    Seek(position, TSeekOrigin::soBeginning);
    return size_bytes;
}

void TStream::SetSize(int64_t /*size_bytes*/) { Raise<EStreamError>(kSStreamSizeFixed); }

void TStream::ReadBuffer(void* buffer, std::size_t count) {
    auto* bytes = static_cast<uint8_t*>(buffer);
    while (count > 0) {
        const std::size_t got = Read(bytes, count);
        // A count above the request would wrap the unsigned `count` below and carry the pointer
        // out of the buffer, so it is refused like an early end. Bytes read before the raise stay
        // in the buffer and the stream stays moved.
        if (got == 0 || got > count) {
            Raise<EReadError>();
        }
        bytes += got;
        count -= got;
    }
}

void TStream::WriteBuffer(const void* buffer, std::size_t count) {
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    while (count > 0) {
        const std::size_t put = Write(bytes, count);
        if (put == 0 || put > count) {
            Raise<EWriteError>();
        }
        bytes += put;
        count -= put;
    }
}

int64_t TStream::CopyFrom(TStream& source, int64_t count) {
    if (count < 0) {
        Raise<EStreamError>(kSInvalidCopyCount);
    }
    // Zero means everything here, so a caller whose computed remainder may be 0 must skip the call
    // when it wants nothing copied.
    if (count == 0) {
        source.SetPosition(0);
        count = source.Size();
    }
    // The block is no larger than the copy itself. With 300000 bytes to copy, the pieces are
    // 131072, 131072 and 37856.
    const auto block_bytes =
        static_cast<std::size_t>(std::min<int64_t>(count, static_cast<int64_t>(kCopyBlockBytes)));
    std::vector<uint8_t> block(block_bytes);
    int64_t left = count;
    while (left > 0) {
        const auto piece =
            static_cast<std::size_t>(std::min<int64_t>(left, static_cast<int64_t>(block_bytes)));
        // Pieces already written stay in this stream when a later read or write raises.
        source.ReadBuffer(block.data(), piece);
        WriteBuffer(block.data(), piece);
        left -= static_cast<int64_t>(piece);
    }
    return count;
}

// --- TMemoryStream -----------------------------------------------------------------------

std::size_t TMemoryStream::Read(void* buffer, std::size_t count) {
    const auto size_bytes = static_cast<int64_t>(data_.size());
    // This test must precede the subtraction: with the position past the end, the difference would
    // be negative and turn into a huge unsigned count.
    if (position_ >= size_bytes || count == 0) {
        return 0;
    }
    const auto available = static_cast<std::size_t>(size_bytes - position_);
    const std::size_t n = std::min(count, available);
    std::memcpy(buffer, data_.data() + position_, n);
    position_ += static_cast<int64_t>(n);
    return n;
}

std::size_t TMemoryStream::ReadAt(int64_t offset, void* buffer, std::size_t count) {
    const auto size_bytes = static_cast<int64_t>(data_.size());
    if (offset < 0 || offset >= size_bytes || count == 0) {
        return 0;
    }
    const std::size_t n = std::min(count, static_cast<std::size_t>(size_bytes - offset));
    std::memcpy(buffer, data_.data() + offset, n);
    return n;
}

std::size_t TMemoryStream::Write(const void* buffer, std::size_t count) {
    // An empty write returns before any growth, so seeking past the end and writing nothing does
    // not extend the stream.
    if (count == 0) {
        return 0;
    }
    // The end of the write must be addressable; on a 32-bit build a far seek may not be.
    constexpr auto kMaxBytes = static_cast<uint64_t>(std::numeric_limits<std::ptrdiff_t>::max());
    const auto start = static_cast<uint64_t>(position_);
    // Comparing against the remaining room avoids computing `start + count` before it is known not
    // to overflow.
    if (start > kMaxBytes || count > kMaxBytes - start) {
        Raise<EStreamError>(kSMemoryStreamError);
    }
    const auto end = static_cast<std::size_t>(start + count);
    if (end > data_.size()) {
        // With 10 bytes held and the position at 15, writing 5 grows to 20 and leaves bytes 10 to
        // 14 zero. Growing may move the storage, so `buffer` must not point into this stream's own
        // memory. If it raises, the position has not changed.
        Grow(end);
    }
    std::memcpy(data_.data() + start, buffer, count);
    position_ = static_cast<int64_t>(end);
    return count;
}

std::optional<int64_t> SeekTarget(int64_t offset, TSeekOrigin origin, int64_t position,
                                  int64_t size) {
    const int64_t base = origin == TSeekOrigin::soCurrent ? position
                         : origin == TSeekOrigin::soEnd   ? size
                                                          : 0;
    // A negative offset added to a base of at least 0 cannot overflow, so only the sign of the sum
    // is tested; otherwise the limit is checked by subtraction. An offset of -120 from the end of
    // 100 bytes gives -20 and is refused.
    if (offset < 0 ? base + offset < 0 : base > std::numeric_limits<int64_t>::max() - offset) {
        return std::nullopt;
    }
    return base + offset;
}

int64_t TMemoryStream::Seek(int64_t offset, TSeekOrigin origin) {
    const std::optional<int64_t> target =
        SeekTarget(offset, origin, position_, static_cast<int64_t>(data_.size()));
    if (!target) {
        Raise<EStreamError>(kSInvalidStreamPosition);
    }
    position_ = *target;
    return position_;
}

void TMemoryStream::SetSize(int64_t size_bytes) {
    if (size_bytes < 0) {
        Raise<EStreamError>(kSInvalidStreamSize);
    }
    // This can only be true where ptrdiff_t is narrower than 64 bits; there it stops the cast
    // below from cutting the size short.
    if (static_cast<uint64_t>(size_bytes) >
        static_cast<uint64_t>(std::numeric_limits<std::ptrdiff_t>::max())) {
        Raise<EStreamError>(kSMemoryStreamError);
    }
    const auto new_size = static_cast<std::size_t>(size_bytes);
    if (new_size > data_.size()) {
        Grow(new_size);
    } else {
        // Shrinking keeps the capacity; Clear is what gives the memory back.
        data_.resize(new_size);
    }
    position_ = std::min(position_, size_bytes);
}

void TMemoryStream::Grow(std::size_t size_bytes) {
    try {
        // A capacity of 100 becomes 200 when 101 bytes are needed, but 500 when 500 are. A
        // reservation that fails leaves the existing bytes as they were.
        if (size_bytes > data_.capacity()) {
            // Doubling keeps appends amortised O(1) whatever the library's resize policy.
            data_.reserve(std::max(size_bytes, data_.capacity() * 2));
        }
        data_.resize(size_bytes);
    } catch (const std::bad_alloc&) {
        Raise<EStreamError>(kSMemoryStreamError);
    } catch (const std::length_error&) {
        Raise<EStreamError>(kSMemoryStreamError);
    }
}

void TMemoryStream::Clear() {
    // Swapping with an empty temporary releases the storage, which the vector's own clear() would
    // keep as capacity.
    std::vector<uint8_t>().swap(data_);
    position_ = 0;
}

void TMemoryStream::LoadFromStream(TStream& source) {
    source.SetPosition(0);
    const int64_t size_bytes = source.Size();
    // The old contents are resized before the source is read, so a source that ends early leaves a
    // mix of new and old or zero bytes behind the EReadError.
    SetSize(size_bytes);
    if (size_bytes > 0) {
        source.ReadBuffer(data_.data(), data_.size());
    }
    position_ = 0;
}

void TMemoryStream::LoadFromFile(const std::string& file_name) {
    TFileStream file(file_name, fmOpenRead | fmShareDenyWrite);
    LoadFromStream(file);
}

void TMemoryStream::SaveToStream(TStream& target) const {
    if (!data_.empty()) {
        target.WriteBuffer(data_.data(), data_.size());
    }
}

void TMemoryStream::SaveToFile(const std::string& file_name) const {
    // An existing file is emptied before the first byte goes out, so a failed write does not leave
    // the former contents.
    TFileStream file(file_name, fmCreate);
    SaveToStream(file);
}

// --- TReadAheadStream ------------------------------------------------------------------

TReadAheadStream::TReadAheadStream(TStream& source, std::size_t block_bytes)
    : source_(source), block_bytes_(block_bytes == 0 ? 1 : block_bytes) {
    // The view begins where the source stands now, not at its start.
    position_ = source_position_ = source_.Position();
}

void TReadAheadStream::PlaceSource() {
    // The value -1 matches no valid position, so an unknown source position forces a seek.
    if (source_position_ != position_) {
        source_position_ = -1;  // unknown should the seek raise
        source_position_ = source_.Seek(position_, TSeekOrigin::soBeginning);
    }
}

// With a block of 100, reading 30 at position 0 fetches 100 bytes and copies 30. A following read
// of 90 takes the remaining 70, fetches the next block without a seek, and copies 20 from it.
std::size_t TReadAheadStream::Read(void* buffer, std::size_t count) {
    auto* out = static_cast<uint8_t*>(buffer);
    std::size_t done = 0;
    while (done < count) {
        // Bytes of the block at the position.
        if (position_ >= block_start_ && position_ - block_start_ < static_cast<int64_t>(held_)) {
            const auto offset = static_cast<std::size_t>(position_ - block_start_);
            const std::size_t piece = std::min(count - done, held_ - offset);
            std::memcpy(out + done, block_.get() + offset, piece);
            done += piece;
            position_ += static_cast<int64_t>(piece);
            continue;
        }
        PlaceSource();
        const std::size_t wanted = count - done;
        if (wanted >= block_bytes_) {
            // Should the read raise, the source may have moved by an unknown amount; the mark
            // makes the next fetch seek first. The held block is untouched and can still serve its
            // own range.
            source_position_ = -1;
            const std::size_t got = source_.Read(out + done, wanted);
            position_ += static_cast<int64_t>(got);
            source_position_ = position_;
            return done + got;
        }
        if (!block_) {
            block_ = std::make_unique_for_overwrite<uint8_t[]>(block_bytes_);
        }
        // The read overwrites the block, so its old bytes are disowned first and cannot be served
        // if the read raises.
        held_ = 0;
        source_position_ = -1;
        const std::size_t got = source_.Read(block_.get(), block_bytes_);
        block_start_ = position_;
        held_ = got;
        source_position_ = position_ + static_cast<int64_t>(got);
        // Only an empty fetch ends the loop; a short one is served and followed by another fetch
        // if more is wanted.
        if (got == 0) {
            break;
        }
    }
    return done;
}

std::size_t TReadAheadStream::Write(const void* /*buffer*/, std::size_t /*count*/) {
    Raise<EWriteError>();
}

int64_t TReadAheadStream::Seek(int64_t offset, TSeekOrigin origin) {
    if (origin == TSeekOrigin::soEnd) {
        // Only the source knows where its end is, so this seek really moves it. The held block
        // stays valid for its range.
        source_position_ = -1;
        position_ = source_position_ = source_.Seek(offset, origin);
        return position_;
    }
    // A relative move counts from this view's position, since the source may stand a block ahead:
    // after reading 30 of a fetched 100, it stands at 100.
    const int64_t base = origin == TSeekOrigin::soBeginning ? 0 : position_;
    if (offset > 0 && offset > std::numeric_limits<int64_t>::max() - base) {
        Raise<EStreamError>(kSInvalidStreamPosition);
    }
    if (base + offset < 0) {
        // The source raises what it raises for a position before the start.
        source_position_ = -1;
        position_ = source_position_ = source_.Seek(base + offset, TSeekOrigin::soBeginning);
        return position_;
    }
    // The source is left alone here; PlaceSource catches up when a read misses the block.
    position_ = base + offset;
    return position_;
}

}  // namespace rtl
