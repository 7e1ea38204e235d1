// The plain Inflate model (see inflate_model.h) and the harness that runs the real decoder
// the same way. Where the classic design leaves corrupt data open (codes no symbol fills,
// distances before the output, repeat codes at the start or past the end, buffer overruns
// of a Deflate64 window that lags behind), the model follows the decoder's documented
// choices, so that the two agree on every input.
#include "inflate_model.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "rtl/exceptions.h"
#include "rtl/stream.h"
#include "zip/decode/inflate.h"
#include "zip/util/abutils.h"

namespace zip::testing {
namespace {

// Carries the cause from any depth of the model up to ModelInflate, which catches it, flushes the
// window and turns the cause into the message text.
struct ModelError {
    TAbInflateCause cause;
};
[[noreturn]] void Fail(TAbInflateCause cause) { throw ModelError{cause}; }

// Bit reader over the whole input, lowest bit first, taking 32-bit words from a 16 KB buffer. Bits
// of bits_ above left_ stay zero, which lets ReadBits and PeekBits OR new bits in without masking
// the old ones.
class ModelBits {
  public:
    explicit ModelBits(const std::vector<uint8_t>& data) : data_(data) {}

    // Moves the unread tail to the front and tops the buffer up behind it, so a word split across
    // two fills becomes contiguous. Returns false when neither old nor new bytes are left.
    bool Refill() {
        const std::size_t left = end_ - pos_;
        std::memmove(buf_.data(), buf_.data() + pos_, left);
        const std::size_t want = buf_.size() - left;
        const std::size_t got = std::min(want, data_.size() - read_);
        if (got > 0) {
            std::memcpy(buf_.data() + left, data_.data() + read_, got);
        }
        read_ += got;
        std::size_t have = left + got;
        // A short fill means the input has ended. Zeros round the tail up to a whole word so that
        // TakeWord can still load it: 5 input bytes become 8, with fake_ = 3.
        if (got < want && have % 4 != 0) {
            const std::size_t pad = 4 - have % 4;
            std::memset(buf_.data() + have, 0, pad);
            have += pad;
            fake_ = static_cast<int>(pad);
        }
        pos_ = 0;
        end_ = have;
        return have != 0;
    }
    bool HasWord() { return end_ - pos_ >= 4 || (Refill() && end_ - pos_ >= 4); }
    uint32_t TakeWord() {
        uint32_t w = 0;
        std::memcpy(&w, buf_.data() + pos_, 4);
        pos_ += 4;
        return w;
    }
    // Loads a word just when a bit is needed and none is held, so running out of input is reported
    // at the first missing bit.
    uint32_t ReadBit() {
        if (left_ == 0) {
            if (!HasWord()) {
                Fail(TAbInflateCause::kNoMoreDataReadBit);
            }
            bits_ = TakeWord();
            left_ = 32;
        }
        const uint32_t bit = bits_ & 1u;
        bits_ >>= 1;
        --left_;
        return bit;
    }
    // The callers here ask for 2 to 5 bits, which keeps the shift by `more` below 32.
    uint32_t ReadBits(int n) {
        if (left_ >= n) {
            const uint32_t v = bits_ & Mask(n);
            bits_ = n == 32 ? 0 : bits_ >> n;
            left_ -= n;
            return v;
        }
        if (!HasWord()) {
            Fail(TAbInflateCause::kNoMoreDataReadBits);
        }
        const uint32_t word = TakeWord();
        const int more = n - left_;
        // The held bits are the low part of the value. With left_ = 1 and n = 3, one old bit is
        // joined by two bits of the new word shifted up by 1, and 30 bits stay held.
        const uint32_t v = bits_ | ((word & Mask(more)) << left_);
        bits_ = word >> more;
        left_ = 32 - more;
        return v;
    }
    // Looks ahead without consuming and without failing: bits past the end of the input read as
    // zero. A short last code can therefore still be looked up with a wide peek, and DiscardBits
    // raises the error if the code's own bits are missing.
    uint32_t PeekBits(int n) {
        if (left_ >= n) {
            return bits_ & Mask(n);
        }
        if (end_ - pos_ < 4) {
            Refill();
        }
        uint32_t word = 0;
        if (end_ - pos_ >= 4) {
            std::memcpy(&word, buf_.data() + pos_, 4);
        }
        return (bits_ | (left_ == 32 ? 0 : (word & Mask(n - left_)) << left_)) & Mask(n);
    }
    // Consumes bits that were peeked. When the held bits do not suffice, the rest comes off a new
    // word: left_ = 5 and n = 12 drop 7 bits of it and leave 25.
    void DiscardBits(int n) {
        if (left_ >= n) {
            bits_ = n == 32 ? 0 : bits_ >> n;
            left_ -= n;
            return;
        }
        if (!HasWord()) {
            Fail(TAbInflateCause::kNoMoreDataDiscardBits);
        }
        const uint32_t word = TakeWord();
        const int more = n - left_;
        bits_ = more == 32 ? 0 : word >> more;
        left_ = left_ - n + 32;
    }
    // Words are loaded from byte boundaries, so left_ % 8 is what remains of the current byte.
    // After a 3-bit block header at the start of a word, left_ is 29, 5 bits go and 24 stay.
    void AlignToByte() { DiscardBits(left_ % 8); }
    // Hands out the whole bytes still held in bits_ first, then copies straight from the buffer.
    // Call AlignToByte before the first read, and ask for at least as many bytes as are held,
    // since leftovers are dropped. Stored blocks meet this: at most 3 bytes are held after
    // alignment and their header takes 4.
    void ReadBuffer(uint8_t* out, std::size_t n) {
        while (n > 0 && left_ >= 8) {
            *out++ = static_cast<uint8_t>(bits_);
            bits_ >>= 8;
            left_ -= 8;
            --n;
        }
        bits_ = 0;
        left_ = 0;
        while (n > 0) {
            if (pos_ == end_ && !Refill()) {
                Fail(TAbInflateCause::kNoMoreDataReadBuffer);
            }
            const std::size_t k = std::min(n, end_ - pos_);
            std::memcpy(out, buf_.data() + pos_, k);
            out += k;
            pos_ += k;
            n -= k;
        }
    }
    // Input bytes used so far, counting a partly used byte as used. Padding sits in end_ - pos_
    // without being in read_, so fake_ adds it back. For 5 input bytes with both words taken and
    // 24 bits unused, this is 5 - 0 + 3 - 3 = 5.
    int64_t Position() const {
        return static_cast<int64_t>(read_) - static_cast<int64_t>(end_ - pos_) + fake_ - left_ / 8;
    }

