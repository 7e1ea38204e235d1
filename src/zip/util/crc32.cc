// CRC-32 of the ZIP application note (reflected polynomial 0xEDB88320). The portable engine
// is slicing-by-16 over tables computed on first use; on x86-64 a carry-less-multiply engine
// (PCLMULQDQ) folds 128 bytes per step, and where the processor has VPCLMULQDQ with AVX2 the
// same folding on 32-byte registers takes 256 bytes per step; the engine is chosen at run time.
// The 32-bit build keeps the portable engine: Windows calls window procedures there with a
// stack aligned to 4 bytes only, and spilled SSE registers would need 16.
// All give exactly the values of the table-per-byte step; Crc32UpdateByte is that step.
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "zip/util/abutils.h"
#include "zip/util/crc32_internal.h"

#if defined(__GNUC__) && defined(__x86_64__)
#include <immintrin.h>
#endif

namespace zip {
namespace crc32_internal {
namespace {

// Table 0 is the classic table: entry n is the CRC register after shifting byte n through
// it. Table k gives the same byte followed by k zero bytes, so sixteen lookups combine the
// contributions of sixteen bytes that lie 15, 14, ..., 0 bytes before the end of a block.
// The 16 KiB are computed on first use into zero-initialised memory rather than stored in
// the program (the shipped installer carries no table). Tables() fills them once (a
// function-local static: thread-safe) and is called before every use; the slicing loop then
// reads the object at its fixed address, as it read compile-time tables.
struct TTables {
    uint32_t t[16][256];
    void Fill() {
        for (uint32_t n = 0; n < 256; ++n) {
            uint32_t c = n;
            for (int bit = 0; bit < 8; ++bit) {
                c = (c >> 1) ^ ((c & 1u) != 0 ? kPolynomial : 0u);
            }
            t[0][n] = c;
        }
        for (std::size_t k = 1; k < 16; ++k) {
            for (std::size_t n = 0; n < 256; ++n) {
                const uint32_t prev = t[k - 1][n];
                t[k][n] = (prev >> 8) ^ t[0][prev & 0xFFu];
            }
        }
    }
};

alignas(64) TTables tables;

const TTables& Tables() {
    static const bool filled = (tables.Fill(), true);
    static_cast<void>(filled);
    return tables;
}

}  // namespace

const uint32_t* ByteTable() { return Tables().t[0]; }

namespace {

// Four bytes as a little-endian word, in one load (x86 and x86-64 only). Not Get32: the
// shipped -Os build keeps that out of line, and a call inside the loop would also make every
// table lookup wait for it (the tables are writable memory that a call might change).
inline uint32_t LoadLittle32(const uint8_t* p) {
    static_assert(std::endian::native == std::endian::little);
    uint32_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// The loop of UpdatePortable, after Tables(): out of line, so that it is compiled as it was
// over tables fixed at compile time (the first-use check stays outside it).
[[gnu::noinline]] uint32_t SliceBy16(uint32_t crc, const uint8_t* data, std::size_t count) {
    const auto& t = tables.t;
    while (count >= 16) {
        // The register is XOR-ed into the block's first four bytes: that is where its bits
        // would meet the message in the bit-serial definition. The lookups of the other
        // twelve bytes do not depend on the register, so they are combined first and the
        // register's path through the loop is four lookups and three XORs.
        const uint32_t b = LoadLittle32(data + 4);
        const uint32_t c = LoadLittle32(data + 8);
        const uint32_t d = LoadLittle32(data + 12);
        const uint32_t later =
            (t[11][b & 0xFF] ^ t[10][(b >> 8) & 0xFF] ^ t[9][(b >> 16) & 0xFF] ^ t[8][b >> 24]) ^
            (t[7][c & 0xFF] ^ t[6][(c >> 8) & 0xFF] ^ t[5][(c >> 16) & 0xFF] ^ t[4][c >> 24]) ^
            (t[3][d & 0xFF] ^ t[2][(d >> 8) & 0xFF] ^ t[1][(d >> 16) & 0xFF] ^ t[0][d >> 24]);
        const uint32_t a = LoadLittle32(data) ^ crc;
        crc = later ^ ((t[15][a & 0xFF] ^ t[14][(a >> 8) & 0xFF]) ^
                       (t[13][(a >> 16) & 0xFF] ^ t[12][a >> 24]));
        data += 16;
        count -= 16;
    }
    while (count > 0) {
        crc = (crc >> 8) ^ t[0][(crc ^ *data++) & 0xFFu];
        --count;
    }
    return crc;
}

}  // namespace

uint32_t UpdatePortable(uint32_t crc, const uint8_t* data, std::size_t count) {
    Tables();
    return SliceBy16(crc, data, count);
}

#if defined(__GNUC__) && defined(__x86_64__)

namespace {

// Folding with carry-less multiplication (the method of Gopal et al., "Fast CRC computation
// for generic polynomials using PCLMULQDQ", worked out here for this polynomial).
//
// A 16-byte block loaded little-endian puts message bit j (bit j % 8 of byte j / 8, the
// order in which a reflected CRC consumes bits) in register bit j; as a polynomial that bit
// is the coefficient of x^(127 - j). Write the block as X = H x^64 + L with H the low
// quadword. Moving X forward by D bits (D a multiple of 128) means X x^D mod P:
//     X x^D = H x^(D+64) + L x^D  ==  H (x^(D+64) mod P) + L (x^D mod P)   (mod P)
// and the right side has degree below 96, so it fits a 128-bit register and can be XOR-ed
// into the block that lies D bits later. In reflected form a carry-less product of two
// quadwords (bit i = x^(63-i)) lands one place short of the 128-bit form (bit m = x^(127-m)),
// so each constant carries one factor x less: x^(D+63) mod P multiplies H and x^(D-1) mod P
// multiplies L, each stored as XPowModP(...) << 32 (bit 63 - d = coefficient of x^d).
struct FoldConstants {
    uint64_t low;   // for the low quadword H
    uint64_t high;  // for the high quadword L
};

constexpr FoldConstants FoldBy(unsigned bits) {
    return {uint64_t{XPowModP(bits + 63)} << 32, uint64_t{XPowModP(bits - 1)} << 32};
}

// Eight accumulators of 16 bytes: a fold's latency (about 7 cycles) is hidden behind the
// other seven, so the multiplier stays busy. kLanes * 16 bytes are consumed per step.
// The loops over the lanes are unrolled (also at -O2) so that the accumulators stay in
// registers.
constexpr int kLanes = 8;
constexpr std::size_t kStrideBytes = kLanes * 16;
constexpr std::array<FoldConstants, kLanes> MakeLaneFolds() {
    // Entry i moves lane i to the last lane: (kLanes - 1 - i) * 128 bits; entry 0 is unused
    // by the reduction and holds the fold across a whole stride instead.
    std::array<FoldConstants, kLanes> folds{};
    folds[0] = FoldBy(kStrideBytes * 8);
    for (int i = 1; i < kLanes; ++i) {
        folds[i] = FoldBy(static_cast<unsigned>(i) * 128);
    }
    return folds;
}
constexpr std::array<FoldConstants, kLanes> kFolds = MakeLaneFolds();

__attribute__((target("pclmul,sse4.1"))) inline __m128i Constants(FoldConstants k) {
    return _mm_set_epi64x(static_cast<long long>(k.high), static_cast<long long>(k.low));
}

// X x^D mod P (unreduced, degree below 96) for the constants of D.
__attribute__((target("pclmul,sse4.1"))) inline __m128i Fold(__m128i x, __m128i k) {
    return _mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11));
}

__attribute__((target("pclmul,sse4.1"))) inline __m128i Load128(const uint8_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

}  // namespace

bool ClmulSupported() {
    static const bool supported = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
    }();
    return supported;
}

__attribute__((target("pclmul,sse4.1"))) uint32_t UpdateClmul(uint32_t crc, const uint8_t* data,
                                                              std::size_t count) {
    if (count < 2 * kStrideBytes) {
        return UpdatePortable(crc, data, count);
    }
    const __m128i stride_fold = Constants(kFolds[0]);
    __m128i x[kLanes];
#pragma GCC unroll 8
    for (int i = 0; i < kLanes; ++i) {
        x[i] = Load128(data + 16 * i);
    }
    x[0] = _mm_xor_si128(x[0], _mm_cvtsi32_si128(static_cast<int>(crc)));
    data += kStrideBytes;
    count -= kStrideBytes;

    while (count >= kStrideBytes) {
#pragma GCC unroll 8
        for (int i = 0; i < kLanes; ++i) {
            x[i] = _mm_xor_si128(Fold(x[i], stride_fold), Load128(data + 16 * i));
        }
        data += kStrideBytes;
        count -= kStrideBytes;
    }

    // Every lane moved onto the last one in parallel, then whole blocks one at a time.
    __m128i acc = x[kLanes - 1];
#pragma GCC unroll 8
    for (int i = 0; i < kLanes - 1; ++i) {
        acc = _mm_xor_si128(acc, Fold(x[i], Constants(kFolds[kLanes - 1 - i])));
    }
    const __m128i block_fold = Constants(kFolds[1]);
    while (count >= 16) {
        acc = _mm_xor_si128(Fold(acc, block_fold), Load128(data));
        data += 16;
        count -= 16;
    }

    // The accumulator is congruent to everything so far, as 16 message bytes: the CRC of
    // those bytes from a zero register is the register at this point. The table engine then
    // takes over for the last bytes, which avoids a separate Barrett reduction.
    alignas(16) uint8_t folded[16];
    _mm_store_si128(reinterpret_cast<__m128i*>(folded), acc);
    crc = UpdatePortable(0, folded, sizeof folded);
    return UpdatePortable(crc, data, count);
}

namespace {

// The same folding on 32-byte registers (VPCLMULQDQ on AVX2 registers): each 128-bit half
// is folded by its own carry-less products, with the constants of the distance repeated in
// both halves. Eight accumulators of 32 bytes consume kWideStrideBytes per step; at the end
// the lanes are moved onto the last one, its low half onto its high half, and the 16-byte
// engine above finishes.
constexpr int kWideLanes = 8;
constexpr std::size_t kWideStrideBytes = kWideLanes * 32;
constexpr std::array<FoldConstants, kWideLanes> MakeWideFolds() {
    // Entry i moves wide lane i to the last: (kWideLanes - 1 - i) * 256 bits; entry 0 holds
    // the fold across a whole stride.
    std::array<FoldConstants, kWideLanes> folds{};
    folds[0] = FoldBy(kWideStrideBytes * 8);
    for (int i = 1; i < kWideLanes; ++i) {
        folds[i] = FoldBy(static_cast<unsigned>(i) * 256);
    }
    return folds;
}
constexpr std::array<FoldConstants, kWideLanes> kWideFolds = MakeWideFolds();

__attribute__((target("avx2,vpclmulqdq,pclmul"))) inline __m256i WideConstants(FoldConstants k) {
    return _mm256_set_epi64x(static_cast<long long>(k.high), static_cast<long long>(k.low),
                             static_cast<long long>(k.high), static_cast<long long>(k.low));
}

__attribute__((target("avx2,vpclmulqdq,pclmul"))) inline __m256i WideFold(__m256i x, __m256i k) {
    return _mm256_xor_si256(_mm256_clmulepi64_epi128(x, k, 0x00),
                            _mm256_clmulepi64_epi128(x, k, 0x11));
}

__attribute__((target("avx2,vpclmulqdq,pclmul"))) inline __m256i WideLoad(const uint8_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

}  // namespace

bool WideClmulSupported() {
    static const bool supported = [] {
        __builtin_cpu_init();
        // "avx2" also means that the operating system saves the 32-byte registers.
        return ClmulSupported() && __builtin_cpu_supports("avx2") &&
               __builtin_cpu_supports("vpclmulqdq");
    }();
    return supported;
}

__attribute__((target("avx2,vpclmulqdq,pclmul,sse4.1"))) uint32_t UpdateWideClmul(
    uint32_t crc, const uint8_t* data, std::size_t count) {
    if (count < 2 * kWideStrideBytes) {
        return UpdateClmul(crc, data, count);
    }
    const __m256i stride_fold = WideConstants(kWideFolds[0]);
    __m256i x[kWideLanes];
#pragma GCC unroll 8
    for (int i = 0; i < kWideLanes; ++i) {
        x[i] = WideLoad(data + 32 * i);
    }
    x[0] = _mm256_xor_si256(x[0], _mm256_zextsi128_si256(_mm_cvtsi32_si128(static_cast<int>(crc))));
    data += kWideStrideBytes;
    count -= kWideStrideBytes;

    while (count >= kWideStrideBytes) {
#pragma GCC unroll 8
        for (int i = 0; i < kWideLanes; ++i) {
            x[i] = _mm256_xor_si256(WideFold(x[i], stride_fold), WideLoad(data + 32 * i));
        }
        data += kWideStrideBytes;
        count -= kWideStrideBytes;
    }

    __m256i wide = x[kWideLanes - 1];
#pragma GCC unroll 8
    for (int i = 0; i < kWideLanes - 1; ++i) {
        wide =
            _mm256_xor_si256(wide, WideFold(x[i], WideConstants(kWideFolds[kWideLanes - 1 - i])));
    }
    // The low half lies 128 bits before the high half.
    __m128i acc = _mm_xor_si128(_mm256_extracti128_si256(wide, 1),
                                Fold(_mm256_castsi256_si128(wide), Constants(kFolds[1])));
    // Clean upper register halves: legacy SSE code that runs later (in callers) then pays no
    // transition penalty (GCC inserted none here).
    _mm256_zeroupper();
    while (count >= 16) {
        acc = _mm_xor_si128(Fold(acc, Constants(kFolds[1])), Load128(data));
        data += 16;
        count -= 16;
    }
    alignas(16) uint8_t folded[16];
    _mm_store_si128(reinterpret_cast<__m128i*>(folded), acc);
    crc = UpdatePortable(0, folded, sizeof folded);
    return UpdatePortable(crc, data, count);
}

#else

bool ClmulSupported() { return false; }
bool WideClmulSupported() { return false; }

uint32_t UpdateWideClmul(uint32_t crc, const uint8_t* data, std::size_t count) {
    return UpdatePortable(crc, data, count);
}

uint32_t UpdateClmul(uint32_t crc, const uint8_t* data, std::size_t count) {
    return UpdatePortable(crc, data, count);
}

#endif

}  // namespace crc32_internal

void Crc32Update(uint32_t& crc, const void* buffer, std::size_t count) {
    if (count == 0) {
        return;
    }
    const auto* data = static_cast<const uint8_t*>(buffer);
    if (crc32_internal::WideClmulSupported()) {
        crc = crc32_internal::UpdateWideClmul(crc, data, count);
    } else if (crc32_internal::ClmulSupported()) {
        crc = crc32_internal::UpdateClmul(crc, data, count);
    } else {
        crc = crc32_internal::UpdatePortable(crc, data, count);
    }
}

uint32_t Crc32UpdateByte(uint8_t value, uint32_t crc) {
    return (crc >> 8) ^ crc32_internal::ByteTable()[(crc ^ value) & 0xFFu];
}

uint32_t Crc32OfBytes(std::string_view text) {
    uint32_t crc = 0xFFFFFFFF;
    Crc32Update(crc, text.data(), text.size());
    return ~crc;
}

}  // namespace zip
