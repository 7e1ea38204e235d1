// Inflate for Deflate and Deflate64 (RFC 1951; the ZIP application note's enhanced Deflate).
// DecodeData runs a fast loop while at least kFastInputMargin bytes are buffered and the
// window is below its flush threshold: state in locals, a 64-bit bit buffer refilled with
// unaligned 8-byte loads, two-level tables whose entries carry the literal or the length or
// distance base with its extra bits, copies made 8 bytes at a time; on x86-64 a copy of the
// loop compiled for BMI2 is chosen at run time. Everything else (block headers, code
// lengths, the last bytes of each 16 KiB input buffer, windows in need of a slide) goes
// through the careful word-by-word operations, which reproduce the classic design's
// refills, error messages and final source position exactly.
#include <algorithm>
#include <array>
#include <cstring>
#include <exception>

#include "zip/decode/inflate_internal.h"
#include "zip/util/abutils.h"

namespace zip {
namespace {

constexpr std::array<const char*, 19> kInflateMessages = {
    "starting new block, but invalid block type [Inflate]",
    "invalid stored block (length and NOT length do not match) [InflateStoredBlock]",
    "count of literal codes in dynamic block is greater than 286 [InflateDynamicBlock]",
    "count of distance codes in dynamic block is greater than 30 [InflateDynamicBlock]",
    "decoded a symbol not between 0 and 18 {ReadLitDistCodeLengths}",
    "decoded a code length out of range {ReadLitDistCodeLengths}",
    "decoded an invalid length symbol: greater than 285 [DecodeData]",
    "decoded an invalid distance symbol: greater than 29 [DecodeData]",
    "no more compressed data in stream [TAbDfInBitStream.ReadBit]",
    "no more compressed data in stream [TAbDfInBitStream.ReadBits]",
    "no more compressed data in stream [TAbDfInBitStream.DiscardBits]",
    "no more compressed data in stream [TAbDfInBitStream.ReadBuffer]",
    "count of bits must be between 1 and 16 inclusive [TAbDfInBitStream.ReadBits]",
    "count of bits must be between 1 and 32 inclusive [TAbDfInBitStream.DiscardMoreBits]",
    "decoded an invalid distance symbol: greater than 31 [DecodeData]",
    "decoded a distance that reaches before the start of the output [DecodeData]",
    "repeat code 16 without a previous code length {ReadLitDistCodeLengths}",
    "repeated code lengths run past the count of literal and distance codes "
    "{ReadLitDistCodeLengths}",
    "decoded more data than the output buffer holds [InflateToBuffer]",
};
static_assert(kInflateMessages.size() ==
              static_cast<std::size_t>(TAbInflateCause::kOutputFull) + 1);

constexpr const char* kInflateErrorPrefix =
    "Korvane inflate error, possibly a corrupted compressed stream. (Internal cause: ";

// RFC 1951 section 3.2.5, with Deflate64's symbol 285 handled where entries are made.
constexpr std::array<uint16_t, 28> kLengthBase = {3,  4,  5,  6,   7,   8,   9,   10, 11, 13,
                                                  15, 17, 19, 23,  27,  31,  35,  43, 51, 59,
                                                  67, 83, 99, 115, 131, 163, 195, 227};
constexpr std::array<uint8_t, 28> kLengthExtra = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2,
                                                  2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5};
constexpr std::array<uint16_t, 32> kDistanceBase = {
    1,    2,    3,    4,    5,    7,     9,     13,    17,    25,   33,
    49,   65,   97,   129,  193,  257,   385,   513,   769,   1025, 1537,
    2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577, 32769, 49153};
constexpr std::array<uint8_t, 32> kDistanceExtra = {0,  0,  0,  0,  1,  1,  2,  2,  3,  3, 4,
                                                    4,  5,  5,  6,  6,  7,  7,  8,  8,  9, 9,
                                                    10, 10, 11, 11, 12, 12, 13, 13, 14, 14};
constexpr std::array<uint8_t, 19> kCodeLengthOrder = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                      11, 4,  12, 3, 13, 2, 14, 1, 15};

constexpr int kDeflate64LengthExtra = 16;
constexpr int kDistanceExtraPeek = 14;  // the most extra bits a distance has
constexpr std::size_t kCodeLengthCount = 286 + 32;

// The fast loop runs while this many bytes are buffered: between two margin checks it
// refills at most three times, each time advancing at most 7 bytes, and loads 8 bytes at the
// last position (29 bytes); WordAlign afterwards needs 3 more.
constexpr std::ptrdiff_t kFastInputMargin = 40;
// The most bytes one pass of the fast loop adds before it checks the flush threshold (four
// literals).
constexpr std::ptrdiff_t kLiteralBatchBytes = 4;

inline uint32_t Load32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, sizeof v);
    return v;  // little-endian targets only (x86, x86-64)
}
inline uint64_t Load64(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
inline void Store64(uint8_t* p, uint64_t v) { std::memcpy(p, &v, sizeof v); }
// 16 bytes from `src` to `dst`, loaded before they are stored (one vector move on x86-64).
inline void Copy16(uint8_t* dst, const uint8_t* src) {
    uint8_t v[16];
    std::memcpy(v, src, sizeof v);
    std::memcpy(dst, v, sizeof v);
}
inline uint64_t LowBits(uint64_t value, uint32_t count) {
    return value & ((uint64_t{1} << count) - 1);  // count <= 32 here
}

// For a distance d below 8: the 8-byte word that repeats the d bytes before the copy
// (multiplying them by this places copies every d bytes; they do not overlap, so no carries),
// and the stride, the largest multiple of d up to 8, at which that word can be stored again.
constexpr std::array<uint64_t, 8> kRepeatFactor = {0,
                                                   0x0101010101010101u,
                                                   0x0001000100010001u,
                                                   0x0001000001000001u,
                                                   0x0000000100000001u,
                                                   0x0000010000000001u,
                                                   0x0001000000000001u,
                                                   0x0100000000000001u};
constexpr std::array<uint8_t, 8> kRepeatStride = {0, 8, 8, 6, 8, 5, 6, 7};

// Copies `length` bytes from `distance` bytes back. Overlapping copies repeat the pattern
// (RFC 1951 section 3.2.3). Writes up to 40 bytes beyond the end (the window's slack): most
// copies are short, and five unconditional 8-byte moves cost less than a loop's exit.
inline void CopyMatch(uint8_t* out, std::size_t distance, std::size_t length) {
    const uint8_t* src = out - distance;
    uint8_t* const end = out + length;
    if (distance >= 8) [[likely]] {
        // Each 8-byte load reads only bytes written before, since src + 8 <= out.
        Store64(out, Load64(src));
        Store64(out + 8, Load64(src + 8));
        Store64(out + 16, Load64(src + 16));
        Store64(out + 24, Load64(src + 24));
        Store64(out + 32, Load64(src + 32));
        out += 40;
        src += 40;
        // The rest in 16-byte moves where the distance allows them. An empty asm on the
        // pointer keeps GCC from vectorising these loops itself: its vector version checks
        // the overlap before every copy, also the short ones that never get here.
        if (out < end && distance >= 16) {
            do {
                Copy16(out, src);
                out += 16;
                src += 16;
                __asm__("" : "+r"(out));
            } while (out < end);
            return;
        }
        while (out < end) {
            Store64(out, Load64(src));
            out += 8;
            src += 8;
            __asm__("" : "+r"(out));
        }
        return;
    }
    // The d bytes before the copy, repeated to a word (the load's other bytes are dropped);
    // every store starts at a multiple of d from out and so writes the same word.
    const uint64_t word =
        (Load64(src) & ((uint64_t{1} << (8 * distance)) - 1)) * kRepeatFactor[distance];
    const std::size_t stride = kRepeatStride[distance];
    do {
        Store64(out, word);
        out += stride;
    } while (out < end);
}

// Bytes with their bits in reverse order.
constexpr std::array<uint8_t, 256> kReversedBytes = [] {
    std::array<uint8_t, 256> r{};
    for (unsigned n = 0; n < 256; ++n) {
        for (int bit = 0; bit < 8; ++bit) {
            r[n] |= static_cast<uint8_t>(((n >> bit) & 1u) << (7 - bit));
        }
    }
    return r;
}();

// The low `count` bits (1 to 15) of `code` in reverse order: codes are stored most
// significant bit first, but input bits arrive least significant first.
inline uint32_t ReverseBits(uint32_t code, int count) {
    code &= 0xFFFF;  // over-subscribed lengths (corrupt data) run past 2^count
    const uint32_t r16 = (uint32_t{kReversedBytes[code & 0xFF]} << 8) | kReversedBytes[code >> 8];
    return r16 >> (16 - count);
}

}  // namespace

