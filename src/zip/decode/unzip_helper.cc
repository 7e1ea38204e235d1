// Expansion of shrunk, reduced and imploded items (ZIP application note, sections on
// shrinking, reducing and imploding) and the sliding window stream behind reduce and implode.
// Bits are taken least significant first through a 64-bit bit buffer refilled from 4 KiB
// input blocks; output collects in a 32 KiB buffer with a precomputed flush point, so the
// per-byte work is a store and a compare. Shannon-Fano trees become direct lookup tables.
#include "zip/decode/unzip_helper.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "zip/errors.h"

namespace zip {

const char kSWindowWriteNotAtEnd[] = "TabSlidingWindowStream.Write: Not at end of stream";
const char kSWindowSeekFailed[] = "TabSlidingWindowStream.bsWriteChunk: seek failed";
const char kSWindowWriteFailed[] = "TabSlidingWindowStream.bsWriteChunk: write failed";
const char kSWindowInvalidOrigin[] = "TabSlidingWindowStream.Seek: invalid origin";
const char kSWindowInvalidPosition[] = "TabSlidingWindowStream.Seek: invalid new position";

// --- TabSlidingWindowStream ----------------------------------------------------------------

static_assert(TabSlidingWindowStream::kMaxTransferBytes == TAbUnzipHelper::kOutputBufferBytes,
              "one flush of the output buffer fits one window write");

TabSlidingWindowStream::TabSlidingWindowStream(rtl::TStream& stream)
    : storage_(std::make_unique<uint8_t[]>(kChunkCount * kChunkBytes)), stream_(stream) {
    for (int i = 0; i < kChunkCount; ++i) {
        chunks_[static_cast<std::size_t>(i)] = storage_.get() + i * kChunkBytes;
    }
    stream_.SetPosition(0);
}

TabSlidingWindowStream::~TabSlidingWindowStream() {
    if (dirty_) {
        try {
            WriteOut();
        } catch (...) {
            // A destructor must not raise; owners that need the error call WriteOut first.
        }
    }
}

void TabSlidingWindowStream::ThrowInvalidPosition() {
    rtl::Raise<rtl::Exception>(kSWindowInvalidPosition);
}

void TabSlidingWindowStream::WriteChunk(int index) {
    const int64_t position = static_cast<int64_t>(index) * kChunkBytes + buffer_offset_;
    if (position < 0) {
        return;
    }
    if (stream_.Seek(position, rtl::TSeekOrigin::soBeginning) == -1) {
        rtl::Raise<rtl::Exception>(kSWindowSeekFailed);
    }
    const auto bytes =
        static_cast<std::size_t>(index == kChunkCount - 1 ? last_chunk_fill_ : kChunkBytes);
    if (stream_.Write(chunks_[static_cast<std::size_t>(index)], bytes) != bytes) {
        rtl::Raise<rtl::Exception>(kSWindowWriteFailed);
    }
}

void TabSlidingWindowStream::Shift() {
    WriteChunk(0);
    uint8_t* const oldest = chunks_[0];
    std::copy(chunks_.begin() + 1, chunks_.end(), chunks_.begin());
    chunks_[kChunkCount - 1] = oldest;
    buffer_offset_ += kChunkBytes;
    current_chunk_ = kChunkCount - 1;
    current_offset_ = 0;
    current_position_ = kHistoryBytes;
    last_chunk_fill_ = 0;
}

std::size_t TabSlidingWindowStream::Write(const void* buffer, std::size_t count) {
    if (buffer_offset_ + current_position_ != size_) {
        rtl::Raise<rtl::Exception>(kSWindowWriteNotAtEnd);
    }
    // At the end the read/write point is in chunk 4: size_ = buffer_offset_ + 32 KiB + fill.
    const std::size_t taken = std::min(count, static_cast<std::size_t>(kMaxTransferBytes));
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    std::size_t left = taken;
    dirty_ = true;
    while (left > 0) {
        const auto piece = std::min(left, static_cast<std::size_t>(kChunkBytes - current_offset_));
        std::memcpy(chunks_[kChunkCount - 1] + current_offset_, bytes, piece);
        bytes += piece;
        left -= piece;
        current_offset_ += static_cast<int32_t>(piece);
        current_position_ += static_cast<int32_t>(piece);
        last_chunk_fill_ = current_offset_;
        size_ += static_cast<int64_t>(piece);
        if (current_offset_ == kChunkBytes) {
            Shift();
        }
    }
    return taken;
}

std::size_t TabSlidingWindowStream::Read(void* buffer, std::size_t count) {
    const int64_t point = buffer_offset_ + current_position_;
    if (point >= size_ || count == 0) {
        return 0;
    }
    const std::size_t n = std::min({count, static_cast<std::size_t>(kMaxTransferBytes),
                                    static_cast<std::size_t>(size_ - point)});
    auto* out = static_cast<uint8_t*>(buffer);
    std::size_t left = n;
    while (left > 0) {
        const auto piece = std::min(left, static_cast<std::size_t>(kChunkBytes - current_offset_));
        std::memcpy(out, chunks_[static_cast<std::size_t>(current_chunk_)] + current_offset_,
                    piece);
        out += piece;
        left -= piece;
        current_offset_ += static_cast<int32_t>(piece);
        current_position_ += static_cast<int32_t>(piece);
        if (current_offset_ == kChunkBytes && current_chunk_ < kChunkCount - 1) {
            ++current_chunk_;
            current_offset_ = 0;
        }
    }
    return n;
}

int64_t TabSlidingWindowStream::Seek(int64_t offset, rtl::TSeekOrigin origin) {
    if (origin != rtl::TSeekOrigin::soBeginning && origin != rtl::TSeekOrigin::soCurrent &&
        origin != rtl::TSeekOrigin::soEnd) {
        rtl::Raise<rtl::Exception>(kSWindowInvalidOrigin);
    }
    const std::optional<int64_t> target =
        rtl::SeekTarget(offset, origin, buffer_offset_ + current_position_, size_);
    if (!target || *target < buffer_offset_ || *target > size_) {
        ThrowInvalidPosition();
    }
    const int64_t position = *target;
    current_position_ = static_cast<int32_t>(position - buffer_offset_);
    current_chunk_ = current_position_ / kChunkBytes;
    current_offset_ = current_position_ % kChunkBytes;
    return position;
}

void TabSlidingWindowStream::WriteOut() {
    if (!dirty_) {
        return;
    }
    dirty_ = false;
    for (int i = 0; i < kChunkCount; ++i) {
        WriteChunk(i);
    }
}

// --- Bit input -----------------------------------------------------------------------------

// Bits of the item's input, least significant bit of each byte first. Up to 64 bits wait in
// `bits_` (the unused high bits are always zero). InputEnd becomes true when a request needs
// bits beyond the last input byte; such a request returns 0, and every expander stops on it.
class TAbUnzipHelper::TBitInput {
  public:
    explicit TBitInput(rtl::TStream& stream)
        : stream_(stream), buffer_(std::make_unique_for_overwrite<uint8_t[]>(kInputBufferBytes)) {}

