// The one bit writer of the decoder tests, for crafted streams: raw bits (least significant
// first, as Deflate (RFC 1951) and the legacy methods read them), Huffman and Shannon-Fano
// codes (most significant bit first), the fixed Deflate codes, and a dynamic block header
// whose code-length code gives every one of the 19 symbols 5 bits (so code s is s).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zip::testing {

class TBitWriter {
  public:
    TBitWriter& Bits(uint32_t value, int count) {
        for (int i = 0; i < count; ++i) {
            if (bit_ == 0) {
                bytes_.push_back(0);
            }
            bytes_.back() = static_cast<uint8_t>(bytes_.back() | (((value >> i) & 1u) << bit_));
            bit_ = (bit_ + 1) % 8;
        }
        return *this;
    }
    // A Huffman code of `length` bits, sent from its most significant bit.
    TBitWriter& Code(uint32_t code, int length) {
        for (int i = length - 1; i >= 0; --i) {
            Bits((code >> i) & 1u, 1);
        }
        return *this;
    }
    TBitWriter& Header(bool final_block, int type) {
        return Bits(final_block ? 1 : 0, 1).Bits(static_cast<uint32_t>(type), 2);
    }
    // Fixed literal/length code of RFC 1951 section 3.2.6.
    TBitWriter& FixedSymbol(int symbol) {
        if (symbol < 144) {
            return Code(static_cast<uint32_t>(0x30 + symbol), 8);
        }
        if (symbol < 256) {
            return Code(static_cast<uint32_t>(0x190 + symbol - 144), 9);
        }
        if (symbol < 280) {
            return Code(static_cast<uint32_t>(symbol - 256), 7);
        }
        return Code(static_cast<uint32_t>(0xC0 + symbol - 280), 8);
    }
    TBitWriter& FixedDistance(int symbol) { return Code(static_cast<uint32_t>(symbol), 5); }
    TBitWriter& AlignToByte() {
        bit_ = 0;
        return *this;
    }
    TBitWriter& Byte(uint8_t value) {
        AlignToByte();
        bytes_.push_back(value);
        return *this;
    }
    // HLIT, HDIST, HCLEN = 19 with every code-length symbol 5 bits long. The lengths that
    // follow are written by CodeLengthSymbol.
    TBitWriter& DynamicHeader(int hlit, int hdist) {
        Bits(static_cast<uint32_t>(hlit - 257), 5)
            .Bits(static_cast<uint32_t>(hdist - 1), 5)
            .Bits(15, 4);
        for (int i = 0; i < 19; ++i) {
            Bits(5, 3);
        }
        return *this;
    }
    TBitWriter& CodeLengthSymbol(int symbol) { return Code(static_cast<uint32_t>(symbol), 5); }
    // Every length as its own code-length symbol.
    TBitWriter& CodeLengths(const std::vector<uint8_t>& lengths) {
        for (const uint8_t len : lengths) {
            CodeLengthSymbol(len);
        }
        return *this;
    }
    std::size_t BitCount() const { return bytes_.size() * 8 - (bit_ == 0 ? 0 : 8 - bit_); }
    const std::vector<uint8_t>& Bytes() const { return bytes_; }
    // The bytes so far as a byte string, the last one padded with zero bits.
    std::string ByteString() const { return std::string(bytes_.begin(), bytes_.end()); }

  private:
    std::vector<uint8_t> bytes_;
    int bit_ = 0;  // next free bit of the last byte; 0 means a new byte is needed
};

// Canonical codes for `lengths` (RFC 1951 section 3.2.2): code[s] for each symbol.
inline std::vector<uint32_t> CanonicalCodes(const std::vector<uint8_t>& lengths) {
    uint32_t counts[16] = {};
    for (const uint8_t len : lengths) {
        ++counts[len];
    }
    counts[0] = 0;
    uint32_t next[16] = {};
    uint32_t code = 0;
    for (int b = 1; b < 16; ++b) {
        code = (code + counts[b - 1]) << 1;
        next[b] = code;
    }
    std::vector<uint32_t> codes(lengths.size());
    for (std::size_t s = 0; s < lengths.size(); ++s) {
        if (lengths[s] != 0) {
            codes[s] = next[lengths[s]]++;
        }
    }
    return codes;
}

}  // namespace zip::testing