// --- messages and exceptions -------------------------------------------------------------

const char* AbInflateMessage(TAbInflateCause cause) {
    return kInflateMessages[static_cast<std::size_t>(cause)];
}

EAbInternalInflateError::EAbInternalInflateError(TAbInflateCause cause)
    : rtl::Exception(AbInflateMessage(cause)), cause_(cause) {}

EAbInflateError::EAbInflateError(const std::string& internal_message)
    : rtl::Exception(kInflateErrorPrefix + internal_message + ")") {}

void ThrowInflateError(TAbInflateCause cause) { throw EAbInternalInflateError(cause); }

// --- bit input ---------------------------------------------------------------------------

TAbDfInBitStream::TAbDfInBitStream(rtl::TStream& source) : TAbDfInBitStream(source, nullptr) {}

TAbDfInBitStream::TAbDfInBitStream(rtl::TStream& source, uint8_t* storage) : source_(source) {
    if (storage == nullptr) {
        owned_ = std::make_unique_for_overwrite<uint8_t[]>(kStorageBytes);
        storage = owned_.get();
    }
    // Only the margins are cleared (not read either, but cheap): the buffer's bytes are read
    // only below end_, after a refill wrote them.
    std::memset(storage, 0, kFrontBytes);
    std::memset(storage + kFrontBytes + kBufferBytes, 0, kBackBytes);
    data_ = storage + kFrontBytes;
    pos_ = end_ = word_base_ = data_;
}

bool TAbDfInBitStream::RefillBuffer() {
    const auto left = static_cast<std::size_t>(end_ - pos_);
    std::memmove(data_, pos_, left);
    const std::size_t want = kBufferBytes - left;
    const std::size_t got = std::min(source_.Read(data_ + left, want), want);
    std::size_t have = left + got;
    if (got < want && have % 4 != 0) {
        const std::size_t pad = 4 - have % 4;
        std::memset(data_ + have, 0, pad);
        have += pad;
        fake_count_ = static_cast<int>(pad);
    }
    pos_ = word_base_ = data_;
    end_ = data_ + have;
    return have != 0;
}

void TAbDfInBitStream::LoadWords() {
    while (bit_count_ <= 32 && end_ - pos_ >= 4) {
        bits_ |= uint64_t{Load32(pos_)} << bit_count_;
        pos_ += 4;
        bit_count_ += 32;
    }
}

bool TAbDfInBitStream::EnsureBits(int count) {
    if (bit_count_ >= count) {
        return true;
    }
    LoadWords();
    while (bit_count_ < count) {
        // No whole word is buffered (LoadWords stops only then while bits are missing).
        if (!RefillBuffer()) {
            return false;
        }
        LoadWords();
    }
    return true;
}

uint32_t TAbDfInBitStream::ReadBit() {
    if (!EnsureBits(1)) {
        ThrowInflateError(TAbInflateCause::kNoMoreDataReadBit);
    }
    const auto bit = static_cast<uint32_t>(bits_ & 1u);
    bits_ >>= 1;
    bit_count_ -= 1;
    return bit;
}

uint32_t TAbDfInBitStream::ReadBits(int count) {
    if (count < 1 || count > 16) {
        ThrowInflateError(TAbInflateCause::kReadBitsCount);
    }
    if (!EnsureBits(count)) {
        ThrowInflateError(TAbInflateCause::kNoMoreDataReadBits);
    }
    const auto value = static_cast<uint32_t>(LowBits(bits_, static_cast<uint32_t>(count)));
    bits_ >>= count;
    bit_count_ -= count;
    return value;
}

uint32_t TAbDfInBitStream::PeekBits(int count) {
    EnsureBits(count);  // bits past the end of the input read as 0
    return static_cast<uint32_t>(LowBits(bits_, static_cast<uint32_t>(count)));
}

void TAbDfInBitStream::DiscardBits(int count) {
    if (count <= bit_count_ && count <= 32) {
        bits_ >>= count;
        bit_count_ -= count;
    } else {
        DiscardMoreBits(count);
    }
}

void TAbDfInBitStream::DiscardMoreBits(int count) {
    if (count < 1 || count > 32) {
        ThrowInflateError(TAbInflateCause::kDiscardBitsCount);
    }
    if (!EnsureBits(count)) {
        ThrowInflateError(TAbInflateCause::kNoMoreDataDiscardBits);
    }
    bits_ >>= count;
    bit_count_ -= count;
}

void TAbDfInBitStream::AlignToByte() {
    const int drop = bit_count_ % 8;
    bits_ >>= drop;
    bit_count_ -= drop;
}

void TAbDfInBitStream::ReadBuffer(void* buffer, std::size_t count) {
    // The whole bytes of the bit buffer go back in front of pos_ (there is room: the bit
    // buffer holds at most 8 bytes, all loaded after the last refill or from the 8 bytes
    // handed back before), so the copy below takes every byte from the byte buffer in order.
    const int whole = bit_count_ / 8;
    for (int i = 0; i < whole; ++i) {
        pos_[i - whole] = static_cast<uint8_t>(bits_ >> (8 * i));
    }
    pos_ -= whole;
    bits_ = 0;
    bit_count_ = 0;
    auto* out = static_cast<uint8_t*>(buffer);
    while (count > 0) {
        if (pos_ == end_ && !RefillBuffer()) {
            ThrowInflateError(TAbInflateCause::kNoMoreDataReadBuffer);
        }
        const std::size_t n = std::min(count, static_cast<std::size_t>(end_ - pos_));
        std::memcpy(out, pos_, n);
        out += n;
        pos_ += n;
        count -= n;
    }
    word_base_ = pos_;
}

void TAbDfInBitStream::WordAlign() {
    const auto offset = static_cast<int>(((pos_ - word_base_) % 4 + 4) % 4);
    if (offset != 0) {
        if (bit_count_ >= 8 * offset) {
            pos_ -= offset;
            bit_count_ -= 8 * offset;
        } else {
            for (int i = offset; i < 4; ++i) {
                bits_ |= uint64_t{*pos_++} << bit_count_;
                bit_count_ += 8;
            }
        }
    }
    if (bit_count_ < 64) {
        bits_ &= (uint64_t{1} << bit_count_) - 1;
    }
}

void TAbDfInBitStream::ReturnUnusedBytes() {
    const int64_t unused = static_cast<int64_t>(end_ - pos_) - fake_count_ + bit_count_ / 8;
    source_.Seek(-unused, rtl::TSeekOrigin::soCurrent);
}

// --- decode tables -----------------------------------------------------------------------