    bool InputEnd() const { return input_end_; }
    int Available() const { return count_; }

    // The next `n` bits (1 to 16), consumed.
    uint32_t Bits(int n) {
        if (count_ < n) [[unlikely]] {
            Refill(n);
            if (count_ < n) {
                return PastEnd();
            }
        }
        const auto value = static_cast<uint32_t>(bits_) & ((1U << n) - 1);
        bits_ >>= n;
        count_ -= n;
        return value;
    }
    // The next `n` bits (1 to 16) without consuming them; zeros past the end of the input.
    uint32_t Peek(int n) {
        if (count_ < n) [[unlikely]] {
            Refill(n);
        }
        return static_cast<uint32_t>(bits_) & ((1U << n) - 1);
    }
    // Consumes `n` bits; n <= Available().
    void Skip(int n) {
        bits_ >>= n;
        count_ -= n;
    }
    // A request ran past the end of the input.
    uint32_t PastEnd() {
        input_end_ = true;
        bits_ = 0;
        count_ = 0;
        return 0;
    }

  private:
    // Tops up `bits_` from the input buffer (to at least 57 bits while bytes remain there).
    // The next block is read only when fewer than `need` bits are left, so the input is read
    // no further ahead than the bits asked for require.
    void Refill(int need) {
        for (;;) {
            while (count_ <= 56 && next_ != end_) {
                bits_ |= static_cast<uint64_t>(*next_++) << count_;
                count_ += 8;
            }
            if (count_ >= need || !FillBuffer()) {
                return;
            }
        }
    }
    bool FillBuffer() {
        if (exhausted_) {
            return false;
        }
        const std::size_t got = std::min(stream_.Read(buffer_.get(), kInputBufferBytes),
                                         static_cast<std::size_t>(kInputBufferBytes));
        if (got == 0) {
            exhausted_ = true;
            return false;
        }
        next_ = buffer_.get();
        end_ = next_ + got;
        return true;
    }

