// Traditional PKWARE decryption: the shared ZipCrypto fixtures and archives made by Info-ZIP
// zip and 7-Zip at test time accept their password (check byte from the CRC-32, or from the
// local header's time when bit 3 is set) and decode to the CRC-32 of the catalog; a wrong
// password is refused and the input moved back; the header check and stream contract.
#include "zip/decode/decrypt.h"

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/test_common.h"
#include "gtest/gtest.h"
#include "rtl/exceptions.h"
#include "rtl/stream.h"
#include "zip/decode/inflate.h"
#include "zip_fixture.h"

namespace zip::testing {
namespace {

void Fill(rtl::TMemoryStream& s, const std::vector<uint8_t>& bytes) {
    if (!bytes.empty()) {
        s.Write(bytes.data(), bytes.size());
    }
    s.SetPosition(0);
}

// The check value the item pipeline picks: the local header's time for bit 3, else the CRC.
uint32_t CheckValueOf(const TZipEntry& e) {
    return (e.local_flags & 0x0008) != 0 ? uint32_t{e.local_time} << 16 : e.crc;
}

// Decrypts and decodes one item; the content, or nothing when the password is refused.
std::optional<std::vector<uint8_t>> DecryptItem(const std::vector<uint8_t>& archive,
                                                const TZipEntry& e, const std::string& password) {
    rtl::TMemoryStream input;
    Fill(input, EntryData(archive, e));
    TAbDfDecryptStream decrypt(input, CheckValueOf(e), password);
    if (!decrypt.IsValid()) {
        EXPECT_EQ(input.Position(), 0);
        return std::nullopt;
    }
    rtl::TMemoryStream out;
    if (e.uncompressed_size == 0) {
        // nothing follows the header (CopyFrom would take a count of 0 as "everything")
    } else if (e.method == 0) {
        out.CopyFrom(decrypt, static_cast<int64_t>(e.uncompressed_size));
    } else {
        TAbDeflateHelper settings;
        settings.SetOptions(e.method == 9 ? kAbDeflate64Option : 0);
        Inflate(decrypt, out, &settings);
    }
    return std::vector<uint8_t>(out.Memory(), out.Memory() + out.Size());
}

// Whether a wrong password fails to give the item's content. The header check compares one
// byte, so about one wrong password in 256 passes it (the rest of the header is random when
// an archiver writes it); such a password then decodes to other bytes or to corrupt data.
bool RefusesPassword(const std::vector<uint8_t>& archive, const TZipEntry& e,
                     const std::string& password) {
    try {
        const auto content = DecryptItem(archive, e, password);
        return !content || content->size() != e.uncompressed_size || Crc32(*content) != e.crc ||
               e.uncompressed_size == 0;
    } catch (const rtl::Exception&) {
        return true;  // corrupt Deflate data or a short item: refused all the same
    }
}

// Every encrypted stored or deflated item decodes under `password` to its catalog CRC-32,
// and `wrong` is refused for each. Returns how many items were checked.
int CheckArchive(const std::vector<uint8_t>& archive, const std::string& password,
                 const std::string& wrong) {
    int checked = 0;
    for (const TZipEntry& e : ReadZipEntries(archive)) {
        if ((e.flags & 1) == 0 || (e.method != 0 && e.method != 8 && e.method != 12)) {
            continue;
        }
        SCOPED_TRACE(e.name);
        if (e.method == 12) {  // bzip2 is another decoder's: the password check only
            rtl::TMemoryStream input;
            Fill(input, EntryData(archive, e));
            EXPECT_TRUE(TAbDfDecryptStream(input, CheckValueOf(e), password).IsValid());
            continue;
        }
        const auto content = DecryptItem(archive, e, password);
        EXPECT_TRUE(content.has_value());
        if (content) {
            EXPECT_EQ(content->size(), e.uncompressed_size);
            EXPECT_EQ(Crc32(*content), e.crc);
        }
        EXPECT_TRUE(RefusesPassword(archive, e, wrong));
        ++checked;
    }
    return checked;
}

TEST(DecryptFixtures, EncryptedItems_AcceptTheirPasswordAndRefuseAWrongOne) {
    struct Case {
        const char* file;
        const char* password;
        int items;
    };
    const Case cases[] = {
        {"real/sharpcompress-zipcrypto.zip", "test", 8},
        {"real/sharpcompress-Zip.deflate.pkware.zip", "12345678", 1},
        {"real/sharpcompress-Zip.bzip2.pkware.zip", "test", 0},
        {"real/dotnet-PasswordProtected_MixedEncryptions.zip", "S3cur3P@ssw0rd", 1},
        {"generated/gen-zipcrypto-7z.zip", "secret", 3},
        {"generated/gen-zipcrypto-infozip-bit3.zip", "secret", 3},
        {"generated/gen-zipcrypto-infozip-pipe.zip", "secret", 3},
        {"generated/gen-zipcrypto-infozip-stored-pipe.zip", "secret", 2},
        {"generated/gen-zipcrypto-infozip-streamed.zip", "secret", 1},
    };
    if (!FixturePath("MANIFEST.tsv")) {
        SETUP_SKIP_MISSING(kFixtures) << "SETUP_FIXTURES does not point at the shared fixtures";
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const auto path = FixturePath(c.file);
        ASSERT_TRUE(path.has_value());
        EXPECT_EQ(CheckArchive(ReadFileBytes(*path), c.password, "wrong password"), c.items);
    }
}

// With bit 3 the check byte is the high byte of the local header's time, which in these
// archives differs from the CRC's high byte: checking against the CRC refuses the password.
TEST(DecryptFixtures, Bit3Items_AreCheckedAgainstTheLocalTime) {
    const auto path = FixturePath("generated/gen-zipcrypto-infozip-bit3.zip");
    if (!path) {
        SETUP_SKIP_MISSING(kFixtures) << "SETUP_FIXTURES does not point at the shared fixtures";
    }
    const std::vector<uint8_t> archive = ReadFileBytes(*path);
    for (const TZipEntry& e : ReadZipEntries(archive)) {
        SCOPED_TRACE(e.name);
        ASSERT_NE(e.local_flags & 0x0008, 0);
        rtl::TMemoryStream input;
        Fill(input, EntryData(archive, e));
        EXPECT_TRUE(TAbDfDecryptStream(input, uint32_t{e.local_time} << 16, "secret").IsValid());
        if ((e.crc >> 24) != (e.local_time >> 8)) {
            rtl::TMemoryStream again;
            Fill(again, EntryData(archive, e));
            EXPECT_FALSE(TAbDfDecryptStream(again, e.crc, "secret").IsValid());
        }
    }
}

TEST(DecryptTools, ArchivesMadeByZipAnd7Zip_Decrypt) {
    if (!HaveProgram("zip") || !HaveProgram("7z")) {
        SETUP_SKIP_MISSING(kLinuxTool) << "zip or 7z is not installed";
    }
    const std::string dir = MakeTempFolder();
    ASSERT_FALSE(dir.empty());
    std::string text;
    for (int i = 0; i < 5000; ++i) {
        text += "line " + std::to_string(i * 7919 % 1000) + " of the installer payload\n";
    }
    std::ofstream(dir + "/a.txt") << text;
    std::ofstream(dir + "/b.txt") << "short";
    std::ofstream(dir + "/empty.txt");
    const std::string pw = "7!k&Qw9*Lm[b]P3_x~Tz8;Ye,Hn5?Uo^";
    const std::map<std::string, std::string> commands = {
        {"zip", "zip -q -X -P '" + pw + "' z.zip a.txt b.txt empty.txt"},
        {"zip stored", "zip -q -X -0 -P '" + pw + "' z0.zip a.txt b.txt"},
        {"zip to a pipe (bit 3)", "zip -q -X -P '" + pw + "' - a.txt b.txt | cat > zp.zip"},
        {"7z", "7z a -tzip -mem=ZipCrypto '-p" + pw + "' 7.zip a.txt b.txt empty.txt >/dev/null"},
        {"7z stored",
         "7z a -tzip -mx=0 -mem=ZipCrypto '-p" + pw + "' 70.zip a.txt b.txt >/dev/null"},
    };
    const std::map<std::string, std::string> archives = {{"zip", "z.zip"},
                                                         {"zip stored", "z0.zip"},
                                                         {"zip to a pipe (bit 3)", "zp.zip"},
                                                         {"7z", "7.zip"},
                                                         {"7z stored", "70.zip"}};
    for (const auto& [name, command] : commands) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(RunCommand("cd " + dir + " && " + command));
        const std::vector<uint8_t> archive = ReadFileBytes(dir + "/" + archives.at(name));
        EXPECT_GE(CheckArchive(archive, pw, "7!k&Qw9*Lm[b]P3_x~Tz8;Ye,Hn5?Uo"), 2);
    }
    RunCommand("rm -rf '" + dir + "'");
}

// --- the header check and the stream --------------------------------------------------------

// Encrypts with the engine: a copy decrypting a zero byte yields the next keystream byte.
std::vector<uint8_t> Encrypt(const std::vector<uint8_t>& plain, const std::string& password) {
    TAbZipDecryptEngine engine;
    engine.InitKeys(password);
    std::vector<uint8_t> out;
    for (const uint8_t p : plain) {
        TAbZipDecryptEngine probe = engine;
        uint8_t keystream = 0;
        probe.DecodeBuffer(&keystream, 1);
        out.push_back(static_cast<uint8_t>(p ^ keystream));
        engine.UpdateKeys(p);
    }
    return out;
}

std::vector<uint8_t> EncryptedItem(uint8_t check_byte, const std::string& content,
                                   const std::string& password) {
    std::vector<uint8_t> plain = {0xA1, 0x03, 0x77, 0x00, 0xFE, 0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC};
    plain.push_back(check_byte);
    plain.insert(plain.end(), content.begin(), content.end());
    return Encrypt(plain, password);
}

TEST(DecryptStream, HeaderCheck_ComparesOnlyTheHighByteOfTheCheckValue) {
    const std::vector<uint8_t> item = EncryptedItem(0x12, "payload", "pw");
    const std::pair<uint32_t, bool> cases[] = {
        {0x12000000, true},  {0x12FFFFFF, true},  {0x12345678, true},
        {0x13000000, false}, {0x00000012, false}, {0x11FFFFFF, false},
    };
    for (const auto& [check_value, accepted] : cases) {
        SCOPED_TRACE(check_value);
        rtl::TMemoryStream input;
        Fill(input, item);
        TAbDfDecryptStream decrypt(input, check_value, "pw");
        EXPECT_EQ(decrypt.IsValid(), accepted);
        EXPECT_EQ(decrypt.Ready(), accepted);
        EXPECT_EQ(input.Position(), accepted ? 12 : 0);
    }
}

TEST(DecryptStream, TimeCheckValue_UsesTheTimesHighByte) {
    // A local header time word 0x6C12 gives the check value 0x6C120000: byte 0x6C.
    const std::vector<uint8_t> item = EncryptedItem(0x6C, "x", "pw");
    rtl::TMemoryStream input;
    Fill(input, item);
    EXPECT_TRUE(TAbDfDecryptStream(input, uint32_t{0x6C12} << 16, "pw").IsValid());
}

TEST(DecryptStream, RefusedPassword_RewindsSoTheNextTryReadsTheSameHeader) {
    const std::vector<uint8_t> item = EncryptedItem(0x40, "the content", "right");
    rtl::TMemoryStream input;
    Fill(input, item);
    input.SetPosition(0);
    {
        TAbDfDecryptStream wrong(input, 0x40000000, "wrong");
        EXPECT_FALSE(wrong.IsValid());
    }
    EXPECT_EQ(input.Position(), 0);  // and input is still usable after `wrong` is gone
    TAbDfDecryptStream right(input, 0x40000000, "right");
    ASSERT_TRUE(right.IsValid());
    char text[11];
    EXPECT_EQ(right.Read(text, 0), 0u);  // a read of nothing leaves the keys alone
    EXPECT_EQ(right.Read(text, sizeof text), sizeof text);
    EXPECT_EQ(std::string(text, sizeof text), "the content");
    EXPECT_EQ(right.Read(text, sizeof text), 0u);
}

TEST(DecryptStream, EmptyPassword_UsesTheInitialKeys) {
    const std::vector<uint8_t> item = EncryptedItem(0x99, "abc", "");
    rtl::TMemoryStream input;
    Fill(input, item);
    EXPECT_TRUE(TAbDfDecryptStream(input, 0x99000000, "").IsValid());
}

TEST(DecryptStream, ShortHeader_RaisesStreamReadError) {
    rtl::TMemoryStream input;
    Fill(input, std::vector<uint8_t>(11, 0x55));
    TAbDfDecryptStream decrypt(input, 0, "pw");
    EXPECT_THROW(decrypt.IsValid(), rtl::EReadError);
}

TEST(DecryptStream, WriteAndSeek_WriteNothingAndPassThrough) {
    rtl::TMemoryStream input;
    Fill(input, std::vector<uint8_t>(40, 0x55));
    TAbDfDecryptStream decrypt(input, 0, "pw");
    EXPECT_EQ(decrypt.Write("abc", 3), 0u);
    EXPECT_EQ(input.Size(), 40);
    EXPECT_EQ(decrypt.Seek(7, rtl::TSeekOrigin::soBeginning), 7);
    EXPECT_EQ(input.Position(), 7);
    EXPECT_EQ(decrypt.Seek(0, rtl::TSeekOrigin::soEnd), 40);
}

TEST(DecryptStream, OwnsStream_FreesTheWrappedStreamOnlyWhenHandedOver) {
    class TrackedStream : public rtl::TMemoryStream {
      public:
        explicit TrackedStream(bool& freed) : freed_(freed) {}
        ~TrackedStream() override { freed_ = true; }

      private:
        bool& freed_;
    };
    bool freed = false;
    auto wrapped = std::make_unique<TrackedStream>(freed);
    {
        TAbDfDecryptStream decrypt(*wrapped, 0, "pw");
        EXPECT_FALSE(decrypt.OwnsStream());
    }
    EXPECT_FALSE(freed);
    {
        TAbDfDecryptStream decrypt(*wrapped, 0, "pw");
        decrypt.SetOwnsStream(std::move(wrapped));
        EXPECT_TRUE(decrypt.OwnsStream());
        EXPECT_FALSE(freed);
    }
    EXPECT_TRUE(freed);
}

// The APPNOTE key schedule and keystream on "secret" over zero bytes, against the values of
// Python's zipfile (an independent implementation).
TEST(DecryptEngine, KeysAndKeystream_MatchAnIndependentImplementation) {
    TAbZipDecryptEngine engine;
    engine.InitKeys("secret");
    std::vector<uint8_t> zeros(8, 0);
    engine.DecodeBuffer(zeros.data(), zeros.size());
    // zipfile._ZipDecrypter(b"secret")(bytes(8))
    EXPECT_EQ(zeros, (std::vector<uint8_t>{0xC8, 0x4F, 0xE7, 0x86, 0xBA, 0xB7, 0x34, 0x1D}));

    // The installer's default password over the bytes 0 to 255, in one call and in pieces:
    // zipfile._ZipDecrypter(password)(bytes(range(256))).hex()
    const std::string expected_hex =
        "09693013dc9c810bd576ab41ab6ec800945c71aeba8c0e065d7443aac0d3d6f7000f1426f230e396da52"
        "a5c019e89e5c66eef26c30b8b5b4c875117f1e43df13b9a69167f66e523eefdca1ec5c4ca185e1d303ef"
        "cdc36f88a05e95ebbe260a57c721e61dd0bfd813c2682e46b4d88ba44def4256183c036e6cf631ef774f"
        "836512fef99d7d97026f5cece8aa873779354a2239393cb46e83774bee9c5d2a203607a688b35b03a7f8"
        "a98f465b324518d4c819965fb2de1b5adb13632c041388b0cf251eddb9ef1f12a1b3bdc4a46a2e4cd824"
        "1cd3c4c9280fb3f2a981f3ff53eb6cdb2e54708af4b89239376ad33ce5ffafcdf59c117a5714f09bba8a"
        "298e80c1";
    for (const std::size_t piece : {256u, 1u, 7u, 100u}) {
        SCOPED_TRACE(piece);
        TAbZipDecryptEngine e;
        e.InitKeys("7!k&Qw9*Lm[b]P3_x~Tz8;Ye,Hn5?Uo^");
        std::vector<uint8_t> data(256);
        for (std::size_t i = 0; i < data.size(); ++i) {
            data[i] = static_cast<uint8_t>(i);
        }
        for (std::size_t at = 0; at < data.size(); at += piece) {
            e.DecodeBuffer(data.data() + at, std::min(piece, data.size() - at));
        }
        std::string hex;
        for (const uint8_t b : data) {
            hex += "0123456789abcdef"[b >> 4];
            hex += "0123456789abcdef"[b & 15];
        }
        EXPECT_EQ(hex, expected_hex);
    }
}

}  // namespace
}  // namespace zip::testing
