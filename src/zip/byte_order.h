// Little-endian field readers for the ZIP records, the name sub-fields and the CRC loop: the
// one place that assembles 16-, 32- and 64-bit values from bytes of any alignment (each
// compiles to a single load on x86). Always inlined: the size-optimised build judges the
// byte-wise form by its unmerged loads and would otherwise call a two-instruction function.
#pragma once

#include <cstdint>

namespace zip {

[[gnu::always_inline]] inline uint16_t Get16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}
[[gnu::always_inline]] inline uint32_t Get32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}
[[gnu::always_inline]] inline uint64_t Get64(const uint8_t* p) {
    return static_cast<uint64_t>(Get32(p)) | static_cast<uint64_t>(Get32(p + 4)) << 32;
}

}  // namespace zip
