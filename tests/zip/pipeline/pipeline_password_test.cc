// The password loop on encrypted archives made by zip and 7z at test time and on the shared
// fixtures: how many times the encryption header is tested (reads at the item's first data
// byte are counted), when OnNeedPassword is asked and what its answers do, and which byte the
// header is checked against (the local header's time with flag bit 3, else the CRC-32).
#include <cstdint>
#include <iostream>
#include <string>
#include <vector>

#include "../catalog/catalog_test_util.h"
#include "gtest/gtest.h"
#include "pipeline_test_util.h"
#include "rtl/files.h"
#include "zip/decode/pipeline.h"
#include "zip/errors.h"

namespace {

using pipeline_test::TCrcSink;
using pipeline_test::TEncryptedSource;
using pipeline_test::TMemoryArchive;

enum class TOutcome { kDecodes, kInvalidPassword, kUserAbort };

struct TLoopCase {
    const char* why;
    const char* preset;  // "R": the right password, "W<n>": refused one n
    uint8_t retries;
    bool handler;                      // whether OnNeedPassword is attached
    std::vector<const char*> answers;  // the handler's answers in turn ("=": leave it as is)
    TOutcome outcome;
    int header_tests;
    int asks;
};

std::string Resolve(const std::string& code, const TEncryptedSource& source,
                    const std::vector<std::string>& refused) {
    if (code == "R") {
        return source.password;
    }
    if (!code.empty() && code[0] == 'W') {
        return refused[static_cast<std::size_t>(std::stoi(code.substr(1)))];
    }
    return code;
}

// The archives are made once per run; what could not be had is said once.
struct TSources {
    std::vector<TEncryptedSource> archives;
    std::string missing_tools;
    std::string missing_fixtures;
};
const TSources& Sources() {
    static const TSources sources = [] {
        TSources made;
        made.archives = pipeline_test::EncryptedSources(made.missing_tools, made.missing_fixtures);
        if (!made.missing_tools.empty() || !made.missing_fixtures.empty()) {
            std::cout << "[   NOTE   ] not covered here: " << made.missing_tools
                      << made.missing_fixtures << "\n";
        }
        return made;
    }();
    return sources;
}

class PasswordLoop : public ::testing::Test {
  protected:
    // The tests run on the archives there are; where scripts/test requires everything, a
    // missing source fails them (a Linux tool only in the Linux build).
    void SetUp() override {
        using test_common::TMissing;
        const TSources& sources = Sources();
        const bool none = sources.archives.empty();
        if (!sources.missing_fixtures.empty() && (none || test_common::RequireAll())) {
            SETUP_SKIP_MISSING(kFixtures) << sources.missing_fixtures;
        }
        if (!sources.missing_tools.empty() &&
            (none || test_common::MissingOutcome(TMissing::kLinuxTool) !=
                         ::testing::TestPartResult::kSkip)) {
            SETUP_SKIP_MISSING(kLinuxTool) << sources.missing_tools;
        }
    }
    const std::vector<TEncryptedSource>& sources_ = Sources().archives;
};

TEST_F(PasswordLoop, HeaderTestsAndQuestions_FollowTheRetries) {
    const TLoopCase cases[] = {
        {"wrong preset, default retries, no handler: four tests of the same password",
         "W0",
         3,
         false,
         {},
         TOutcome::kInvalidPassword,
         4,
         0},
        {"wrong preset, no retries", "W0", 0, false, {}, TOutcome::kInvalidPassword, 1, 0},
        {"empty password, no handler: refused before any header is read",
         "",
         3,
         false,
         {},
         TOutcome::kInvalidPassword,
         0,
         0},
        {"empty password, the handler answers empty",
         "",
         3,
         true,
         {""},
         TOutcome::kInvalidPassword,
         0,
         1},
        {"empty password, the handler gives the right one",
         "",
         3,
         true,
         {"R"},
         TOutcome::kDecodes,
         1,
         1},
        {"wrong preset, the handler answers empty: user abort",
         "W0",
         3,
         true,
         {""},
         TOutcome::kUserAbort,
         1,
         1},
        {"wrong preset, a wrong answer, then the right one",
         "W0",
         3,
         true,
         {"W1", "R"},
         TOutcome::kDecodes,
         3,
         2},
        {"empty password, wrong answers only: the first question counts as a try",
         "",
         3,
         true,
         {"W0", "W1", "W2", "W3", "W0"},
         TOutcome::kInvalidPassword,
         3,
         3},
        {"wrong preset, the handler keeps it",
         "W0",
         3,
         true,
         {"=", "=", "="},
         TOutcome::kInvalidPassword,
         4,
         3},
        {"right preset", "R", 3, true, {}, TOutcome::kDecodes, 1, 0},
        {"right preset, no retries", "R", 0, false, {}, TOutcome::kDecodes, 1, 0},
    };
    for (const TEncryptedSource& source : sources_) {
        SCOPED_TRACE(source.label);
        const std::vector<std::string> refused = pipeline_test::RefusedPasswords(source, 4);
        ASSERT_EQ(refused.size(), 4u);
        for (const TLoopCase& c : cases) {
            SCOPED_TRACE(c.why);
            TMemoryArchive memory(source.bytes);
            zip::TAbZipArchive& archive = memory.Archive();
            archive.SetPassword(Resolve(c.preset, source, refused));
            archive.SetPasswordRetries(c.retries);
            int asks = 0;
            if (c.handler) {
                archive.OnNeedPassword = [&](zip::TAbObject& sender, std::string& password) {
                    EXPECT_EQ(&sender, &archive);
                    EXPECT_EQ(password, archive.Password());
                    const std::size_t turn = static_cast<std::size_t>(asks++);
                    ASSERT_LT(turn, c.answers.size()) << "asked once too often";
                    if (std::string(c.answers[turn]) != "=") {
                        password = Resolve(c.answers[turn], source, refused);
                    }
                };
            }
            const zip::TAbZipItem& item = memory.Item(source.item);
            const int64_t data = pipeline_test::DataOffset(source.bytes, item.RelativeOffset());
            catalog_test::TempFolder folder;
            const std::string name = folder / "out.bin";
            TOutcome outcome = TOutcome::kDecodes;
            try {
                archive.ExtractItemAt(source.item, name);
            } catch (const zip::EAbZipInvalidPassword&) {
                outcome = TOutcome::kInvalidPassword;
            } catch (const zip::EAbUserAbort&) {
                outcome = TOutcome::kUserAbort;
            }
            EXPECT_EQ(outcome, c.outcome);
            EXPECT_EQ(memory.Stream().ReadsAt(data), c.header_tests);
            EXPECT_EQ(asks, c.asks);
            EXPECT_EQ(rtl::FileExists(name), c.outcome == TOutcome::kDecodes);
            EXPECT_EQ(archive.Status(), zip::asIdle);  // only an abort while decoding changes it
            if (c.outcome == TOutcome::kDecodes) {
                EXPECT_EQ(archive.Password(), source.password);  // kept for later items
            }
        }
    }
}

// A password given by the handler stays for later items: every item decodes with one question.
TEST_F(PasswordLoop, AnsweredPassword_ServesEveryItem) {
    for (const TEncryptedSource& source : sources_) {
        SCOPED_TRACE(source.label);
        TMemoryArchive memory(source.bytes);
        int asks = 0;
        memory.Archive().OnNeedPassword = [&](zip::TAbObject&, std::string& password) {
            ++asks;
            password = source.password;
        };
        for (int i = 0; i < memory.Archive().Count(); ++i) {
            SCOPED_TRACE(memory.Item(i).FileName());
            TCrcSink sink;
            EXPECT_NO_THROW(memory.Archive().ExtractItemToStreamAt(i, sink));
            EXPECT_EQ(sink.Size(), memory.Item(i).UncompressedSize());
        }
        EXPECT_EQ(asks, 1);
    }
}

// An empty encrypted item has no data to check, but its 12-byte header is still tested.
TEST_F(PasswordLoop, EmptyEncryptedItem_StillChecksThePassword) {
    bool seen = false;
    for (const TEncryptedSource& source : sources_) {
        TMemoryArchive probe(source.bytes);
        for (int i = 0; i < probe.Archive().Count(); ++i) {
            const zip::TAbZipItem& item = probe.Item(i);
            if (!item.IsEncrypted() || item.UncompressedSize() != 0 || item.IsDirectory()) {
                continue;
            }
            SCOPED_TRACE(source.label + ": " + item.FileName());
            seen = true;
            const int64_t data = pipeline_test::DataOffset(source.bytes, item.RelativeOffset());
            TEncryptedSource empty_item = source;
            empty_item.item = i;
            const std::vector<std::string> refused = pipeline_test::RefusedPasswords(empty_item, 1);
            ASSERT_EQ(refused.size(), 1u);
            for (const bool right : {true, false}) {
                TMemoryArchive memory(source.bytes);
                memory.Archive().SetPassword(right ? source.password : refused[0]);
                memory.Archive().SetPasswordRetries(0);
                catalog_test::TempFolder folder;
                const std::string name = folder / "empty.bin";
                if (right) {
                    memory.Archive().ExtractItemAt(i, name);
                    EXPECT_EQ(rtl::FileSize(name), 0);
                } else {
                    EXPECT_THROW(memory.Archive().ExtractItemAt(i, name),
                                 zip::EAbZipInvalidPassword);
                    EXPECT_FALSE(rtl::FileExists(name));
                }
                EXPECT_EQ(memory.Stream().ReadsAt(data), 1);
            }
        }
    }
    if (!seen) {
        SETUP_SKIP_MISSING(kLinuxTool) << "no empty encrypted item among the archives here";
    }
}

// Flag bit 3 of the local header (its byte at offset 6) alone decides the check byte: the
// high byte of the local header's time (offset 10) when set, else of the catalog's CRC-32.
// Flipping the bit makes the right password fail wherever the two bytes differ.
TEST_F(PasswordLoop, CheckByte_FollowsLocalHeaderBit3) {
    for (const TEncryptedSource& source : sources_) {
        SCOPED_TRACE(source.label);
        TMemoryArchive original(source.bytes);
        const zip::TAbZipItem& item = original.Item(source.item);
        const auto local = static_cast<std::size_t>(item.RelativeOffset());
        const auto byte_at = [&](std::size_t offset) {
            return static_cast<uint8_t>(source.bytes[local + offset]);
        };
        const bool bit3 = (byte_at(6) & 0x08) != 0;
        const uint8_t time_high = byte_at(11);
        const uint8_t crc_high = static_cast<uint8_t>(item.CRC32() >> 24);
        ASSERT_NE(time_high, crc_high) << "this archive cannot tell the two check bytes apart";

        std::string flipped = source.bytes;
        flipped[local + 6] = static_cast<char>(byte_at(6) ^ 0x08);
        for (const bool flip : {false, true}) {
            SCOPED_TRACE(flip ? "bit 3 flipped" : "as made");
            TMemoryArchive memory(flip ? flipped : source.bytes);
            ASSERT_EQ(memory.Item(source.item).GeneralPurposeBitFlag(),
                      item.GeneralPurposeBitFlag());  // the catalog is unchanged
            memory.Archive().SetPassword(source.password);
            TCrcSink sink;
            if (flip) {
                EXPECT_THROW(memory.Archive().ExtractItemToStreamAt(source.item, sink),
                             zip::EAbZipInvalidPassword);
            } else {
                EXPECT_NO_THROW(memory.Archive().ExtractItemToStreamAt(source.item, sink));
                EXPECT_EQ(sink.Crc(), item.CRC32());
            }
        }
        RecordProperty(source.label, bit3 ? "time check byte" : "CRC check byte");
    }
}

}  // namespace