  private:
    static uint32_t Mask(int n) { return n >= 32 ? 0xFFFFFFFFu : (1u << n) - 1; }

    const std::vector<uint8_t>& data_;
    std::size_t read_ = 0;
    std::array<uint8_t, 16384> buf_{};
    std::size_t pos_ = 0;
    std::size_t end_ = 0;
    uint32_t bits_ = 0;
    int left_ = 0;
    int fake_ = 0;
};

// One slot of a decoding table: the symbol, its code length and the number of extra bits that
// follow the code.
struct Entry {
    uint32_t symbol = 0xFFFF;  // a code no symbol fills
    int length = 0;
    int extra = 0;
};

// A single flat table indexed by the next max_len input bits, so one lookup decodes any code.
struct Tree {
    int max_len = 0;
    std::vector<Entry> table;

    // Builds the table from code lengths of 0 to 15. Symbols from extra_offset on take their extra
    // bit count from extra_bits; an offset beyond `count` means extra_bits is not touched and may
    // be null.
    void Build(const uint8_t* lengths, int count, const uint8_t* extra_bits, int extra_offset) {
        std::array<int, 16> counts{};
        max_len = 0;
        for (int s = 0; s < count; ++s) {
            ++counts[lengths[s]];
            max_len = std::max<int>(max_len, lengths[s]);
        }
        // Symbols of length 0 have no code; counting them would shift the first code of each
        // length.
        counts[0] = 0;
        table.assign(std::size_t{1} << max_len, Entry{});
        std::array<uint32_t, 16> next{};
        uint32_t code = 0;
        // First code of each length, in canonical order. Lengths {2, 1, 2} give next[1] = 0 and
        // next[2] = (0 + 1) << 1 = 2, so symbol 1 gets 0, symbol 0 gets 10 and symbol 2 gets 11.
        for (int b = 1; b <= 15; ++b) {
            code = (code + static_cast<uint32_t>(counts[b - 1])) << 1;
            next[b] = code;
        }
        for (int s = 0; s < count; ++s) {
            const int len = lengths[s];
            if (len == 0) {
                continue;
            }
            uint32_t c = next[len]++;
            uint32_t r = 0;
            // Codes arrive highest bit first while the reader puts the first bit lowest, so the
            // code is reversed to serve as an index. Just the low `len` bits are kept, so r stays
            // inside the table even if the lengths claim too many codes.
            for (int i = 0; i < len; ++i) {
                r = (r << 1) | (c & 1u);
                c >>= 1;
            }
            Entry e{static_cast<uint32_t>(s), len, 0};
            if (s >= extra_offset) {
                e.extra = extra_bits[s - extra_offset];
            }
            // Fills each slot whose low `len` bits are the code, whatever the bits above. With
            // max_len 2, the 1-bit code 0 takes slots 0 and 2. On a clash the later symbol
            // overwrites the earlier one.
            for (std::size_t i = r; i < table.size(); i += std::size_t{1} << len) {
                table[i] = e;
            }
        }
    }
    const Entry& Lookup(uint32_t bits) const { return table[bits & ((1u << max_len) - 1)]; }
};

// Output history and pending output in one buffer. At threshold_ the oldest 32 KB are emitted and
// the rest moves down, which leaves at least 32768 bytes for Deflate and 65536 for Deflate64: the
// largest distance of each format.
class ModelWindow {
  public:
    ModelWindow(TInflateOutcome& out, bool d64)
        : out_(out),
          threshold_(d64 ? 98304 : 65536),
          max_match_(d64 ? 65538 : 258),
          buf_(threshold_ + max_match_) {}