namespace {

// The entry of a symbol with code length 0: what it means (literal, end of block, length or
// distance base with its extra bits, or the error of a symbol no valid stream contains).
// Adding the code length to both the length field and the total gives the table entry.
constexpr uint32_t BaseEntry(TAbDfTreeKind kind, bool deflate64, uint32_t symbol) {
    switch (kind) {
        case TAbDfTreeKind::kCodeLengths:
            return entry::Make(symbol, 0, 0, 0);
        case TAbDfTreeKind::kLiteralLength:
            if (symbol < 256) {
                return entry::Make(symbol, 0, 0, entry::kLiteral);
            }
            if (symbol == 256) {
                return entry::Make(0, 0, 0, entry::kEndOfBlock);
            }
            if (symbol < 285) {
                return entry::Make(kLengthBase[symbol - 257], 0, kLengthExtra[symbol - 257], 0);
            }
            if (symbol == 285) {
                // Deflate: the fixed length 258. Deflate64: 3 plus 16 extra bits.
                return deflate64 ? entry::Make(3, 0, kDeflate64LengthExtra, 0)
                                 : entry::Make(258, 0, 0, 0);
            }
            return entry::Error(TAbInflateCause::kLengthSymbol);
        case TAbDfTreeKind::kDistance:
            if (symbol < 30 || (deflate64 && symbol < 32)) {
                return entry::Make(kDistanceBase[symbol], 0, kDistanceExtra[symbol], 0);
            }
            return entry::Error(deflate64 ? TAbInflateCause::kDistance64Symbol
                                          : TAbInflateCause::kDistanceSymbol);
    }
    return entry::Error(TAbInflateCause::kLengthSymbol);
}

static_assert(BaseEntry(TAbDfTreeKind::kLiteralLength, false, 285) == entry::Make(258, 0, 0, 0) &&
              BaseEntry(TAbDfTreeKind::kLiteralLength, true, 285) == entry::Make(3, 0, 16, 0));

// Per tree kind, and for Deflate and Deflate64: one entry per symbol of the largest alphabet.
// Filled at program start (before the fixed trees below, which are built from them, and
// before any thread can decode) rather than stored in the program: 2.6 KiB less to ship.
struct TSymbolBases {
    uint32_t code_length[19];
    uint32_t literal[2][288];
    uint32_t distance[2][32];

    TSymbolBases() {
        for (uint32_t s = 0; s < 19; ++s) {
            code_length[s] = BaseEntry(TAbDfTreeKind::kCodeLengths, false, s);
        }
        for (int i = 0; i < 2; ++i) {
            for (uint32_t s = 0; s < 288; ++s) {
                literal[i][s] = BaseEntry(TAbDfTreeKind::kLiteralLength, i != 0, s);
            }
            for (uint32_t s = 0; s < 32; ++s) {
                distance[i][s] = BaseEntry(TAbDfTreeKind::kDistance, i != 0, s);
            }
        }
    }
};

const TSymbolBases kSymbolBases;

const uint32_t* SymbolBase(TAbDfTreeKind kind, bool deflate64) {
    const int i = deflate64 ? 1 : 0;
    switch (kind) {
        case TAbDfTreeKind::kCodeLengths:
            return kSymbolBases.code_length;
        case TAbDfTreeKind::kLiteralLength:
            return kSymbolBases.literal[i];
        case TAbDfTreeKind::kDistance:
            break;
    }
    return kSymbolBases.distance[i];
}

}  // namespace

TAbDfDecodeHuffmanTree::TAbDfDecodeHuffmanTree(int alphabet_size, int def_max_code_len,
                                               TAbDfTreeKind kind, bool deflate64, uint32_t* table)
    : alphabet_size_(alphabet_size),
      def_max_code_len_(def_max_code_len),
      main_bits_(kind == TAbDfTreeKind::kCodeLengths     ? kCodeLengthMainBits
                 : kind == TAbDfTreeKind::kLiteralLength ? kLiteralMainBits
                                                         : kDistanceMainBits),
      main_mask_((1u << main_bits_) - 1),
      kind_(kind),
      deflate64_(deflate64),
      symbol_base_(SymbolBase(kind, deflate64)),
      table_(table) {}

uint32_t TAbDfDecodeHuffmanTree::SymbolEntry(int symbol, int code_length) const {
    // Error entries carry no code length: their length field holds the cause.
    const uint32_t base = symbol_base_[symbol];
    return (base & entry::kError) != 0
               ? base
               : base + static_cast<uint32_t>(code_length) * ((1u << entry::kLengthShift) + 1);
}

// Codes that no symbol fills (incomplete code sets, only in corrupt data) decode as the
// check that a garbage entry of the classic single table would most likely trip: a symbol
// beyond the alphabet.
uint32_t TAbDfDecodeHuffmanTree::HoleEntry() const {
    switch (kind_) {
        case TAbDfTreeKind::kCodeLengths:
            return entry::Error(TAbInflateCause::kCodeLengthSymbol);
        case TAbDfTreeKind::kLiteralLength:
            return entry::Error(TAbInflateCause::kLengthSymbol);
        case TAbDfTreeKind::kDistance:
            break;
    }
    return entry::Error(deflate64_ ? TAbInflateCause::kDistance64Symbol
                                   : TAbInflateCause::kDistanceSymbol);
}

