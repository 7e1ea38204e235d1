// Traditional PKWARE encryption. Unlike decryption, the keys advance by the plain byte, which
// is known before the keystream byte: the chain key 0 -> key 1 -> key 2 never waits for the
// output, so consecutive bytes overlap in the processor and the loop stays simple.
#include "zip/writer/encrypt.h"

namespace zip {

TZipEncryptor::TZipEncryptor(std::string_view password) {
    for (const char c : password) {
        keys_.Update(static_cast<uint8_t>(c));
    }
}

void TZipEncryptor::EncryptHeader(uint8_t (&header)[pkware::kHeaderBytes], uint8_t check_byte) {
    header[pkware::kHeaderBytes - 1] = check_byte;
    Encrypt(header, pkware::kHeaderBytes);
}

void TZipEncryptor::Encrypt(uint8_t* data, std::size_t count) {
    pkware::TKeys keys = keys_;
    for (std::size_t i = 0; i < count; ++i) {
        const uint8_t plain = data[i];
        data[i] = static_cast<uint8_t>(plain ^ pkware::KeystreamByte(keys.k2));
        keys.Update(plain);
    }
    keys_ = keys;
}

}  // namespace zip