    // Matters for Deflate64, where a match of up to 65538 bytes can leave wp_ above threshold_
    // even after its one slide. The next add then has to make room first.
    void Room(std::size_t n) {
        while (wp_ + n > buf_.size()) {
            Slide();
        }
    }
    void Slide() {
        Emit(0, 32768);
        std::memmove(buf_.data(), buf_.data() + 32768, wp_ - 32768);
        wp_ -= 32768;
    }
    void AddLiteral(uint8_t b) {
        Room(1);
        buf_[wp_++] = b;
        if (wp_ >= threshold_) {
            Slide();
        }
    }
    // A distance beyond wp_ points before the start of the output. The test stays valid if Room
    // slides afterwards, because a slide there still leaves more than the largest distance behind
    // wp_.
    void AddLenDist(std::size_t len, std::size_t dist) {
        if (dist > wp_) {
            Fail(TAbInflateCause::kDistanceTooFar);
        }
        Room(len);
        // Byte by byte on purpose: source and target may overlap. Distance 2 and length 5 after
        // "ab" append "ababa", reading bytes this loop has just written.
        for (std::size_t i = 0; i < len; ++i) {
            buf_[wp_ + i] = buf_[wp_ + i - dist];
        }
        wp_ += len;
        if (wp_ >= threshold_) {
            Slide();
        }
    }
    // Slides before copying, not after, unlike the other two adds. Stored data that ends exactly
    // at threshold_ stays in the window, so a Deflate stream of 65536 stored bytes comes out as
    // one write of 65536 instead of two of 32768.
    void AddBuffer(const uint8_t* p, std::size_t n) {
        while (n > 0) {
            if (wp_ >= threshold_) {
                Slide();
                continue;
            }
            const std::size_t k = std::min(n, threshold_ - wp_);
            std::memcpy(buf_.data() + wp_, p, k);
            wp_ += k;
            p += k;
            n -= k;
        }
    }
    // Emits what is pending; an empty window records no write. The history is gone afterwards, so
    // this belongs at the end of decoding.
    void Flush() {
        if (wp_ > 0) {
            Emit(0, wp_);
            wp_ = 0;
        }
    }

  private:
    // Records the size of each write as well as the bytes, in the same form as RecordingStream, so
    // that the write pattern can be compared too.
    void Emit(std::size_t from, std::size_t n) {
        out_.writes.push_back(n);
        out_.output.insert(out_.output.end(), buf_.begin() + static_cast<std::ptrdiff_t>(from),
                           buf_.begin() + static_cast<std::ptrdiff_t>(from + n));
    }