void TAbDfDecodeHuffmanTree::Build(const uint8_t* code_lengths, int start_index, int count) {
    const uint8_t* lengths = code_lengths + start_index;
    // Counted in four interleaved tallies: neighbouring symbols often share a length, and one
    // tally would make each increment wait for the previous store of the same counter.
    std::array<std::array<int, 16>, 4> tally{};
    int at_symbol = 0;
    for (; at_symbol + 4 <= count; at_symbol += 4) {
        ++tally[0][lengths[at_symbol]];
        ++tally[1][lengths[at_symbol + 1]];
        ++tally[2][lengths[at_symbol + 2]];
        ++tally[3][lengths[at_symbol + 3]];
    }
    for (; at_symbol < count; ++at_symbol) {
        ++tally[0][lengths[at_symbol]];
    }
    std::array<int, 16> counts{};
    for (int len = 1; len < 16; ++len) {
        counts[len] = tally[0][len] + tally[1][len] + tally[2][len] + tally[3][len];
    }
    max_code_len_ = 0;
    for (int len = 15; len > 0; --len) {
        if (counts[len] != 0) {
            max_code_len_ = len;
            break;
        }
    }

    // The first code of each length (RFC 1951 section 3.2.2, step 2), whether the lengths
    // claim more code space than there is, and where each length starts in canonical order
    // (by length, then by symbol).
    std::array<uint32_t, 16> next_code{};
    std::array<int, 17> first_index{};
    uint32_t code = 0;
    int64_t space_left = 1;
    bool over_subscribed = false;
    for (int len = 1; len <= def_max_code_len_; ++len) {
        code = (code + static_cast<uint32_t>(counts[len - 1])) << 1;
        next_code[len] = code;
        space_left = 2 * space_left - counts[len];
        over_subscribed = over_subscribed || space_left < 0;
        first_index[len + 1] = first_index[len] + counts[len];
    }

    const uint32_t hole = HoleEntry();
    const std::size_t main_size = std::size_t{1} << main_bits_;
    const int m = max_code_len_;
    if (!over_subscribed) {
        // A prefix code: every slot belongs to at most one symbol. The symbols in canonical
        // order, then the main table one length at a time: the codes of length L take their
        // slot among the first 2^L, which are then doubled into the next 2^L, so a code
        // fills every slot whose low L bits are its reversed code. Codes longer than the
        // main index continue in a subtable of 2^(m - main bits) entries per prefix.
        std::array<uint16_t, kCodeLengthCount> sorted;
        std::array<int, 17> at = first_index;
        for (int s = 0; s < count; ++s) {
            if (lengths[s] != 0) {
                sorted[static_cast<std::size_t>(at[lengths[s]]++)] = static_cast<uint16_t>(s);
            }
        }
        table_[0] = table_[1] = hole;
        const int short_max = std::min(m, main_bits_);
        for (int len = 1; len <= short_max; ++len) {
            if (len > 1) {
                std::memcpy(table_ + (std::size_t{1} << (len - 1)), table_,
                            (std::size_t{1} << (len - 1)) * sizeof *table_);
            }
            for (int i = first_index[len]; i < first_index[len + 1]; ++i) {
                const int s = sorted[static_cast<std::size_t>(i)];
                table_[ReverseBits(next_code[len]++, len)] = SymbolEntry(s, len);
            }
        }
        for (std::size_t size = std::size_t{1} << std::max(short_max, 1); size < main_size;
             size *= 2) {
            std::memcpy(table_ + size, table_, size * sizeof *table_);
        }
        if (m > main_bits_) {
            const int sub_bits = m - main_bits_;
            const std::size_t sub_size = std::size_t{1} << sub_bits;
            std::size_t next_free = main_size;
            for (int len = main_bits_ + 1; len <= m; ++len) {
                for (int i = first_index[len]; i < first_index[len + 1]; ++i) {
                    const int s = sorted[static_cast<std::size_t>(i)];
                    const uint32_t e = SymbolEntry(s, len);
                    const uint32_t reversed = ReverseBits(next_code[len]++, len);
                    const std::size_t prefix = reversed & main_mask_;
                    if ((table_[prefix] & entry::kSubtable) == 0) {
                        table_[prefix] =
                            entry::Make(static_cast<uint32_t>(next_free), 0,
                                        static_cast<uint32_t>(sub_bits), entry::kSubtable);
                        if (space_left != 0) {
                            std::fill(table_ + next_free, table_ + next_free + sub_size, hole);
                        }
                        next_free += sub_size;
                    }
                    uint32_t* sub = table_ + entry::Value(table_[prefix]);
                    for (std::size_t j = reversed >> main_bits_; j < sub_size;
                         j += std::size_t{1} << (len - main_bits_)) {
                        sub[j] = e;
                    }
                }
            }
        }
        return;
    }

    if (m <= main_bits_) {
        // Over-subscribed (corrupt data) within the main index: one level, filled in symbol
        // order, so that a later symbol overwrites an earlier one exactly where a single
        // table would.
        std::fill(table_, table_ + main_size, hole);
        for (int s = 0; s < count; ++s) {
            const int len = lengths[s];
            if (len == 0) {
                continue;
            }
            const uint32_t e = SymbolEntry(s, len);
            for (std::size_t i = ReverseBits(next_code[len]++, len); i < main_size;
                 i += std::size_t{1} << len) {
                table_[i] = e;
            }
        }
        return;
    }

    const int sub_bits = m - main_bits_;
    const std::size_t sub_size = std::size_t{1} << sub_bits;
    // Over-subscribed (corrupt data): reproduce the single table of 2^m slots, filled in
    // symbol order with overwriting, as a subtable for every main slot. A symbol whose code
    // (length and bits) recurs later is overwritten everywhere, so only the last symbol of
    // each code is written: at most 2^m slots per length.
    std::array<uint32_t, kCodeLengthCount> reversed{};
    for (int s = 0; s < count; ++s) {
        if (lengths[s] != 0) {
            reversed[s] = ReverseBits(next_code[lengths[s]]++, lengths[s]);
        }
    }
    std::array<uint64_t, 1024> seen{};  // one bit per (length, code): 2^len - 2 + code
    std::array<bool, kCodeLengthCount> keep{};
    for (int s = count - 1; s >= 0; --s) {
        const int len = lengths[s];
        if (len == 0) {
            continue;
        }
        const std::size_t bit = (std::size_t{1} << len) - 2 + reversed[s];
        if ((seen[bit / 64] & (uint64_t{1} << (bit % 64))) == 0) {
            seen[bit / 64] |= uint64_t{1} << (bit % 64);
            keep[s] = true;
        }
    }
    for (std::size_t i = 0; i < main_size; ++i) {
        table_[i] = entry::Make(static_cast<uint32_t>(main_size + i * sub_size), 0,
                                static_cast<uint32_t>(sub_bits), entry::kSubtable);
    }
    std::fill(table_ + main_size, table_ + main_size + (main_size << sub_bits), hole);
    const std::size_t flat_size = std::size_t{1} << m;
    for (int s = 0; s < count; ++s) {
        if (!keep[s]) {
            continue;
        }
        const int len = lengths[s];
        const uint32_t e = SymbolEntry(s, len);
        for (std::size_t f = reversed[s]; f < flat_size; f += std::size_t{1} << len) {
            table_[main_size + (f & main_mask_) * sub_size + (f >> main_bits_)] = e;
        }
    }
}

namespace {

// The fixed trees of RFC 1951 section 3.2.6, built once at program start, for Deflate and
// Deflate64 (their entries for length symbol 285 and distance symbols 30 and 31 differ).
struct TFixedTrees {
    std::array<uint32_t, std::size_t{1} << TAbDfDecodeHuffmanTree::kLiteralMainBits> literal[2];
    std::array<uint32_t, std::size_t{1} << TAbDfDecodeHuffmanTree::kDistanceMainBits> distance[2];
    TAbDfDecodeHuffmanTree literal_tree[2] = {
        {288, 15, TAbDfTreeKind::kLiteralLength, false, literal[0].data()},
        {288, 15, TAbDfTreeKind::kLiteralLength, true, literal[1].data()}};
    TAbDfDecodeHuffmanTree distance_tree[2] = {
        {32, 15, TAbDfTreeKind::kDistance, false, distance[0].data()},
        {32, 15, TAbDfTreeKind::kDistance, true, distance[1].data()}};

    TFixedTrees() {
        std::array<uint8_t, 288> lengths{};
        std::fill(lengths.begin(), lengths.begin() + 144, 8);
        std::fill(lengths.begin() + 144, lengths.begin() + 256, 9);
        std::fill(lengths.begin() + 256, lengths.begin() + 280, 7);
        std::fill(lengths.begin() + 280, lengths.end(), 8);
        std::array<uint8_t, 32> distance_lengths{};
        distance_lengths.fill(5);
        for (int i = 0; i < 2; ++i) {
            literal_tree[i].Build(lengths.data(), 0, 288);
            distance_tree[i].Build(distance_lengths.data(), 0, 32);
        }
    }
};

const TFixedTrees kFixedTrees;

}  // namespace

// --- output window -----------------------------------------------------------------------

TAbDfOutputWindow::TAbDfOutputWindow(rtl::TStream& dest, bool deflate64, TAbDfChecksum checksum)
    : TAbDfOutputWindow(dest, deflate64, checksum, nullptr, StorageBytes(deflate64)) {}

TAbDfOutputWindow::TAbDfOutputWindow(rtl::TStream& dest, bool deflate64, TAbDfChecksum checksum,
                                     uint8_t* storage, std::size_t storage_bytes)
    : max_match_(deflate64 ? 65538 : 258),
      dest_(&dest),
      threshold_(deflate64 ? 98304 : 65536),
      checksum_(checksum == TAbDfChecksum::kCrc32) {
    static_assert(StorageBytes(false) == 65536 + 258 + kRoomBytes + kSlackBytes &&
                  StorageBytes(true) == 98304 + 65538 + kRoomBytes + kSlackBytes);
    if (storage == nullptr) {
        owned_ = std::make_unique_for_overwrite<uint8_t[]>(storage_bytes);
        storage = owned_.get();
    }
    begin_ = write_ = unwritten_ = storage;
    slide_at_ = unwritten_ + threshold_;
    limit_ = begin_ + storage_bytes - kSlackBytes;
}