    rtl::TStream& stream_;
    std::unique_ptr<uint8_t[]> buffer_;
    const uint8_t* next_ = nullptr;
    const uint8_t* end_ = nullptr;
    uint64_t bits_ = 0;
    int count_ = 0;
    bool exhausted_ = false;  // the stream returned no bytes
    bool input_end_ = false;
};

// --- Expanders -----------------------------------------------------------------------------

namespace {

// Shrink: codes of 9 to 13 bits; 256 introduces a control sub-code.
constexpr int kShrinkFirstCodeBits = 9;
constexpr int kShrinkMaxCodeBits = 13;
constexpr uint32_t kShrinkControlCode = 256;
constexpr uint32_t kShrinkFirstFreeCode = 257;
constexpr uint32_t kShrinkCodeLimit = 1U << kShrinkMaxCodeBits;  // 8,192: no code reaches it
constexpr std::size_t kShrinkTableSize = kShrinkCodeLimit + 1;   // 8,193 entries
constexpr uint16_t kShrinkFreePrefix = 0xFFFF;                   // prefix of a code not defined
constexpr uint16_t kShrinkMark = 0x8000;                         // partial-clear mark on a prefix
static_assert(kShrinkCodeLimit < kShrinkMark, "defined prefixes never carry the mark bit");

// Reduce: DLE (144) introduces a copy; a follower set holds a 6-bit count of followers.
constexpr uint32_t kReduceDle = 144;
constexpr std::size_t kFollowerSlots = 64;  // every 6-bit count fits, so no index leaves a set

// Implode: copies reach back at most 8,192 bytes; tree codes are at most 16 bits.
constexpr int kMaxShannonFanoBits = 16;
constexpr std::size_t kShannonFanoTableSize = std::size_t{1} << kMaxShannonFanoBits;

struct TShrinkTables {
    std::array<uint16_t, kShrinkTableSize> prefix;
    std::array<uint8_t, kShrinkTableSize> suffix;
    std::array<uint8_t, kShrinkTableSize> stack;
};

// A Shannon-Fano tree as a lookup table on the next `table_bits` input bits. An entry is
// value | bit length << 8; 0 means no code matches those bits.
struct TShannonFanoTree {
    std::array<uint16_t, kShannonFanoTableSize> table;
    int table_bits = 1;
};

uint16_t Reverse16(uint16_t code) {
    uint32_t reversed = 0;
    for (int bit = 0; bit < 16; ++bit) {
        reversed = (reversed << 1) | ((code >> bit) & 1U);
    }
    return static_cast<uint16_t>(reversed);
}

}  // namespace

class TAbUnzipHelper::TExpander {
  public:
    TExpander(TBitInput& input, rtl::TStream& writer, TabSlidingWindowStream* window,
              int64_t uncompressed_size)
        : input_(input),
          writer_(writer),
          window_(window),
          uncompressed_size_(std::max<int64_t>(uncompressed_size, 0)),
          output_(std::make_unique_for_overwrite<uint8_t[]>(kOutputBufferBytes)) {
        UpdateFlushPoint();
    }

    // Passes the output buffer's bytes to the output writer.
    void Flush() {
        if (output_position_ > 0) {
            writer_.WriteBuffer(output_.get(), static_cast<std::size_t>(output_position_));
            bytes_sent_ += output_position_;
            output_position_ = 0;
        }
        UpdateFlushPoint();
    }

    void Unshrink();
    void Unreduce(int factor);
    void Unimplode(bool large_dictionary, bool literal_tree);

