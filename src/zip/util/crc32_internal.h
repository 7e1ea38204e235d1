// The CRC-32 engines behind Crc32Update, exposed for tests and benchmarks: the portable
// slicing-by-16 engine and the x86-64 carry-less-multiply folding engines (16- and 32-byte
// registers). All run the same reflected CRC as the table-per-byte step, without inverting at
// either end.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zip::crc32_internal {

constexpr uint32_t kPolynomial = 0xEDB88320;  // reflected x^32 + x^26 + ... + x + 1

// x^e mod P in the table's reflected form: bit 31 - d holds the coefficient of x^d.
// Multiplying by x shifts right by one; a coefficient leaving x^31 becomes x^32, which is
// replaced by P's lower terms (the polynomial constant).
constexpr uint32_t XPowModP(unsigned e) {
    uint32_t r = 0x80000000u;  // x^0
    for (unsigned i = 0; i < e; ++i) {
        r = (r >> 1) ^ ((r & 1u) != 0 ? kPolynomial : 0u);
    }
    return r;
}

// The classic table-per-byte table (256 entries: the register after shifting byte n through
// it), computed on first use (thread-safe) and the same for the rest of the run.
const uint32_t* ByteTable();

// Slicing-by-16: sixteen bytes per step through sixteen 256-entry tables.
uint32_t UpdatePortable(uint32_t crc, const uint8_t* data, std::size_t count);

// Whether this build and processor have the carry-less-multiply engine (x86-64 with PCLMULQDQ
// and SSE4.1).
bool ClmulSupported();
// The folding engine; requires ClmulSupported(). Short buffers go to the portable engine.
uint32_t UpdateClmul(uint32_t crc, const uint8_t* data, std::size_t count);

// Whether this build and processor have the same engine on 32-byte registers (x86-64 with
// AVX2 and VPCLMULQDQ, besides the above).
bool WideClmulSupported();
// The 32-byte folding engine; requires WideClmulSupported(). Buffers below 512 bytes go to
// UpdateClmul.
uint32_t UpdateWideClmul(uint32_t crc, const uint8_t* data, std::size_t count);

}  // namespace zip::crc32_internal