TAbDfOutputWindow::TAbDfOutputWindow(uint8_t* out, std::size_t out_bytes, bool deflate64,
                                     TAbDfChecksum checksum)
    : max_match_(deflate64 ? 65538 : 258),
      dest_(nullptr),
      threshold_(kSlideBytes),
      checksum_(checksum == TAbDfChecksum::kCrc32) {
    begin_ = write_ = unwritten_ = out;
    end_ = limit_ = out + out_bytes;
    // The fast loop copies up to the longest length from below slide_at_ and stores up to
    // the slack beyond the copy: no slide_at_ above fast_end_ lets it pass the end.
    const std::size_t fast_room = max_match_ + kSlackBytes;
    fast_end_ = out_bytes > fast_room ? end_ - fast_room : out;
    slide_at_ = std::min(out + kSlideBytes, fast_end_);
}

void TAbDfOutputWindow::Emit(const uint8_t* data, std::size_t count) {
    if (checksum_) {
        Crc32Update(crc_, data, count);
    }
    if (dest_ == nullptr) {
        return;
    }
    dest_failed_ = true;  // stays set when the write raises
    dest_->WriteBuffer(data, count);
    dest_failed_ = false;
}

void TAbDfOutputWindow::SlideDirect() {
    while (write_ - unwritten_ >= static_cast<std::ptrdiff_t>(kSlideBytes)) {
        Emit(unwritten_, kSlideBytes);
        unwritten_ += kSlideBytes;
    }
    slide_at_ = std::min(unwritten_ + kSlideBytes, fast_end_);
}

void TAbDfOutputWindow::CheckRoom(std::size_t length) const {
    if (length > static_cast<std::size_t>(end_ - write_)) {
        ThrowInflateError(TAbInflateCause::kOutputFull);
    }
}

void TAbDfOutputWindow::Slide(std::size_t pending) {
    if (dest_ == nullptr) {
        SlideDirect();
        return;
    }
    Emit(unwritten_, kSlideBytes);
    unwritten_ += kSlideBytes;
    slide_at_ += kSlideBytes;
    if (slide_at_ + max_match_ > limit_) {
        Compact(pending);
    }
}

// Moves the unwritten bytes (and `pending` bytes past them) to the front. They hold the
// whole history: after a slide at least threshold - 32 KiB >= the longest distance remain.
void TAbDfOutputWindow::Compact(std::size_t pending) {
    const auto keep = static_cast<std::size_t>(write_ - unwritten_) + pending;
    const std::ptrdiff_t shift = unwritten_ - begin_;
    std::memmove(begin_, unwritten_, keep);
    unwritten_ = begin_;
    write_ -= shift;
    slide_at_ -= shift;
}

void TAbDfOutputWindow::AddLiteral(uint8_t value) {
    if (dest_ == nullptr) {
        CheckRoom(1);
    } else {
        MakeRoom(1);
    }
    *write_++ = value;
    if (write_ >= slide_at_) {
        Slide();
    }
}

void TAbDfOutputWindow::AddLenDist(int length, int distance) {
    if (distance > write_ - begin_) {
        ThrowInflateError(TAbInflateCause::kDistanceTooFar);
    }
    const auto n = static_cast<std::size_t>(length);
    if (dest_ == nullptr) {
        CheckRoom(n);
        if (n + kSlackBytes > static_cast<std::size_t>(end_ - write_)) {
            // The last bytes of a direct window: no stores beyond the copy.
            for (std::size_t i = 0; i < n; ++i) {
                write_[i] = write_[static_cast<std::ptrdiff_t>(i) - distance];
            }
            write_ += length;
            if (write_ >= slide_at_) {
                Slide();
            }
            return;
        }
    } else {
        MakeRoom(n);
    }
    CopyMatch(write_, static_cast<std::size_t>(distance), n);
    write_ += length;
    if (write_ >= slide_at_) {
        Slide();
    }
}

void TAbDfOutputWindow::AddBuffer(const uint8_t* data, std::size_t count) {
    while (count > 0) {
        const std::size_t piece = std::min<std::size_t>(count, 16384);
        std::memcpy(ReserveBuffer(piece), data, piece);
        CommitBuffer(piece);
        data += piece;
        count -= piece;
    }
}

uint8_t* TAbDfOutputWindow::ReserveBuffer(std::size_t count) {
    if (dest_ == nullptr) {
        CheckRoom(count);
        return write_;
    }
    if (write_ + count > limit_ && unwritten_ != begin_) {
        // Fits after the move: the unwritten bytes are fewer than threshold + longest copy,
        // and the buffer has kRoomBytes (> 16 KiB) beyond that.
        Compact(0);
    }
    return write_;
}

// The copy of the classic design: slide first when the write pointer is at the threshold,
// then add as much as fits below it, until everything is in.
void TAbDfOutputWindow::CommitBuffer(std::size_t count) {
    if (dest_ == nullptr) {
        write_ += count;
        if (write_ >= slide_at_) {
            Slide();
        }
        return;
    }
    while (count > 0) {
        if (write_ >= slide_at_) {
            Slide(count);
            continue;
        }
        const std::size_t n = std::min(count, static_cast<std::size_t>(slide_at_ - write_));
        write_ += n;
        count -= n;
    }
}

void TAbDfOutputWindow::WriteOut() {
    const auto n = static_cast<std::size_t>(write_ - unwritten_);
    if (n == 0) {
        return;
    }
    Emit(unwritten_, n);
    unwritten_ = write_;
    slide_at_ =
        dest_ == nullptr ? std::min(unwritten_ + threshold_, fast_end_) : unwritten_ + threshold_;
}

uint32_t TAbDfOutputWindow::Checksum() {
    WriteOut();
    return checksum_ ? ~crc_ : 0;
}

// --- block routines ----------------------------------------------------------------------

