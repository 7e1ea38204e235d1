// Fuzz target: the decryption stream followed by Inflate. The input is taken as plain
// compressed data, encrypted here under a password with a random-looking header whose last
// byte is the check byte; then, read back through TAbDfDecryptStream, Inflate must behave
// exactly as on the plain bytes (12 bytes further on). A wrong password must be refused
// with the input moved back, or, when the check byte happens to match, fail cleanly.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "inflate_model.h"
#include "rtl/exceptions.h"
#include "rtl/stream.h"
#include "zip/decode/decrypt.h"
#include "zip/decode/inflate.h"

namespace {

void Check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "mismatch: %s\n", what);
        std::abort();
    }
}

// Encrypts with the engine: a copy decrypting a zero byte yields the keystream byte.
std::vector<uint8_t> Encrypt(const std::vector<uint8_t>& plain, const std::string& password) {
    zip::TAbZipDecryptEngine engine;
    engine.InitKeys(password);
    std::vector<uint8_t> out;
    for (const uint8_t p : plain) {
        zip::TAbZipDecryptEngine probe = engine;
        uint8_t keystream = 0;
        probe.DecodeBuffer(&keystream, 1);
        out.push_back(static_cast<uint8_t>(p ^ keystream));
        engine.UpdateKeys(p);
    }
    return out;
}

void Fill(rtl::TMemoryStream& s, const std::vector<uint8_t>& bytes) {
    if (!bytes.empty()) {
        s.Write(bytes.data(), bytes.size());
    }
    s.SetPosition(0);
}

class SinkStream : public rtl::TStream {
  public:
    std::vector<uint8_t> data;
    std::size_t Read(void*, std::size_t) override { return 0; }
    std::size_t Write(const void* buffer, std::size_t count) override {
        const auto* p = static_cast<const uint8_t*>(buffer);
        data.insert(data.end(), p, p + count);
        return count;
    }
    int64_t Seek(int64_t, rtl::TSeekOrigin) override { return 0; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    if (size < 2 || size > (1u << 20)) {
        return 0;
    }
    const bool deflate64 = (bytes[0] & 1u) != 0;
    const uint32_t check_value = uint32_t{bytes[1]} << 24;
    const std::vector<uint8_t> plain(bytes + 2, bytes + size);
    const std::string password = "fuzz-password";

    std::vector<uint8_t> header_plain(12);
    for (std::size_t i = 0; i < 11; ++i) {
        header_plain[i] = static_cast<uint8_t>(i * 37 + size);
    }
    header_plain[11] = bytes[1];
    std::vector<uint8_t> message = header_plain;
    message.insert(message.end(), plain.begin(), plain.end());
    const std::vector<uint8_t> cipher = Encrypt(message, password);

    // Right password: same outcome as Inflate of the plain bytes.
    const zip::testing::TInflateOutcome expected = zip::testing::RealInflate(plain, deflate64);
    {
        rtl::TMemoryStream input;
        Fill(input, cipher);
        zip::TAbDfDecryptStream decrypt(input, check_value, password);
        Check(decrypt.IsValid(), "right password refused");
        SinkStream sink;
        zip::TAbDeflateHelper settings;
        settings.SetOptions(deflate64 ? zip::kAbDeflate64Option : 0);
        std::string error;
        try {
            Check(zip::Inflate(decrypt, sink, &settings) == expected.crc, "checksum");
        } catch (const zip::EAbInflateError& e) {
            error = e.Message();
        }
        Check(error == expected.error, "error message");
        Check(sink.data == expected.output, "output");
        Check(input.Position() == expected.consumed + 12, "bytes consumed");
    }
    // Wrong password: refused and rewound, or accepted by chance and then only clean errors.
    {
        rtl::TMemoryStream input;
        Fill(input, cipher);
        zip::TAbDfDecryptStream decrypt(input, check_value, "not the password");
        if (!decrypt.IsValid()) {
            Check(input.Position() == 0, "refused header not rewound");
        } else {
            SinkStream sink;
            try {
                zip::Inflate(decrypt, sink, nullptr);
            } catch (const zip::EAbInflateError&) {
            }
        }
    }
    // The raw input as cipher text with a short header.
    if (plain.size() < 12) {
        rtl::TMemoryStream input;
        Fill(input, plain);
        zip::TAbDfDecryptStream decrypt(input, check_value, password);
        bool raised = false;
        try {
            decrypt.IsValid();
        } catch (const rtl::EReadError&) {
            raised = true;
        }
        Check(raised, "short header accepted");
    }
    return 0;
}