  private:
    int64_t Produced() const { return bytes_sent_ + output_position_; }
    bool SizeReached() const { return Produced() >= uncompressed_size_; }

    // The buffer is passed on when it is full or when the output reaches the uncompressed
    // size exactly; flush_point_ is the buffer fill at which the next of these happens.
    void UpdateFlushPoint() {
        const int64_t to_size = uncompressed_size_ - bytes_sent_;
        flush_point_ = to_size > 0 && to_size < kOutputBufferBytes ? static_cast<int32_t>(to_size)
                                                                   : kOutputBufferBytes;
    }
    void Put(uint8_t value) {
        output_[static_cast<std::size_t>(output_position_++)] = value;
        if (output_position_ == flush_point_) [[unlikely]] {
            Flush();
        }
    }
    // Appends bytes[count - 1] down to bytes[0].
    void PutReversed(const uint8_t* bytes, std::size_t count) {
        if (static_cast<int64_t>(output_position_) + static_cast<int64_t>(count) < flush_point_) {
            uint8_t* const out = output_.get() + output_position_;
            for (std::size_t i = 0; i < count; ++i) {
                out[i] = bytes[count - 1 - i];
            }
            output_position_ += static_cast<int32_t>(count);
            return;
        }
        while (count > 0) {
            Put(bytes[--count]);
        }
    }
    // Copies `count` bytes starting at output position `source` (which may lie before the
    // start: those bytes are 0) to the end of the output, in order, so that a copy may
    // overlap its own output (a distance below the length repeats the last bytes).
    void Copy(int64_t source, uint32_t count) {
        // Fast path: the whole source is still in the output buffer and the copy ends before
        // the next flush point.
        if (source >= bytes_sent_ &&
            static_cast<int64_t>(output_position_) + count < static_cast<int64_t>(flush_point_)) {
            uint8_t* const out = output_.get();
            const auto from = static_cast<std::size_t>(source - bytes_sent_);
            const auto to = static_cast<std::size_t>(output_position_);
            const std::size_t distance = to - from;
            if (distance >= count) {
                std::memcpy(out + to, out + from, count);
            } else if (distance >= 8) {
                // Source and destination are at least 8 apart, so 8-byte pieces taken in
                // order read only bytes already in place; the tail goes byte by byte.
                std::size_t i = 0;
                for (; i + 8 <= count; i += 8) {
                    std::memcpy(out + to + i, out + from + i, 8);
                }
                for (; i < count; ++i) {
                    out[to + i] = out[from + i];
                }
            } else {
                for (std::size_t i = 0; i < count; ++i) {
                    out[to + i] = out[from + i];
                }
            }
            output_position_ += static_cast<int32_t>(count);
            return;
        }
        for (uint32_t i = 0; i < count; ++i, ++source) {
            uint8_t value = 0;
            if (source >= bytes_sent_) {
                value = output_[static_cast<std::size_t>(source - bytes_sent_)];
            } else if (source >= 0) {
                // Only reduce and implode copy, and both have a window.
                value = window_->ByteAt(source);
            }
            Put(value);
        }
    }

    void ReadTree(int entry_count, TShannonFanoTree& tree);
    // The value of the next code of `tree`; 0 for bits that match no code.
    uint32_t Decode(const TShannonFanoTree& tree) {
        const uint16_t symbol = tree.table[input_.Peek(tree.table_bits)];
        const int bit_length = symbol == 0 ? tree.table_bits : symbol >> 8;
        if (bit_length > input_.Available()) [[unlikely]] {
            return input_.PastEnd();
        }
        input_.Skip(bit_length);
        return symbol & 0xFFU;
    }
    static void PartialClear(TShrinkTables& tables, uint32_t& next_free);