namespace {

// The fast loop. Returns true at the end of the block, false when the careful path must take
// over (input margin used up, or the window near its flush threshold).
// Invariants while it runs, checked once per pass:
// - at least kFastInputMargin bytes are buffered at the top of each pass, so 8-byte loads
//   never pass the buffered bytes and no refill of the byte buffer is due;
// - the write pointer is more than kLiteralBatchBytes below the flush threshold at the top
//   of each pass, so the literals of one pass cannot reach it, and a copy of the longest
//   length fits below threshold + longest copy, with the slack for the 8-byte stores.
// A slide falls due when a literal or copy brings the write pointer to the threshold and is
// made at once, as in the classic order (a literal is added, the window slides, then its
// code is discarded): the loop slides after the copy that reaches the threshold and leaves
// the literal that does to the careful path. If the destination fails during a slide, the
// bits consumed and the bytes in the window are the classic ones.
// Bit buffer: `bitbuf` holds `count` valid bits, count being the low byte of `count` (whole
// entries are subtracted from it, which leaves garbage above). A refill ORs the next 8 input
// bytes in above the valid bits and advances `in` by the whole bytes that fit, so afterwards
// all 64 bits are input bits; each consume shifts zeros in at the top. So after consuming k
// bits since the last refill, 64 - k bits are known, whatever the count says: the next entry
// can be looked up before the refill that follows a copy, off the copy's critical path.
// The instructions the loop may use: those of every x86-64 (or other target), or also BMI2.
enum class TFastIsa : uint8_t { kBase, kBmi2 };

// `deflate64` is a constant where the BMI2 copies inline the body, a run-time flag in the one
// plain copy (the only one of the 32-bit build: one loop less to ship, for one predictable
// branch per copy).
template <TFastIsa kIsa>
[[gnu::always_inline]] inline bool DecodeFastBody(TAbDfInBitStream& bits, TAbDfOutputWindow& window,
                                                  const uint32_t* const lit,
                                                  const uint32_t* const dist,
                                                  const bool deflate64) {
    constexpr int kLitBits = TAbDfDecodeHuffmanTree::kLiteralMainBits;
    constexpr int kDistBits = TAbDfDecodeHuffmanTree::kDistanceMainBits;
    constexpr uint64_t kLitMask = (uint64_t{1} << kLitBits) - 1;
    constexpr uint64_t kDistMask = (uint64_t{1} << kDistBits) - 1;
    // After a refill: four main-table literal entries take at most 44 bits and leave more
    // than the main index for the next lookup. A length code with its extra bits takes at
    // most 20 bits (Deflate), a distance code with its extra bits at most 28, and the next
    // lookup needs the main index: one refill covers all three. Deflate64's lengths take up
    // to 31 bits, so a second refill comes before the distance unless enough bits are left.
    constexpr uint32_t kDistanceAndLookupBits = 15 + kDistanceExtraPeek + kLitBits;
    static_assert(4 * kLitBits + kLitBits <= 64 && 20 + 28 + kLitBits <= 64);
    static_assert(kDistanceAndLookupBits <= 56 && 15 + kDeflate64LengthExtra <= 56);

    if (bits.end_ - bits.pos_ < kFastInputMargin ||
        window.slide_at_ - window.write_ <= kLiteralBatchBytes) {
        return false;
    }
    const uint8_t* in = bits.pos_;
    const uint8_t* const in_limit = bits.end_ - kFastInputMargin;
    uint64_t bitbuf = bits.bits_;
    auto count = static_cast<uint32_t>(bits.bit_count_);
    uint8_t* out = window.write_;
    const uint8_t* const out_begin = window.begin_;
    uint8_t* slide_at = window.slide_at_;
    uint8_t* out_limit = slide_at - kLiteralBatchBytes;

    const auto save = [&]() __attribute__((always_inline)) {
        bits.pos_ = const_cast<uint8_t*>(in);
        bits.bits_ = bitbuf;
        bits.bit_count_ = static_cast<int>(count & 0xFF);
        window.write_ = out;
    };
    const auto refill = [&]() __attribute__((always_inline)) {
        bitbuf |= Load64(in) << (count & 63);
        in += 7 - ((count >> 3) & 7);
        count |= 56;
    };
    const auto consume = [&](uint32_t e) __attribute__((always_inline)) {
        bitbuf >>= e & 63;  // the total; x86 shifts take the count modulo 64 anyway
        count -= e;
    };
    // The length or distance of entry `e` whose bits were `saved`: its base plus the extra
    // bits that follow its code, the bits of `saved` below the total.
    const auto value_of = [](uint32_t e, uint64_t saved) __attribute__((always_inline)) {
        uint64_t low;
        if constexpr (kIsa == TFastIsa::kBmi2) {
            // BZHI clears the bits from the index in the low byte of its count operand (the
            // total) upwards, in one instruction. GCC leaves the mask as shift, NOT and AND
            // here (with a register held for the constant): about 3% slower on bench/run-inflate.
            __asm__("bzhi %q2, %1, %0" : "=r"(low) : "r"(saved), "r"(uint64_t{e}));
        } else {
            low = saved & ((uint64_t{1} << static_cast<uint8_t>(e)) - 1);
        }
        // The shift takes bits 8-13 of the entry: the code length, and the subtable and error
        // bits, which are 0 in a length or distance entry (an error entry has low = 0 anyway).
        // x86 shifts use the count modulo 64, so no mask is needed beyond that.
        static_assert(((0x3Fu << entry::kLengthShift) & ~(0xFu << entry::kLengthShift)) ==
                          (entry::kSubtable | entry::kError),
                      "bits 8-13: the code length, then only the subtable and error bits");
        return static_cast<std::size_t>(entry::Value(e) +
                                        (low >> ((e >> entry::kLengthShift) & 63)));
    };
    const auto put_literal = [&](uint32_t e) __attribute__((always_inline)) {
        *out++ = static_cast<uint8_t>(entry::Value(e));
    };

    bool end_of_block = false;
    // The careful operations leave zeros above the valid bits: this refill makes all 64
    // bits input bits (with 64 valid bits there is nothing to add).
    if ((count & 0xFF) < 64) {
        refill();
    }
    uint32_t e = lit[bitbuf & kLitMask];
    for (;;) {
        // Top of a pass: all 64 bits known, at least 56 valid; e is the main-table entry of
        // the next code.
        if ((e & entry::kLiteral) != 0) {
            consume(e);
            put_literal(e);
            e = lit[bitbuf & kLitMask];
            if ((e & entry::kLiteral) != 0) {
                consume(e);
                put_literal(e);
                e = lit[bitbuf & kLitMask];
                if ((e & entry::kLiteral) != 0) {
                    consume(e);
                    put_literal(e);
                    e = lit[bitbuf & kLitMask];
                    if ((e & entry::kLiteral) != 0) {
                        consume(e);
                        put_literal(e);
                        e = lit[bitbuf & kLitMask];
                        if (out >= out_limit || in >= in_limit) [[unlikely]] {
                            break;
                        }
                        refill();
                        continue;
                    }
                }
            }
            // Room for the length and distance; e stays valid (its bits are unchanged).
            refill();
        }
        if ((e & (entry::kSubtable | entry::kEndOfBlock | entry::kError)) != 0) [[unlikely]] {
            if ((e & entry::kSubtable) != 0) {
                e = lit[entry::Value(e) + LowBits(bitbuf >> kLitBits, entry::Total(e))];
                if ((e & entry::kLiteral) != 0) {
                    consume(e);
                    put_literal(e);
                    e = lit[bitbuf & kLitMask];
                    if (out >= out_limit || in >= in_limit) [[unlikely]] {
                        break;
                    }
                    refill();
                    continue;
                }
            }
            if ((e & entry::kError) != 0) {
                save();
                ThrowInflateError(entry::Cause(e));
            }
            if ((e & entry::kEndOfBlock) != 0) {
                consume(e);
                end_of_block = true;
                break;
            }
        }
        uint64_t saved = bitbuf;
        consume(e);
        const std::size_t length = value_of(e, saved);
        if (deflate64 && (count & 0xFF) < kDistanceAndLookupBits) {
            refill();
        }
        uint32_t d = dist[bitbuf & kDistMask];
        if ((d & entry::kSubtable) != 0) [[unlikely]] {
            d = dist[entry::Value(d) + LowBits(bitbuf >> kDistBits, entry::Total(d))];
        }
        saved = bitbuf;
        consume(d);
        const std::size_t distance = value_of(d, saved);
        // An error entry decodes as distance 0, caught with the distances that reach before
        // the output.
        if (distance - 1 >= static_cast<std::size_t>(out - out_begin)) [[unlikely]] {
            save();  // an error entry consumes no bits: the classic check comes first
            ThrowInflateError((d & entry::kError) != 0 ? entry::Cause(d)
                                                       : TAbInflateCause::kDistanceTooFar);
        }
        // The next entry is looked up before the copy, whose end is hard to predict, and
        // before the refill.
        e = lit[bitbuf & kLitMask];
        refill();
        CopyMatch(out, distance, length);
        out += length;
        if (out >= out_limit) [[unlikely]] {
            if (out >= slide_at) {
                save();
                window.Slide();
                out = window.write_;
                slide_at = window.slide_at_;
                out_limit = slide_at - kLiteralBatchBytes;
            }
            if (out >= out_limit) {
                break;
            }
        }
        if (in >= in_limit) [[unlikely]] {
            break;
        }
    }
    save();
    bits.WordAlign();
    return end_of_block;
}

[[gnu::noinline]] bool DecodeFastPlain(TAbDfInBitStream& bits, TAbDfOutputWindow& window,
                                       const uint32_t* lit, const uint32_t* dist, bool deflate64) {
    return DecodeFastBody<TFastIsa::kBase>(bits, window, lit, dist, deflate64);
}

#if defined(__GNUC__) && defined(__x86_64__)
// The same loop compiled for processors with BMI2, whose shifts take any register as the
// count and whose BZHI keeps the low bits in one step; chosen at run time.
template <bool kDeflate64>
[[gnu::noinline]] __attribute__((target("bmi2"))) bool DecodeFastBmi2(TAbDfInBitStream& bits,
                                                                      TAbDfOutputWindow& window,
                                                                      const uint32_t* lit,
                                                                      const uint32_t* dist) {
    return DecodeFastBody<TFastIsa::kBmi2>(bits, window, lit, dist, kDeflate64);
}

bool HasBmi2() {
    static const bool has = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("bmi2") != 0;
    }();
    return has;
}
#endif

