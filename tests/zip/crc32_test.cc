// CRC-32 of the ZIP format: published check values, then each engine (portable slicing,
// carry-less multiply on 16- and 32-byte registers, and the run-time choice) against a
// bit-at-a-time reference on random buffers of every short length and alignment, longer
// buffers around the engines' block sizes, the concatenation property, and the folding
// constants against the polynomial.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "zip/util/abutils.h"
#include "zip/util/crc32_internal.h"

namespace {

using zip::crc32_internal::kPolynomial;

// The CRC register run one bit at a time, straight from the polynomial.
uint32_t BitwiseUpdate(uint32_t crc, const uint8_t* data, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc & 1u) != 0 ? (crc >> 1) ^ kPolynomial : crc >> 1;
        }
    }
    return crc;
}

std::vector<uint8_t> RandomBytes(std::mt19937& rng, std::size_t count) {
    std::vector<uint8_t> bytes(count);
    for (auto& b : bytes) {
        b = static_cast<uint8_t>(rng());
    }
    return bytes;
}

struct Engine {
    const char* name;
    uint32_t (*update)(uint32_t, const uint8_t*, std::size_t);
};

uint32_t Dispatched(uint32_t crc, const uint8_t* data, std::size_t count) {
    zip::Crc32Update(crc, data, count);
    return crc;
}

std::vector<Engine> Engines() {
    std::vector<Engine> engines = {{"portable", zip::crc32_internal::UpdatePortable},
                                   {"Crc32Update", Dispatched}};
    if (zip::crc32_internal::ClmulSupported()) {
        engines.push_back({"clmul", zip::crc32_internal::UpdateClmul});
    }
    if (zip::crc32_internal::WideClmulSupported()) {
        engines.push_back({"wide clmul", zip::crc32_internal::UpdateWideClmul});
    }
    return engines;
}

TEST(Crc32, OfBytes_PublishedCheckValues) {
    const struct {
        std::string text;
        uint32_t crc;
    } cases[] = {
        {"", 0x00000000},
        {"a", 0xE8B7BE43},
        {"abc", 0x352441C2},
        {"123456789", 0xCBF43926},  // the check value of the CRC catalogue
        {"message digest", 0x20159D7F},
        {"The quick brown fox jumps over the lazy dog", 0x414FA339},
        {std::string(32, '\0'), 0x190A55AD},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(zip::Crc32OfBytes(c.text), c.crc);
    }
}

TEST(Crc32, UpdateByte_IsTheTableStep) {
    EXPECT_EQ(zip::Crc32UpdateByte(1, 0), 0x77073096u);  // entry 1 of the standard table
    EXPECT_EQ(zip::Crc32UpdateByte(0xFF, 0), 0x2D02EF8Du);
    std::mt19937 rng(7);
    for (int i = 0; i < 1000; ++i) {
        const auto crc = static_cast<uint32_t>(rng());
        const auto byte = static_cast<uint8_t>(rng());
        EXPECT_EQ(zip::Crc32UpdateByte(byte, crc), BitwiseUpdate(crc, &byte, 1));
    }
}

TEST(Crc32, Update_CountZeroLeavesValue) {
    uint32_t crc = 0x12345678;
    zip::Crc32Update(crc, nullptr, 0);
    EXPECT_EQ(crc, 0x12345678u);
    const uint8_t byte = 0x55;
    zip::Crc32Update(crc, &byte, 0);
    EXPECT_EQ(crc, 0x12345678u);
}

TEST(Crc32, Engines_MatchBitwiseOnEveryShortLengthAndAlignment) {
    std::mt19937 rng(20250101);
    const std::vector<uint8_t> pool = RandomBytes(rng, 4096 + 64);
    for (const Engine& engine : Engines()) {
        SCOPED_TRACE(engine.name);
        for (std::size_t length = 0; length <= 300; ++length) {
            const std::size_t offset = rng() % 64;
            const auto start = static_cast<uint32_t>(rng());
            const uint8_t* data = pool.data() + offset;
            ASSERT_EQ(engine.update(start, data, length), BitwiseUpdate(start, data, length))
                << "length " << length << " offset " << offset;
        }
    }
}

TEST(Crc32, Engines_MatchBitwiseOnLongBuffers) {
    std::mt19937 rng(42);
    const std::vector<uint8_t> pool = RandomBytes(rng, 70000);
    // Lengths around the folding engines' 16-byte blocks and 128- and 256-byte strides (each
    // starts at two strides), several strides, and buffers large enough to run the main
    // loops many times.
    std::vector<std::size_t> lengths = {255,  256,  257,  271,  272,  383,  384,   385,   511,
                                        512,  513,  527,  528,  767,  768,  769,   1023,  1024,
                                        1025, 1279, 1295, 4095, 4096, 4097, 32768, 65536, 69000};
    for (int i = 0; i < 40; ++i) {
        lengths.push_back(300 + rng() % 5000);
    }
    for (const Engine& engine : Engines()) {
        SCOPED_TRACE(engine.name);
        for (std::size_t length : lengths) {
            const std::size_t offset = rng() % 16;
            const auto start = static_cast<uint32_t>(rng());
            const uint8_t* data = pool.data() + offset;
            ASSERT_EQ(engine.update(start, data, length), BitwiseUpdate(start, data, length))
                << "length " << length << " offset " << offset;
        }
    }
}

TEST(Crc32, Update_ConcatenationEqualsExtending) {
    std::mt19937 rng(3);
    for (int i = 0; i < 200; ++i) {
        const std::vector<uint8_t> whole = RandomBytes(rng, rng() % 3000);
        const std::size_t cut = whole.empty() ? 0 : rng() % (whole.size() + 1);
        uint32_t at_once = 0xFFFFFFFF;
        zip::Crc32Update(at_once, whole.data(), whole.size());
        uint32_t in_two = 0xFFFFFFFF;
        zip::Crc32Update(in_two, whole.data(), cut);
        zip::Crc32Update(in_two, whole.data() + cut, whole.size() - cut);
        ASSERT_EQ(at_once, in_two) << "size " << whole.size() << " cut " << cut;
        const std::string_view text(reinterpret_cast<const char*>(whole.data()), whole.size());
        ASSERT_EQ(zip::Crc32OfBytes(text), ~at_once);
    }
}

// The folding engines' constants are powers of x modulo P. The register after one byte 0x01
// followed by z zero bytes, from a zero register, is x^(39 + 8z) mod P (the message is x^(7+8z)
// and the register holds message times x^32), which checks XPowModP against the bitwise CRC
// for every exponent the engines use (all are 7 modulo 8).
TEST(Crc32, FoldConstants_ArePowersOfXModP) {
    EXPECT_EQ(zip::crc32_internal::XPowModP(0), 0x80000000u);
    EXPECT_EQ(zip::crc32_internal::XPowModP(31), 0x00000001u);
    EXPECT_EQ(zip::crc32_internal::XPowModP(32), kPolynomial);
    for (unsigned bits = 128; bits <= 2048; bits += 128) {
        for (unsigned exponent : {bits - 1, bits + 63}) {
            SCOPED_TRACE(exponent);
            ASSERT_EQ((exponent - 39) % 8, 0u);
            std::vector<uint8_t> message((exponent - 39) / 8 + 1, 0);
            message[0] = 0x01;
            EXPECT_EQ(zip::crc32_internal::XPowModP(exponent),
                      BitwiseUpdate(0, message.data(), message.size()));
        }
    }
}

}  // namespace
