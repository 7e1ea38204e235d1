// The key schedule of traditional PKWARE encryption (the ZIP application note, section 6.1),
// shared by the decrypting reader and the encrypting writer: the initial keys, the update
// that mixes one plain byte into them and the keystream byte taken from key 2. Header-only
// and constexpr, so both hot loops inline it and keep the keys in registers.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace zip::pkware {

constexpr uint32_t kKey0Init = 0x12345678;  // 305419896
constexpr uint32_t kKey1Init = 0x23456789;  // 591751049
constexpr uint32_t kKey2Init = 0x34567890;  // 878082192
constexpr uint32_t kKey1Multiplier = 134775813;
// The encryption header in front of an item's data: 11 random bytes and one check byte.
constexpr std::size_t kHeaderBytes = 12;

// The table-per-byte CRC-32 step (reflected polynomial 0xEDB88320) that the keys advance by.
constexpr std::array<uint32_t, 256> MakeCrcTable() {
    std::array<uint32_t, 256> table{};
    for (uint32_t n = 0; n < 256; ++n) {
        uint32_t c = n;
        for (int bit = 0; bit < 8; ++bit) {
            c = (c >> 1) ^ ((c & 1u) != 0 ? 0xEDB88320u : 0u);
        }
        table[n] = c;
    }
    return table;
}
inline constexpr std::array<uint32_t, 256> kCrcTable = MakeCrcTable();

inline uint32_t CrcStep(uint32_t crc, uint8_t byte) {
    return (crc >> 8) ^ kCrcTable[(crc ^ byte) & 0xFFu];
}

// The keystream byte: t = (key 2 and 0xFFFF) or 2; the low byte of (t * (t xor 1)) >> 8.
// t * (t xor 1) < 2^32, so 32-bit arithmetic is exact.
inline uint8_t KeystreamByte(uint32_t key2) {
    const uint32_t t = (key2 & 0xFFFFu) | 2u;
    return static_cast<uint8_t>((t * (t ^ 1u)) >> 8);
}

// The three keys and their update by one plain byte.
struct TKeys {
    uint32_t k0 = kKey0Init;
    uint32_t k1 = kKey1Init;
    uint32_t k2 = kKey2Init;

    void Update(uint8_t plain) {
        k0 = CrcStep(k0, plain);
        k1 = (k1 + (k0 & 0xFFu)) * kKey1Multiplier + 1u;
        k2 = CrcStep(k2, static_cast<uint8_t>(k1 >> 24));
    }
};

}  // namespace zip::pkware