    TInflateOutcome& out_;
    std::size_t threshold_;
    std::size_t max_match_;
    std::vector<uint8_t> buf_;
    std::size_t wp_ = 0;
};

// Base lengths for symbols 257 to 285. The last entry serves Deflate64, where 285 means 3 plus 16
// extra bits; DecodeData handles Deflate's fixed 258 itself.
constexpr uint16_t kLenBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                   31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 3};
// Reaches to symbol 287 because the fixed tree has 288 symbols. The two 99s are placeholders:
// DecodeData rejects symbols 286 and 287 before using their extra bits.
constexpr uint8_t kLenExtra[31] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2,  2,  2, 2,
                                   3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 16, 99, 99};
// The last two entries are for Deflate64 alone; the largest distance is 49153 + 16383 = 65536.
constexpr uint32_t kDistBase[32] = {1,    2,    3,    4,     5,     7,     9,     13,
                                    17,   25,   33,   49,    65,    97,    129,   193,
                                    257,  385,  513,  769,   1025,  1537,  2049,  3073,
                                    4097, 6145, 8193, 12289, 16385, 24577, 32769, 49153};
constexpr uint8_t kDistExtra[32] = {0, 0, 0, 0, 1, 1, 2,  2,  3,  3,  4,  4,  5,  5,  6,  6,
                                    7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 14, 14};
constexpr uint8_t kOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

void DecodeData(ModelBits& bits, ModelWindow& win, const Tree& lt, const Tree& dt, bool d64) {
    const int e_bits = d64 ? 16 : 5;
    for (;;) {
        // One peek covers the longest code plus the widest extra field, at most 15 + 16 = 31 bits,
        // so the extra bits can be read before anything is discarded.
        const uint32_t peek = bits.PeekBits(lt.max_len + e_bits);
        const Entry& e = lt.Lookup(peek);
        if (e.symbol < 256) {
            // The literal goes out before its bits are consumed. If the input ends inside the
            // code, the discard fails but the byte is already in the output.
            win.AddLiteral(static_cast<uint8_t>(e.symbol));
            bits.DiscardBits(e.length);
            continue;
        }
        if (e.symbol == 256) {
            bits.DiscardBits(e.length);
            return;
        }
        // Also catches the 0xFFFF of an unfilled code. Nothing has been discarded yet, so the
        // consumed count does not include the bad code.
        if (e.symbol > 285) {
            Fail(TAbInflateCause::kLengthSymbol);
        }
        std::size_t length = 258;
        if (e.symbol == 285 && !d64) {
            bits.DiscardBits(e.length);
        } else {
            // Symbol 266 has base 13 and one extra bit, giving 13 or 14.
            length = kLenBase[e.symbol - 257];
            if (e.extra > 0) {
                length += (peek >> e.length) & ((1u << e.extra) - 1);
            }
            bits.DiscardBits(e.length + e.extra);
        }
        const uint32_t dpeek = bits.PeekBits(dt.max_len + 14);
        const Entry& d = dt.Lookup(dpeek);
        // Symbols 30 and 31 have codes in the fixed distance tree but no meaning in Deflate. In
        // Deflate64 they are valid, leaving just the unfilled code to refuse below.
        if (!d64 && d.symbol > 29) {
            Fail(TAbInflateCause::kDistanceSymbol);
        }
        if (d.symbol > 31) {
            Fail(TAbInflateCause::kDistance64Symbol);
        }
        std::size_t distance = kDistBase[d.symbol];
        if (d.extra > 0) {
            distance += (dpeek >> d.length) & ((1u << d.extra) - 1);
        }
        bits.DiscardBits(d.length + d.extra);
        win.AddLenDist(length, distance);
    }
}

