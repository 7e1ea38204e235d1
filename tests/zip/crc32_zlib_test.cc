// CRC-32 against zlib's crc32, an implementation nobody here wrote: random buffers of every
// length up to 300 at random alignments, then long buffers, through Crc32Update and through
// each engine. Built natively only (the Windows builds link no zlib).
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <random>
#include <vector>

#include "zip/util/abutils.h"
#include "zip/util/crc32_internal.h"

namespace {

// zlib's complete checksum continued from a complete checksum `previous`.
uint32_t ZlibCrc(uint32_t previous, const uint8_t* data, std::size_t count) {
    return static_cast<uint32_t>(crc32(previous, data, static_cast<uInt>(count)));
}

TEST(Crc32Zlib, Update_AgreesWithZlib) {
    std::mt19937 rng(1951);
    std::vector<uint8_t> pool(1 << 20);
    for (auto& b : pool) {
        b = static_cast<uint8_t>(rng());
    }
    std::vector<std::size_t> lengths;
    for (std::size_t length = 0; length <= 300; ++length) {
        lengths.push_back(length);
    }
    for (int i = 0; i < 50; ++i) {
        lengths.push_back(rng() % (pool.size() - 64));
    }
    lengths.push_back(pool.size() - 64);
    const bool clmul = zip::crc32_internal::ClmulSupported();
    const bool wide = zip::crc32_internal::WideClmulSupported();
    for (std::size_t length : lengths) {
        const std::size_t offset = rng() % 64;
        const uint8_t* data = pool.data() + offset;
        const uint32_t previous = static_cast<uint32_t>(rng());
        const uint32_t expected = ZlibCrc(previous, data, length);
        // A complete checksum continues from the register ~previous and is inverted at the end.
        uint32_t crc = ~previous;
        zip::Crc32Update(crc, data, length);
        ASSERT_EQ(~crc, expected) << "length " << length << " offset " << offset;
        ASSERT_EQ(~zip::crc32_internal::UpdatePortable(~previous, data, length), expected)
            << "portable, length " << length;
        if (clmul) {
            ASSERT_EQ(~zip::crc32_internal::UpdateClmul(~previous, data, length), expected)
                << "clmul, length " << length;
        }
        if (wide) {
            ASSERT_EQ(~zip::crc32_internal::UpdateWideClmul(~previous, data, length), expected)
                << "wide clmul, length " << length;
        }
    }
}

}  // namespace