bool DecodeFast(TAbDfInBitStream& bits, TAbDfOutputWindow& window,
                const TAbDfDecodeHuffmanTree& literal_tree,
                const TAbDfDecodeHuffmanTree& distance_tree, bool deflate64) {
    const uint32_t* const lit = literal_tree.Table();
    const uint32_t* const dist = distance_tree.Table();
#if defined(__GNUC__) && defined(__x86_64__)
    if (HasBmi2()) {
        return deflate64 ? DecodeFastBmi2<true>(bits, window, lit, dist)
                         : DecodeFastBmi2<false>(bits, window, lit, dist);
    }
#endif
    return DecodeFastPlain(bits, window, lit, dist, deflate64);
}

// One symbol through the careful operations, in the classic order: a literal is added
// before its code is discarded; a length's code and extra bits are discarded before the
// distance is read; the copy follows the distance's discard. True at the end of the block.
bool DecodeSymbol(TAbDfInBitStream& bits, TAbDfOutputWindow& window,
                  const TAbDfDecodeHuffmanTree& literal_tree,
                  const TAbDfDecodeHuffmanTree& distance_tree, int literal_peek,
                  int distance_peek) {
    const uint32_t peek = bits.PeekBits(literal_peek);
    const uint32_t e = literal_tree.Lookup(peek);
    if ((e & entry::kLiteral) != 0) {
        window.AddLiteral(static_cast<uint8_t>(entry::Value(e)));
        bits.DiscardBits(static_cast<int>(entry::CodeLength(e)));
        return false;
    }
    if ((e & entry::kEndOfBlock) != 0) {
        bits.DiscardBits(static_cast<int>(entry::CodeLength(e)));
        return true;
    }
    if ((e & entry::kError) != 0) {
        ThrowInflateError(entry::Cause(e));
    }
    const uint32_t total = entry::Total(e);
    const auto length =
        static_cast<int>(entry::Value(e) + (LowBits(peek, total) >> entry::CodeLength(e)));
    bits.DiscardBits(static_cast<int>(total));

    const uint32_t dpeek = bits.PeekBits(distance_peek);
    const uint32_t d = distance_tree.Lookup(dpeek);
    if ((d & entry::kError) != 0) {
        ThrowInflateError(entry::Cause(d));
    }
    const uint32_t dtotal = entry::Total(d);
    const auto distance =
        static_cast<int>(entry::Value(d) + (LowBits(dpeek, dtotal) >> entry::CodeLength(d)));
    bits.DiscardBits(static_cast<int>(dtotal));
    window.AddLenDist(length, distance);
    return false;
}

}  // namespace

void DecodeData(TAbDfInBitStream& bits, TAbDfOutputWindow& window,
                const TAbDfDecodeHuffmanTree& literal_tree,
                const TAbDfDecodeHuffmanTree& distance_tree, bool deflate64) {
    // The classic peeks: a code with the most extra bits a length (5, or 16 in Deflate64)
    // or a distance (14) can have. Their sizes decide when a refill is due.
    const int literal_peek = literal_tree.MaxCodeLen() + (deflate64 ? kDeflate64LengthExtra : 5);
    const int distance_peek = distance_tree.MaxCodeLen() + kDistanceExtraPeek;
    for (;;) {
        if (DecodeFast(bits, window, literal_tree, distance_tree, deflate64)) {
            return;
        }
        if (DecodeSymbol(bits, window, literal_tree, distance_tree, literal_peek, distance_peek)) {
            return;
        }
    }
}

namespace {

// The bit buffer of a loop that keeps it in locals.
struct TLocalBits {
    uint64_t bits;
    int count;
};

// The slow halves of PeekBits (load words until `n` bits are there, or the input ends) and
// DiscardBits (EAbInternalInflateError when fewer than `n` bits are left) on local bits.
[[gnu::noinline]] TLocalBits LocalEnsure(TAbDfInBitStream& bits, TLocalBits local, int n) {
    bits.bits_ = local.bits;
    bits.bit_count_ = local.count;
    bits.EnsureBits(n);  // bits past the end of the input read as 0
    return {bits.bits_, bits.bit_count_};
}

[[gnu::noinline]] TLocalBits LocalDiscardMore(TAbDfInBitStream& bits, TLocalBits local, int n) {
    bits.bits_ = local.bits;
    bits.bit_count_ = local.count;
    bits.DiscardMoreBits(n);
    return {bits.bits_, bits.bit_count_};
}

[[noreturn, gnu::noinline]] void LocalFail(TAbDfInBitStream& bits, TLocalBits local,
                                           TAbInflateCause cause) {
    bits.bits_ = local.bits;
    bits.bit_count_ = local.count;
    ThrowInflateError(cause);
}

}  // namespace

// The bit buffer is kept in locals (PeekBits and DiscardBits on them) and handed back to
// `bits` for its word loads and before every failure, so that the source ends where the
// careful operations leave it.
void ReadLitDistCodeLengths(TAbDfInBitStream& bits, const TAbDfDecodeHuffmanTree& tree,
                            uint8_t* lengths, int count) {
    std::fill(lengths, lengths + kCodeLengthCount, uint8_t{0});
    const int max_len = tree.MaxCodeLen();
    const int peek_bits = max_len + 7;  // a code and the longest repeat field
    // Codes of at most 7 bits: the main table of kCodeLengthMainBits decodes them all.
    static_assert(TAbDfDecodeHuffmanTree::kCodeLengthMainBits == 7);
    const uint32_t* const table = tree.Table();
    TLocalBits local{bits.bits_, bits.bit_count_};
    int i = 0;
    while (i < count) {
        if (local.count < peek_bits) {
            local = LocalEnsure(bits, local, peek_bits);
        }
        // Above the count the bit buffer holds zeros (the careful operations' invariant).
        const auto peek = static_cast<uint32_t>(local.bits) & ((1u << peek_bits) - 1);
        const uint32_t e = table[peek & 0x7F];
        const auto len = static_cast<int>(entry::CodeLength(e));
        if ((e & entry::kError) != 0) [[unlikely]] {
            LocalFail(bits, local, entry::Cause(e));
        }
        if (len == 0 || len > max_len) [[unlikely]] {
            LocalFail(bits, local, TAbInflateCause::kCodeLengthOutOfRange);
        }
        const uint32_t symbol = entry::Value(e);
        int used = len;
        if (symbol < 16) {
            lengths[i++] = static_cast<uint8_t>(symbol);
        } else {
            // 16: copy the previous length 3-6 times; 17: 3-10 zeros; 18: 11-138 zeros.
            const int field_bits = symbol == 16 ? 2 : symbol == 17 ? 3 : 7;
            const int base = symbol == 18 ? 11 : 3;
            const int repeat = base + static_cast<int>((peek >> len) & ((1u << field_bits) - 1));
            if (symbol == 16 && i == 0) [[unlikely]] {
                LocalFail(bits, local, TAbInflateCause::kRepeatWithoutLength);
            }
            if (i + repeat > count) [[unlikely]] {
                LocalFail(bits, local, TAbInflateCause::kRepeatPastEnd);
            }
            if (symbol == 16) {
                std::fill(lengths + i, lengths + i + repeat, lengths[i - 1]);
            }
            i += repeat;
            used += field_bits;
        }
        if (used <= local.count) [[likely]] {
            local.bits >>= used;
            local.count -= used;
        } else {
            local = LocalDiscardMore(bits, local, used);
        }
    }
    bits.bits_ = local.bits;
    bits.bit_count_ = local.count;
}