    TBitInput& input_;
    rtl::TStream& writer_;
    TabSlidingWindowStream* window_;  // null for shrink
    int64_t uncompressed_size_;       // 0 or more, so that the distance to it cannot overflow
    std::unique_ptr<uint8_t[]> output_;
    int64_t bytes_sent_ = 0;
    int32_t output_position_ = 0;
    int32_t flush_point_ = kOutputBufferBytes;
};

// Shrinking: LZW with codes of 9 to 13 bits; code 256 is followed by 1 (one bit wider
// codes) or 2 (partial clear: free every code that is no other code's prefix).
void TAbUnzipHelper::TExpander::Unshrink() {
    const auto tables = std::make_unique_for_overwrite<TShrinkTables>();
    auto& prefix = tables->prefix;
    auto& suffix = tables->suffix;
    auto& stack = tables->stack;
    prefix.fill(kShrinkFreePrefix);
    suffix.fill(0);
    for (uint32_t code = 0; code < 256; ++code) {
        prefix[code] = 0;
        suffix[code] = static_cast<uint8_t>(code);
    }
    int code_bits = kShrinkFirstCodeBits;
    uint32_t next_free = kShrinkFirstFreeCode;

    uint32_t previous = input_.Bits(code_bits);
    if (input_.InputEnd()) {
        return;
    }
    uint8_t first_char = static_cast<uint8_t>(previous);
    Put(first_char);

    while (!input_.InputEnd()) {
        uint32_t code = input_.Bits(code_bits);
        while (code == kShrinkControlCode && !input_.InputEnd()) {
            const uint32_t sub_code = input_.Bits(code_bits);
            if (sub_code == 1) {
                if (code_bits == kShrinkMaxCodeBits) {
                    return;  // codes wider than 13 bits: corrupt
                }
                ++code_bits;
            } else if (sub_code == 2) {
                PartialClear(*tables, next_free);
            }
            code = input_.Bits(code_bits);
        }
        if (input_.InputEnd()) {
            return;
        }
        // Every code read is below 8,192, and so is every defined prefix (a former code).
        const uint32_t incoming = code;
        std::size_t depth = 0;
        if (code >= kShrinkFirstFreeCode && prefix[code] == kShrinkFreePrefix) {
            // Not defined yet: the previous string plus its own first character.
            stack[depth++] = first_char;
            code = previous;
        }
        while (code >= kShrinkFirstFreeCode) {
            if (depth == kShrinkTableSize) {
                return;  // a walk longer than any string: corrupt
            }
            if (prefix[code] == kShrinkFreePrefix) {
                stack[depth++] = first_char;
                code = previous;
            } else {
                stack[depth++] = suffix[code];
                code = prefix[code];
            }
        }
        first_char = suffix[code];
        Put(first_char);
        PutReversed(stack.data(), depth);
        if (next_free < kShrinkCodeLimit) {
            prefix[next_free] = static_cast<uint16_t>(previous);
            suffix[next_free] = first_char;
            do {
                ++next_free;
            } while (next_free < kShrinkCodeLimit && prefix[next_free] != kShrinkFreePrefix);
        }
        previous = incoming;
    }
}

void TAbUnzipHelper::TExpander::PartialClear(TShrinkTables& tables, uint32_t& next_free) {
    auto& prefix = tables.prefix;
    for (uint32_t code = kShrinkFirstFreeCode; code < next_free; ++code) {
        prefix[code] |= kShrinkMark;
    }
    for (uint32_t code = kShrinkFirstFreeCode; code < next_free; ++code) {
        if (prefix[code] == kShrinkFreePrefix) {
            continue;
        }
        const uint32_t parent = prefix[code] & ~uint32_t{kShrinkMark};
        if (parent >= kShrinkFirstFreeCode && prefix[parent] != kShrinkFreePrefix) {
            prefix[parent] &= static_cast<uint16_t>(~kShrinkMark);
        }
    }
    for (uint32_t code = kShrinkFirstFreeCode; code < next_free; ++code) {
        if ((prefix[code] & kShrinkMark) != 0) {
            prefix[code] = kShrinkFreePrefix;
        }
    }
    next_free = kShrinkFirstFreeCode;
    while (next_free < kShrinkCodeLimit && prefix[next_free] != kShrinkFreePrefix) {
        ++next_free;
    }
}

// Reducing with compression factor 1 to 4: each character is coded through the follower
// set of the previous one; DLE (144) starts a copy of length and distance whose split
// depends on the factor.
void TAbUnzipHelper::TExpander::Unreduce(int factor) {
    struct TFollowers {
        std::array<std::array<uint8_t, kFollowerSlots>, 256> sets;
        std::array<uint8_t, 256> count;
        std::array<uint8_t, 256> index_bits;
    };
    const auto followers = std::make_unique<TFollowers>();
    for (int ch = 255; ch >= 0; --ch) {
        const auto index = static_cast<std::size_t>(ch);
        const uint32_t count = input_.Bits(6);
        followers->count[index] = static_cast<uint8_t>(count);
        for (uint32_t i = 0; i < count; ++i) {
            followers->sets[index][i] = static_cast<uint8_t>(input_.Bits(8));
        }
        // The fewest bits, at least 1, that hold count - 1; at most 6, so an index read with
        // them stays inside the 64 slots of a set.
        uint8_t bits = 1;
        while ((1U << bits) < count) {
            ++bits;
        }
        followers->index_bits[index] = bits;
    }

    const uint32_t length_mask = 0x7FU >> (factor - 1);
    const int distance_shift = 8 - factor;
    std::size_t last = 0;
    int state = 0;
    uint32_t v = 0;
    uint32_t length = 0;
    while (!input_.InputEnd() && !SizeReached()) {
        uint32_t ch = 0;
        if (followers->count[last] == 0 || input_.Bits(1) == 1) {
            ch = input_.Bits(8);
        } else {
            ch = followers->sets[last][input_.Bits(followers->index_bits[last])];
        }
        if (input_.InputEnd()) {
            return;
        }
        switch (state) {
            case 0:
                if (ch != kReduceDle) {
                    Put(static_cast<uint8_t>(ch));
                } else {
                    state = 1;
                }
                break;
            case 1:
                if (ch == 0) {
                    Put(static_cast<uint8_t>(kReduceDle));
                    state = 0;
                } else {
                    v = ch;
                    length = v & length_mask;
                    state = length == length_mask ? 2 : 3;
                }
                break;
            case 2:
                length += ch;
                state = 3;
                break;
            default: {
                const int64_t distance = static_cast<int64_t>(v >> distance_shift) * 256 + ch + 1;
                Copy(Produced() - distance, length + 3);
                state = 0;
                break;
            }
        }
        last = ch;
    }
}

// Reads a tree description: a byte with the number of bytes that follow minus 1, each byte a
// run of (high nibble + 1) entries of bit length (low nibble + 1). Codes are assigned as the
// application note does, from the last entry of the sorted list, and reversed because input
// bits arrive least significant first. Runs beyond `entry_count` entries are read and
// ignored; entries that no run reaches have no code.
void TAbUnzipHelper::TExpander::ReadTree(int entry_count, TShannonFanoTree& tree) {
    struct TEntry {
        uint8_t bit_length;
        uint8_t value;
        uint16_t code;
    };
    std::array<TEntry, 256> entries{};
    const auto count = static_cast<std::size_t>(entry_count);
    for (std::size_t i = 0; i < count; ++i) {
        entries[i].value = static_cast<uint8_t>(i);
    }
    const uint32_t description_bytes = input_.Bits(8) + 1;
    std::size_t filled = 0;
    for (uint32_t i = 0; i < description_bytes; ++i) {
        const uint32_t run = input_.Bits(8);
        const uint32_t run_length = (run >> 4) + 1;
        const auto bit_length = static_cast<uint8_t>((run & 0x0F) + 1);
        for (uint32_t j = 0; j < run_length && filled < count; ++j) {
            entries[filled++].bit_length = bit_length;
        }
    }
    // Sorted by (length, value): the entries are in value order, so one pass per length (0,
    // for the entries no run reached, to 16) that keeps that order gives it.
    std::array<TEntry, 256> sorted{};
    std::size_t placed = 0;
    for (uint8_t length = 0; length <= 16; ++length) {
        for (std::size_t i = 0; i < count; ++i) {
            if (entries[i].bit_length == length) {
                sorted[placed++] = entries[i];
            }
        }
    }
    entries = sorted;
    uint16_t code = 0;
    uint16_t increment = 0;
    uint8_t last_length = 0;
    int max_length = 0;
    for (std::size_t i = count; i-- > 0;) {
        code = static_cast<uint16_t>(code + increment);
        if (entries[i].bit_length != last_length) {
            last_length = entries[i].bit_length;
            increment = static_cast<uint16_t>(1U << (16 - last_length));
        }
        entries[i].code = Reverse16(code);
        max_length = std::max<int>(max_length, entries[i].bit_length);
    }

    // Decoding takes the first entry, in sorted order, whose code matches the input's next
    // bits, and 0 after max_length bits when none does. Filling the table in sorted order
    // and never overwriting gives the same answer. An entry whose first slot is taken lies
    // entirely under an earlier (not longer) code, so the fill costs at most one write per slot.
    tree.table_bits = std::max(max_length, 1);
    const std::size_t table_size = std::size_t{1} << tree.table_bits;
    std::fill_n(tree.table.begin(), table_size, uint16_t{0});
    for (std::size_t i = 0; i < count; ++i) {
        const TEntry& entry = entries[i];
        if (entry.bit_length == 0 || (entry.code >> entry.bit_length) != 0 ||
            tree.table[entry.code] != 0) {
            continue;  // no code, a code that no input matches, or one hidden by another
        }
        const auto symbol = static_cast<uint16_t>(entry.value | (entry.bit_length << 8));
        for (std::size_t slot = entry.code; slot < table_size;
             slot += std::size_t{1} << entry.bit_length) {
            tree.table[slot] = symbol;
        }
    }
}

// Imploding: a flag bit, then a literal (literal tree or 8 bits) or a copy whose distance is
// 6 or 7 plain bits plus the distance tree's value above them, and whose length comes from
// the length tree (63: plus 8 more bits) plus the minimum match length.
void TAbUnzipHelper::TExpander::Unimplode(bool large_dictionary, bool literal_tree) {
    const int dictionary_bits = large_dictionary ? 7 : 6;
    const uint32_t minimum_match = literal_tree ? 3 : 2;
    struct TTrees {
        TShannonFanoTree literal;
        TShannonFanoTree length;
        TShannonFanoTree distance;
    };
    const auto trees = std::make_unique_for_overwrite<TTrees>();
    if (literal_tree) {
        ReadTree(256, trees->literal);
    }
    ReadTree(64, trees->length);
    ReadTree(64, trees->distance);

    while (!input_.InputEnd() && !SizeReached()) {
        if (input_.Bits(1) == 1) {
            const uint32_t literal = literal_tree ? Decode(trees->literal) : input_.Bits(8);
            if (input_.InputEnd()) {
                return;
            }
            Put(static_cast<uint8_t>(literal));
        } else {
            uint32_t distance = input_.Bits(dictionary_bits);
            distance |= Decode(trees->distance) << dictionary_bits;
            uint32_t length = Decode(trees->length);
            if (length == 63) {
                length += input_.Bits(8);
            }
            length += minimum_match;
            if (input_.InputEnd()) {
                return;
            }
            Copy(Produced() - distance - 1, length);
        }
    }
}

// --- TAbUnzipHelper --------------------------------------------------------------------------

TAbUnzipHelper::TAbUnzipHelper(rtl::TStream& input_stream, rtl::TStream& output_stream)
    : input_stream_(input_stream), output_stream_(output_stream) {}

TAbUnzipHelper::~TAbUnzipHelper() = default;

void TAbUnzipHelper::Execute() {
    TBitInput input(input_stream_);
    std::unique_ptr<TabSlidingWindowStream> window;
    if (compression_method_ >= 2 && compression_method_ <= 6) {
        window = std::make_unique<TabSlidingWindowStream>(output_stream_);
    }
    TExpander expander(input, window ? *window : output_stream_, window.get(), uncompressed_size_);
    // What was produced is handed on also after a failure; an error while doing so replaces
    // the first one.
    const auto finish = [&] {
        expander.Flush();
        if (window) {
            window->WriteOut();
        }
    };
    try {
        switch (compression_method_) {
            case 1:
                expander.Unshrink();
                break;
            case 2:
            case 3:
            case 4:
            case 5:
                expander.Unreduce(compression_method_ - 1);
                break;
            case 6:
                expander.Unimplode(dictionary_size_ == 2, shannon_fano_tree_count_ == 3);
                break;
            default:
                rtl::Raise<EAbZipInvalidMethod>();
        }
    } catch (...) {
        finish();
        throw;
    }
    finish();
}

}  // namespace zip
