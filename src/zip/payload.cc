// The appended-payload search and the window stream over a payload. The search reads blocks
// of 1 MiB that overlap by the marker's length minus one, so a marker cut by a block boundary
// is still seen whole, and it finds candidates with memchr on the marker's first byte.
#include "zip/payload.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "rtl/exceptions.h"
#include "rtl/positioned_read.h"

namespace zip {

// External linkage keeps exactly one copy of these bytes in every program that links the
// search, even where the compiler folds the comparison into immediates.
extern const char kAbPayloadMarker[kAbPayloadMarkerBytes + 1] = ";!@InstallEnd@!";
static_assert(sizeof ";!@InstallEnd@!" == kAbPayloadMarkerBytes + 1);

namespace {

constexpr std::size_t kSearchBlockBytes = 1024 * 1024;
// Bytes carried into the next block: a window starting there is not complete yet.
constexpr std::size_t kCarryBytes = kAbPayloadMarkerBytes - 1;

}  // namespace

int64_t FindAppendedPayload(rtl::TStream& exe) {
    const int64_t saved_position = exe.Position();
    const int64_t size = exe.Size();
    // Windows start at 0 .. size - 16, so together they cover the bytes before the last one.
    const int64_t searched = size - 1;
    int64_t payload = -1;
    if (searched >= static_cast<int64_t>(kAbPayloadMarkerBytes)) {
        // A block, or the whole searched part of a smaller file.
        std::vector<uint8_t> buffer(kCarryBytes +
                                    static_cast<std::size_t>(std::min<int64_t>(
                                        static_cast<int64_t>(kSearchBlockBytes), searched)));
        uint8_t* const data = buffer.data();
        exe.Seek(0, rtl::TSeekOrigin::soBeginning);
        int64_t base = 0;      // file offset of data[0]
        std::size_t kept = 0;  // carried bytes at the front of the buffer
        int matches = 0;
        while (payload < 0 && base + static_cast<int64_t>(kept) < searched) {
            const auto fresh = static_cast<std::size_t>(
                std::min<int64_t>(static_cast<int64_t>(kSearchBlockBytes),
                                  searched - base - static_cast<int64_t>(kept)));
            exe.ReadBuffer(data + kept, fresh);
            const std::size_t filled = kept + fresh;
            // Complete windows start at 0 .. filled - 15; memchr looks at exactly those starts.
            std::size_t at = 0;
            while (at + kAbPayloadMarkerBytes <= filled) {
                const void* hit = std::memchr(data + at, kAbPayloadMarker[0],
                                              filled - kAbPayloadMarkerBytes + 1 - at);
                if (hit == nullptr) {
                    break;
                }
                at = static_cast<std::size_t>(static_cast<const uint8_t*>(hit) - data);
                if (std::memcmp(data + at, kAbPayloadMarker, kAbPayloadMarkerBytes) == 0) {
                    // The first match is the marker text in the program's own data.
                    if (++matches == 2) {
                        payload = base + static_cast<int64_t>(at + kAbPayloadMarkerBytes);
                        break;
                    }
                }
                ++at;
            }
            const std::size_t carry = std::min(filled, kCarryBytes);
            std::memmove(data, data + filled - carry, carry);
            base += static_cast<int64_t>(filled - carry);
            kept = carry;
        }
    }
    exe.Seek(saved_position, rtl::TSeekOrigin::soBeginning);
    return payload;
}

// ---------------------------------------------------------------------------------------
// TAbOffsetStream

TAbOffsetStream::TAbOffsetStream(rtl::TStream& source, int64_t start, int64_t end)
    : source_(source), positioned_(source.PositionedSource()), start_(start), end_(end) {
    const int64_t source_size = source.Size();
    if (end_ < 0) {
        end_ = source_size;
    }
    if (start_ < 0) {
        rtl::Raise<rtl::EStreamError>(rtl::kSInvalidStreamPosition);
    }
    if (end_ < start_ || end_ > source_size) {
        rtl::Raise<rtl::EStreamError>(rtl::kSInvalidStreamSize);
    }
}

std::size_t TAbOffsetStream::Read(void* buffer, std::size_t count) {
    const int64_t left = Size() - position_;
    if (left <= 0 || count == 0) {
        return 0;
    }
    const auto take =
        static_cast<std::size_t>(std::min<int64_t>(left, static_cast<int64_t>(count)));
    source_.Seek(start_ + position_, rtl::TSeekOrigin::soBeginning);
    const std::size_t got = source_.Read(buffer, take);
    position_ += static_cast<int64_t>(got);
    return got;
}

std::size_t TAbOffsetStream::ReadAt(int64_t offset, void* buffer, std::size_t count) {
    const int64_t left = Size() - offset;
    if (positioned_ == nullptr || offset < 0 || left <= 0 || count == 0) {
        return 0;
    }
    const auto take =
        static_cast<std::size_t>(std::min<int64_t>(left, static_cast<int64_t>(count)));
    return positioned_->ReadAt(start_ + offset, buffer, take);
}

std::size_t TAbOffsetStream::Write(const void* /*buffer*/, std::size_t /*count*/) { return 0; }

int64_t TAbOffsetStream::Seek(int64_t offset, rtl::TSeekOrigin origin) {
    // Offsets come from archive records: a sum that would overflow is refused as well.
    const std::optional<int64_t> target = rtl::SeekTarget(offset, origin, position_, Size());
    if (!target) {
        rtl::Raise<rtl::EStreamError>(rtl::kSInvalidStreamPosition);
    }
    position_ = *target;
    return position_;
}

void TAbOffsetStream::SetSize(int64_t /*size_bytes*/) {
    rtl::Raise<rtl::EStreamError>(rtl::kSStreamSizeFixed);
}

}  // namespace zip
