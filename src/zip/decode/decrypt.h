// Traditional PKWARE decryption (the ZIP application note's "traditional PKWARE encryption"):
// the three-key cipher state and a read-only stream that checks the 12-byte encryption
// header and then decrypts everything read through it, in place, in stream order.
// No buffering and no look-ahead: every byte is read once and decrypted once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "rtl/stream.h"

namespace zip {

// The cipher state: three 32-bit keys advanced by every plain byte.
class TAbZipDecryptEngine {
  public:
    // Keys for `password`, used byte for byte; an empty password leaves the initial keys.
    void InitKeys(const std::string& password);
    // Mixes one plain byte into the keys.
    void UpdateKeys(uint8_t plain_byte);
    // Starts from InitKeys(password), decrypts the 12 header bytes (a copy; `header` is not
    // changed) and accepts the password when decrypted byte 11 equals the high byte of
    // `check_value`. The keys then stand ready for the data. Sets and returns Ready().
    bool DecodeHeader(const uint8_t (&header)[12], const std::string& password,
                      uint32_t check_value);
    // Decrypts `count` bytes of `buffer` in place and advances the keys.
    void DecodeBuffer(void* buffer, std::size_t count);
    // Result of the last DecodeHeader; false after construction.
    bool Ready() const { return ready_; }

  private:
    bool ready_ = false;
    uint32_t key0_ = 0;
    uint32_t key1_ = 0;
    uint32_t key2_ = 0;
};

// A decrypting view of the item's bounded input. IsValid must be called once, before any
// Read. Seek passes to the wrapped stream without touching the keys. Raises nothing of its
// own: a short header raises the wrapped stream's rtl::EReadError.
class TAbDfDecryptStream : public rtl::TStream, public rtl::TCipherReader {
  public:
    // Stores the values; nothing is read yet. `stream` is not owned (see SetOwnsStream) and
    // must outlive this stream. Only the high byte of `check_value` is compared.
    TAbDfDecryptStream(rtl::TStream& stream, uint32_t check_value, std::string password);
    ~TAbDfDecryptStream() override;

    // Reads exactly 12 bytes (rtl::EReadError when fewer are available) and checks them.
    // After a refused password the wrapped stream is moved back by 12 bytes, so that another
    // decryption stream can be tried on the same input.
    bool IsValid();

    // Reads up to `count` bytes from the wrapped stream and decrypts those obtained.
    std::size_t Read(void* buffer, std::size_t count) override;
    // Read in two steps, so that reading and decrypting can run on different threads: the
    // bytes as stored, then their decryption in place. Every byte read must go through
    // DecryptBuffer once, in stream order, before the next DecryptBuffer or Read.
    std::size_t ReadCipher(void* buffer, std::size_t count) override {
        return stream_.Read(buffer, count);
    }
    void DecryptBuffer(void* buffer, std::size_t count) override {
        engine_.DecodeBuffer(buffer, count);
    }
    rtl::TCipherReader* CipherReader() override { return this; }
    // Writes nothing; returns 0.
    std::size_t Write(const void* buffer, std::size_t count) override;
    int64_t Seek(int64_t offset, rtl::TSeekOrigin origin) override;

    // Whether the wrapped stream is freed with this stream; false after construction.
    bool OwnsStream() const { return owned_stream_ != nullptr; }
    // Hands the wrapped stream over to this stream, which frees it on destruction. `stream`
    // must be the stream given to the constructor.
    void SetOwnsStream(std::unique_ptr<rtl::TStream> stream);

    uint32_t CheckValue() const { return check_value_; }
    const std::string& Password() const { return password_; }
    // Result of IsValid; false before it.
    bool Ready() const { return ready_; }

  private:
    rtl::TStream& stream_;
    std::unique_ptr<rtl::TStream> owned_stream_;
    uint32_t check_value_;
    std::string password_;
    TAbZipDecryptEngine engine_;
    bool ready_ = false;
};

}  // namespace zip
