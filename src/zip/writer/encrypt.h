// Traditional PKWARE encryption (the ZIP application note, 6.1): the 12-byte encryption
// header in front of an item's data and the data itself, encrypted in place in stream order.
// The key schedule is the one decryption uses (zip/util/pkware_keys.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "zip/util/pkware_keys.h"

namespace zip {

// The cipher state of one item. Not thread-safe; one per item being written.
class TZipEncryptor {
  public:
    // Keys for `password`, used byte for byte (an empty password leaves the initial keys).
    explicit TZipEncryptor(std::string_view password);

    // Encrypts the item's header: bytes 0 to 10 of `header` are the caller's random bytes,
    // byte 11 becomes `check_byte` (the high byte of the item's CRC-32, or of its DOS time
    // word when the CRC follows the data). Call once, before Encrypt.
    void EncryptHeader(uint8_t (&header)[pkware::kHeaderBytes], uint8_t check_byte);
    // Encrypts `count` bytes of `data` in place and advances the keys.
    void Encrypt(uint8_t* data, std::size_t count);

  private:
    pkware::TKeys keys_;
};

}  // namespace zip
