// Traditional PKWARE decryption: key schedule, keystream and header check of the ZIP
// application note (the schedule itself is shared with the writer: zip/util/pkware_keys.h).
// The per-byte chain (key 2 -> keystream -> key 0 -> key 1 -> key 2) is inherently serial:
// DecodeBuffer keeps the keys in registers, takes off the chain what algebra allows and uses
// CRC-32's byte table (computed on first use, not stored in the program) instead of a call
// per step.
#include "zip/decode/decrypt.h"

#include <utility>

#include "zip/util/crc32_internal.h"
#include "zip/util/pkware_keys.h"

namespace zip {

using pkware::KeystreamByte;
using pkware::kHeaderBytes;
using pkware::kKey1Multiplier;

void TAbZipDecryptEngine::InitKeys(const std::string& password) {
    key0_ = pkware::kKey0Init;
    key1_ = pkware::kKey1Init;
    key2_ = pkware::kKey2Init;
    for (const char c : password) {
        UpdateKeys(static_cast<uint8_t>(c));
    }
}

// The schedule's update (pkware::TKeys::Update) through CRC-32's byte table, so that the
// schedule's own compile-time copy of the table is not linked in.
void TAbZipDecryptEngine::UpdateKeys(uint8_t plain_byte) {
    const uint32_t* const crc_table = crc32_internal::ByteTable();
    key0_ = (key0_ >> 8) ^ crc_table[(key0_ ^ plain_byte) & 0xFFu];
    key1_ = (key1_ + (key0_ & 0xFFu)) * kKey1Multiplier + 1u;
    key2_ = (key2_ >> 8) ^ crc_table[(key2_ ^ (key1_ >> 24)) & 0xFFu];
}

bool TAbZipDecryptEngine::DecodeHeader(const uint8_t (&header)[12], const std::string& password,
                                       uint32_t check_value) {
    InitKeys(password);
    uint8_t plain[kHeaderBytes];
    for (std::size_t i = 0; i < kHeaderBytes; ++i) {
        plain[i] = header[i];
    }
    DecodeBuffer(plain, kHeaderBytes);
    ready_ = plain[kHeaderBytes - 1] == static_cast<uint8_t>(check_value >> 24);
    return ready_;
}

// The loop is the standard step rearranged so that the serial chain per byte (key 2 ->
// keystream -> key 0 -> key 1 -> key 2) holds as few operations as possible: key 0 xor the
// cipher byte and key 1 * 134775813 + 1 are computed beside the chain, and the top byte of
// key 1 indexes the table without masking.
void TAbZipDecryptEngine::DecodeBuffer(void* buffer, std::size_t count) {
    uint32_t k0 = key0_;
    uint32_t k1 = key1_;
    uint32_t k2 = key2_;
    const uint32_t* const crc_table = crc32_internal::ByteTable();
    auto* p = static_cast<uint8_t*>(buffer);
    for (std::size_t i = 0; i < count; ++i) {
        const uint32_t cipher = p[i];
        const uint32_t k0_cipher = k0 ^ cipher;
        const uint32_t k1_scaled = k1 * kKey1Multiplier + 1u;
        const uint32_t keystream = KeystreamByte(k2);
        p[i] = static_cast<uint8_t>(cipher ^ keystream);
        // (key 1 + low byte of key 0) * M + 1 = key 1 * M + 1 + low byte * M (mod 2^32)
        k0 = (k0 >> 8) ^ crc_table[(k0_cipher ^ keystream) & 0xFFu];
        k1 = k1_scaled + (k0 & 0xFFu) * kKey1Multiplier;
        k2 = (k2 >> 8) ^ crc_table[(k2 & 0xFFu) ^ (k1 >> 24)];
    }
    key0_ = k0;
    key1_ = k1;
    key2_ = k2;
}

TAbDfDecryptStream::TAbDfDecryptStream(rtl::TStream& stream, uint32_t check_value,
                                       std::string password)
    : stream_(stream), check_value_(check_value), password_(std::move(password)) {}

TAbDfDecryptStream::~TAbDfDecryptStream() = default;

bool TAbDfDecryptStream::IsValid() {
    uint8_t header[kHeaderBytes];
    stream_.ReadBuffer(header, kHeaderBytes);
    const bool accepted = engine_.DecodeHeader(header, password_, check_value_);
    if (!accepted) {
        stream_.Seek(-static_cast<int64_t>(kHeaderBytes), rtl::TSeekOrigin::soCurrent);
    }
    ready_ = accepted;
    return accepted;
}

std::size_t TAbDfDecryptStream::Read(void* buffer, std::size_t count) {
    const std::size_t got = stream_.Read(buffer, count);
    engine_.DecodeBuffer(buffer, got);
    return got;
}

std::size_t TAbDfDecryptStream::Write(const void* /*buffer*/, std::size_t /*count*/) { return 0; }

int64_t TAbDfDecryptStream::Seek(int64_t offset, rtl::TSeekOrigin origin) {
    return stream_.Seek(offset, origin);
}

void TAbDfDecryptStream::SetOwnsStream(std::unique_ptr<rtl::TStream> stream) {
    owned_stream_ = std::move(stream);
}

}  // namespace zip