// Symbols 286 and 287 must be included although they are refused when decoded: they bring the
// 8-bit codes to 152, so the 9-bit codes start at (48 + 152) << 1 = 400.
const Tree& FixedLit() {
    static const Tree tree = [] {
        uint8_t lengths[288];
        std::fill(lengths, lengths + 144, 8);
        std::fill(lengths + 144, lengths + 256, 9);
        std::fill(lengths + 256, lengths + 280, 7);
        std::fill(lengths + 280, lengths + 288, 8);
        Tree t;
        t.Build(lengths, 288, kLenExtra, 257);
        return t;
    }();
    return tree;
}
const Tree& FixedDist() {
    static const Tree tree = [] {
        uint8_t lengths[32];
        std::fill(lengths, lengths + 32, 5);
        Tree t;
        t.Build(lengths, 32, kDistExtra, 0);
        return t;
    }();
    return tree;
}

// Reads the code lengths of both trees, which are themselves Huffman coded, then decodes the
// block's data with them.
void DynamicBlock(ModelBits& bits, ModelWindow& win, bool d64) {
    const int hlit = static_cast<int>(bits.ReadBits(5)) + 257;
    const int hdist = static_cast<int>(bits.ReadBits(5)) + 1;
    const int hclen = static_cast<int>(bits.ReadBits(4)) + 4;
    if (hlit > 286) {
        Fail(TAbInflateCause::kTooManyLiteralCodes);
    }
    if (!d64 && hdist > 30) {
        Fail(TAbInflateCause::kTooManyDistanceCodes);
    }
    uint8_t cl[19] = {};
    for (int i = 0; i < hclen; ++i) {
        cl[kOrder[i]] = static_cast<uint8_t>(bits.ReadBits(3));
    }
    Tree ct;
    ct.Build(cl, 19, nullptr, 65535);
    // Room for the largest accepted counts, 286 + 32. Both trees share the array because a repeat
    // may run from the literal lengths into the distance lengths.
    uint8_t lengths[318] = {};
    const int count = hlit + hdist;
    int i = 0;
    while (i < count) {
        const uint32_t peek = bits.PeekBits(ct.max_len + 7);
        const Entry& e = ct.Lookup(peek);
        if (e.symbol > 18) {
            Fail(TAbInflateCause::kCodeLengthSymbol);
        }
        if (e.symbol < 16) {
            lengths[i++] = static_cast<uint8_t>(e.symbol);
            bits.DiscardBits(e.length);
            continue;
        }
        // Symbol 16 repeats the previous length 3 to 6 times, 17 writes 3 to 10 zeros and 18
        // writes 11 to 138.
        const int field = e.symbol == 16 ? 2 : e.symbol == 17 ? 3 : 7;
        const int r =
            (e.symbol == 18 ? 11 : 3) + static_cast<int>((peek >> e.length) & ((1u << field) - 1));
        if (e.symbol == 16 && i == 0) {
            Fail(TAbInflateCause::kRepeatWithoutLength);
        }
        if (i + r > count) {
            Fail(TAbInflateCause::kRepeatPastEnd);
        }
        for (int k = 0; k < r; ++k) {
            // i does not move inside the loop, so lengths[i - 1] remains the length before the
            // run.
            lengths[i + k] = e.symbol == 16 ? lengths[i - 1] : 0;
        }
        i += r;
        bits.DiscardBits(e.length + field);
    }
    Tree lt;
    lt.Build(lengths, hlit, kLenExtra, 257);
    Tree dt;
    dt.Build(lengths + hlit, hdist, kDistExtra, 0);
    DecodeData(bits, win, lt, dt, d64);
}

// A destination that records every write.
class RecordingStream : public rtl::TStream {
  public:
    explicit RecordingStream(TInflateOutcome& out) : out_(out) {}
    std::size_t Read(void*, std::size_t) override { return 0; }
    std::size_t Write(const void* buffer, std::size_t count) override {
        const auto* p = static_cast<const uint8_t*>(buffer);
        out_.writes.push_back(count);
        out_.output.insert(out_.output.end(), p, p + count);
        return count;
    }
    // Ignores its arguments and reports the number of bytes written so far as the position.
    int64_t Seek(int64_t, rtl::TSeekOrigin) override {
        return static_cast<int64_t>(out_.output.size());
    }

  private:
    TInflateOutcome& out_;
};

}  // namespace