void InflateStoredBlock(TAbDfInBitStream& bits, TAbDfOutputWindow& window) {
    bits.AlignToByte();
    uint8_t header[4];
    bits.ReadBuffer(header, sizeof header);
    const uint32_t len = header[0] | (uint32_t{header[1]} << 8);
    const uint32_t nlen = header[2] | (uint32_t{header[3]} << 8);
    if (nlen != (~len & 0xFFFFu)) {
        ThrowInflateError(TAbInflateCause::kStoredLengthMismatch);
    }
    // In pieces of 16 KiB, each read whole before it is added (a piece cut short adds
    // nothing), straight into the window.
    std::size_t left = len;
    while (left > 0) {
        const std::size_t piece = std::min<std::size_t>(left, 16384);
        bits.ReadBuffer(window.ReserveBuffer(piece), piece);
        window.CommitBuffer(piece);
        left -= piece;
    }
}

void InflateFixedBlock(TAbDfInBitStream& bits, TAbDfOutputWindow& window, bool deflate64) {
    const int i = deflate64 ? 1 : 0;
    DecodeData(bits, window, kFixedTrees.literal_tree[i], kFixedTrees.distance_tree[i], deflate64);
}

void InflateDynamicBlock(TAbDfInBitStream& bits, TAbDfOutputWindow& window, bool deflate64,
                         TAbDfScratch& scratch) {
    const int hlit = static_cast<int>(bits.ReadBits(5)) + 257;
    const int hdist = static_cast<int>(bits.ReadBits(5)) + 1;
    const int hclen = static_cast<int>(bits.ReadBits(4)) + 4;
    if (hlit > 286) {
        ThrowInflateError(TAbInflateCause::kTooManyLiteralCodes);
    }
    if (!deflate64 && hdist > 30) {
        ThrowInflateError(TAbInflateCause::kTooManyDistanceCodes);
    }
    std::array<uint8_t, 19> code_length_lengths{};
    for (int i = 0; i < hclen; ++i) {
        code_length_lengths[kCodeLengthOrder[i]] = static_cast<uint8_t>(bits.ReadBits(3));
    }
    TAbDfDecodeHuffmanTree code_length_tree(19, 7, TAbDfTreeKind::kCodeLengths, deflate64,
                                            scratch.code_length_table);
    code_length_tree.Build(code_length_lengths.data(), 0, 19);

    ReadLitDistCodeLengths(bits, code_length_tree, scratch.lengths, hlit + hdist);

    TAbDfDecodeHuffmanTree literal_tree(286, 15, TAbDfTreeKind::kLiteralLength, deflate64,
                                        scratch.literal_table);
    literal_tree.Build(scratch.lengths, 0, hlit);
    TAbDfDecodeHuffmanTree distance_tree(deflate64 ? 32 : 30, 15, TAbDfTreeKind::kDistance,
                                         deflate64, scratch.distance_table);
    distance_tree.Build(scratch.lengths, hlit, hdist);
    DecodeData(bits, window, literal_tree, distance_tree, deflate64);
}

// --- entry point -------------------------------------------------------------------------

TAbInflateWorkspace::TAbInflateWorkspace() noexcept = default;
TAbInflateWorkspace::~TAbInflateWorkspace() = default;
TAbInflateWorkspace::TAbInflateWorkspace(TAbInflateWorkspace&&) noexcept = default;
TAbInflateWorkspace& TAbInflateWorkspace::operator=(TAbInflateWorkspace&&) noexcept = default;

TAbInflateMemory& TAbInflateWorkspace::Memory() {
    if (memory_ == nullptr) {
        memory_ = std::make_unique_for_overwrite<TAbInflateMemory>();
    }
    return *memory_;
}

uint32_t Inflate(rtl::TStream& source, rtl::TStream& dest, const TAbDeflateHelper* settings) {
    return Inflate(source, dest, settings, nullptr);
}

namespace {

// The blocks of one stream into `window`, and the handling of every failure: what was
// decoded reaches the destination and the source moves back, as on success, except when the
// destination itself raised: it may already hold the bytes of the write that raised, so it
// is not written to again and its exception passes as it is. An error of the final
// write-out replaces the decoding error. Returns the window's checksum.
uint32_t InflateBlocks(TAbDfInBitStream& bits, TAbDfOutputWindow& window, bool deflate64,
                       TAbDfScratch& scratch) {
    uint32_t result = 0;
    try {
        bool final_block = false;
        do {
            final_block = bits.ReadBit() != 0;
            switch (bits.ReadBits(2)) {
                case 0:
                    InflateStoredBlock(bits, window);
                    break;
                case 1:
                    InflateFixedBlock(bits, window, deflate64);
                    break;
                case 2:
                    InflateDynamicBlock(bits, window, deflate64, scratch);
                    break;
                default:
                    ThrowInflateError(TAbInflateCause::kInvalidBlockType);
            }
        } while (!final_block);
        result = window.Checksum();
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        if (!window.DestinationFailed()) {
            try {
                window.WriteOut();
            } catch (...) {
                bits.ReturnUnusedBytes();
                throw;
            }
        }
        bits.ReturnUnusedBytes();
        try {
            std::rethrow_exception(error);
        } catch (const EAbInternalInflateError& internal) {
            throw EAbInflateError(internal.Message());
        }
    }
    bits.ReturnUnusedBytes();  // Checksum has written everything out
    return result;
}

TAbDfChecksum ChecksumOf(uint32_t options) {
    return (options & kAbNoChecksumOption) != 0 ? TAbDfChecksum::kNone : TAbDfChecksum::kCrc32;
}

}  // namespace

uint32_t Inflate(rtl::TStream& source, rtl::TStream& dest, const TAbDeflateHelper* settings,
                 TAbInflateWorkspace* workspace) {
    const uint32_t options = settings != nullptr ? settings->Options() : 0;
    const bool deflate64 = (options & kAbDeflate64Option) != 0;
    // One block for the call when no workspace is given.
    std::unique_ptr<TAbInflateMemory> own_memory;
    if (workspace == nullptr) {
        own_memory = std::make_unique_for_overwrite<TAbInflateMemory>();
    }
    TAbInflateMemory& memory = workspace != nullptr ? workspace->Memory() : *own_memory;
    TAbDfInBitStream bits(source, memory.input);
    TAbDfOutputWindow window(dest, deflate64, ChecksumOf(options), memory.window,
                             sizeof memory.window);
    return InflateBlocks(bits, window, deflate64, memory.scratch);
}

TAbInflatedBuffer InflateToBuffer(rtl::TStream& source, uint8_t* out, std::size_t out_bytes,
                                  const TAbDeflateHelper* settings,
                                  TAbInflateWorkspace* workspace) {
    const uint32_t options = settings != nullptr ? settings->Options() : 0;
    const bool deflate64 = (options & kAbDeflate64Option) != 0;
    std::unique_ptr<TAbInflateMemory> own_memory;
    if (workspace == nullptr) {
        own_memory = std::make_unique_for_overwrite<TAbInflateMemory>();
    }
    TAbInflateMemory& memory = workspace != nullptr ? workspace->Memory() : *own_memory;
    TAbDfInBitStream bits(source, memory.input);
    TAbDfOutputWindow window(out, out_bytes, deflate64, ChecksumOf(options));
    const uint32_t crc = InflateBlocks(bits, window, deflate64, memory.scratch);
    return {window.ProducedBytes(), crc};
}

}  // namespace zip