TInflateOutcome ModelInflate(const std::vector<uint8_t>& data, bool deflate64) {
    TInflateOutcome out;
    ModelBits bits(data);
    ModelWindow win(out, deflate64);
    try {
        bool final_block = false;
        do {
            final_block = bits.ReadBit() != 0;
            const uint32_t type = bits.ReadBits(2);
            if (type == 0) {
                bits.AlignToByte();
                uint8_t header[4];
                bits.ReadBuffer(header, 4);
                const uint32_t len = header[0] | (header[1] << 8);
                const uint32_t nlen = header[2] | (header[3] << 8);
                // The second word must be the complement of the first: length 5 is stored as 05 00
                // FA FF.
                if (nlen != (~len & 0xFFFFu)) {
                    Fail(TAbInflateCause::kStoredLengthMismatch);
                }
                std::vector<uint8_t> piece(16384);
                // A piece reaches the window only when read in full. If the input ends 18000 bytes
                // into a 20000-byte block, 16384 of them are output.
                for (uint32_t left = len; left > 0;) {
                    const uint32_t n = std::min<uint32_t>(left, 16384);
                    bits.ReadBuffer(piece.data(), n);
                    win.AddBuffer(piece.data(), n);
                    left -= n;
                }
            } else if (type == 1) {
                DecodeData(bits, win, FixedLit(), FixedDist(), deflate64);
            } else if (type == 2) {
                DynamicBlock(bits, win, deflate64);
            } else {
                Fail(TAbInflateCause::kInvalidBlockType);
            }
        } while (!final_block);
        win.Flush();
        out.crc = Crc32OfBytes(
            std::string_view(reinterpret_cast<const char*>(out.output.data()), out.output.size()));
    } catch (const ModelError& e) {
        // What was decoded before the error still counts as output, while crc keeps its initial
        // value. The message is taken from a real EAbInflateError so that its text compares equal
        // with RealInflate's.
        win.Flush();
        out.error = EAbInflateError(AbInflateMessage(e.cause)).Message();
    }
    out.consumed = bits.Position();
    return out;
}

// Other exception types pass through to the caller. The consumed count is where the decoder leaves
// the source, on success and on error alike.
TInflateOutcome RealInflate(const std::vector<uint8_t>& data, bool deflate64,
                            TAbInflateWorkspace* workspace, uint32_t options) {
    TInflateOutcome out;
    rtl::TMemoryStream source;
    if (!data.empty()) {
        source.Write(data.data(), data.size());
    }
    source.SetPosition(0);
    RecordingStream dest(out);
    TAbDeflateHelper settings;
    settings.SetOptions(options | (deflate64 ? kAbDeflate64Option : 0));
    try {
        out.crc = Inflate(source, dest, &settings, workspace);
    } catch (const EAbInflateError& e) {
        out.error = e.Message();
    }
    out.consumed = source.Position();
    return out;
}

namespace {
constexpr std::size_t kGuardBytes = 64;
constexpr uint8_t kGuardByte = 0xA5;
}  // namespace

// Decodes into a block of exactly `capacity` usable bytes followed by guard bytes. The guard also
// keeps the pointer non-null when capacity is 0. On error, size and crc keep their initial values.
TBufferOutcome BufferInflate(const std::vector<uint8_t>& stream, std::size_t capacity,
                             bool deflate64, TAbInflateWorkspace* workspace, uint32_t options) {
    TBufferOutcome got;
    rtl::TMemoryStream source;
    if (!stream.empty()) {
        source.Write(stream.data(), stream.size());
    }
    source.SetPosition(0);
    // Filled with a pattern before the call, so that stores that were not made stand out.
    std::vector<uint8_t> memory(capacity + kGuardBytes, kGuardByte);
    TAbDeflateHelper settings;
    settings.SetOptions(options | (deflate64 ? kAbDeflate64Option : 0));
    try {
        const TAbInflatedBuffer result =
            InflateToBuffer(source, memory.data(), capacity, &settings, workspace);
        got.size = result.size_bytes;
        got.crc = result.crc32;
    } catch (const EAbInflateError& e) {
        got.error = e.Message();
    }
    got.consumed = source.Position();
    // Must run before the resize below cuts the guard off.
    got.guard_intact = std::all_of(memory.begin() + static_cast<std::ptrdiff_t>(capacity),
                                   memory.end(), [](uint8_t b) { return b == kGuardByte; });
    memory.resize(capacity);
    got.buffer = std::move(memory);
    return got;
}

}  // namespace zip::testing
