// Every item of the shared fixture archives (made by other tools, listed with their sizes and
// CRC-32 values in MANIFEST.tsv) decodes through the archive's stream slot to exactly the size
// and CRC-32 of the manifest, and passes the test slot: stored, shrink, reduce, implode,
// Deflate, Deflate64 and bzip2, encrypted or not, single files and split sets. Then the
// encrypted bzip2 items to files.
#include <iostream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "../catalog/catalog_test_util.h"
#include "../legacy/legacy_test_util.h"
#include "gtest/gtest.h"
#include "pipeline_test_util.h"
#include "rtl/files.h"
#include "zip/decode/bzip2_stream.h"
#include "zip/decode/pipeline.h"
#include "zip/errors.h"
#include "zip/util/abutils.h"

namespace {

using pipeline_test::TCrcSink;

// Archives not decoded here, and why.
const std::map<std::string, const char*>& Skipped() {
    static const std::map<std::string, const char*> skipped = {
        {"real/commons-5GB_of_Zeros_PKZip.zip", "5 GB of output: too slow for a unit test"},
    };
    return skipped;
}

// Items that must fail, by file and catalog index, with the message they fail with.
const std::map<std::pair<std::string, int>, std::string>& ExpectedFailures() {
    static const std::map<std::pair<std::string, int>, std::string> failures = {
        // WinZip AES (method 99): not decoded here, and said so before any password is tried
        // (its salt and verifier are no traditional encryption header).
        {{"real/dotnet-PasswordProtected_MixedEncryptions.zip", 1},
         "Cannot extract file - unsupported compression method"},
    };
    return failures;
}

TEST(PipelineFixtures, EveryItem_DecodesToTheManifestSizeAndCrc) {
    const std::string dir = legacy_test::FixturesZipDir();
    if (dir.empty()) {
        SETUP_SKIP_MISSING(kFixtures)
            << "SETUP_FIXTURES is not set (or has no zip folder): fixtures not decoded";
    }
    const bool have_bzip2 = pipeline_test::HaveBzip2Library();
    if (!have_bzip2) {
        std::cout << "[   NOTE   ] no bzip2 library: method 12 items must fail with \""
                  << zip::kSBzip2LibraryNotFound << "\"\n";
        EXPECT_EQ(test_common::MissingOutcome(test_common::TMissing::kLinuxTool),
                  ::testing::TestPartResult::kSkip)
            << "SETUP_REQUIRE_ALL=1 and no bzip2 library: method 12 items not decoded";
    }
    std::map<std::string, std::vector<legacy_test::TManifestRow>> files;
    std::vector<std::string> order;
    for (const auto& row : legacy_test::ReadManifest(dir)) {
        if (files.find(row.file) == files.end()) {
            order.push_back(row.file);
        }
        files[row.file].push_back(row);
    }
    ASSERT_GT(order.size(), 50u);
    std::set<int> decoded_methods;
    int decoded = 0;
    for (const std::string& file : order) {
        if (Skipped().count(file) != 0) {
            continue;
        }
        SCOPED_TRACE(file);
        const auto& rows = files[file];
        auto archive = catalog_test::LoadZip(legacy_test::JoinPath(dir, file));
        zip::InstallItemDecoders(*archive);
        archive->SetPassword(test_common::FixturePassword(file));
        ASSERT_EQ(archive->Count(), static_cast<int>(rows.size()));
        for (int i = 0; i < archive->Count(); ++i) {
            const auto& row = rows[static_cast<std::size_t>(i)];
            SCOPED_TRACE("item " + std::to_string(i) + " " + archive->Items(i).FileName());
            const auto expected = ExpectedFailures().find({file, i});
            std::string failure;
            if (expected != ExpectedFailures().end()) {
                failure = expected->second;
            } else if (row.method == 12 && !have_bzip2 && row.uncompressed != 0) {
                failure = zip::kSBzip2LibraryNotFound;
            }
            TCrcSink sink;
            try {
                archive->ExtractItemToStreamAt(i, sink);
                EXPECT_TRUE(failure.empty()) << "decoded, expected: " << failure;
            } catch (const std::exception& e) {
                EXPECT_EQ(e.what(), failure);
                continue;
            }
            EXPECT_EQ(sink.Size(), row.uncompressed);
            EXPECT_EQ(sink.Crc(), row.crc);
            EXPECT_FALSE(sink.out_of_order);
            // The test slot decodes the same way into a sink of its own.
            EXPECT_NO_THROW(archive->TestHelper(*archive, archive->Items(i)));
            if (row.uncompressed != 0) {
                decoded_methods.insert(row.method);
                ++decoded;
            }
        }
    }
    std::set<int> methods = {0, 1, 2, 3, 5, 6, 8, 9};  // no fixture uses method 4
    if (have_bzip2) {
        methods.insert(12);
    }
    EXPECT_EQ(decoded_methods, methods);
    EXPECT_GT(decoded, 500);
}

// ZipCrypto over bzip2, checked against the CRC-32 bytes: each item to a file of the right
// size and CRC-32 (SOURCES.md gives them), the password asked once.
TEST(PipelineFixtures, EncryptedBzip2Items_ExtractToFiles) {
    const std::string dir = legacy_test::FixturesZipDir();
    if (dir.empty()) {
        SETUP_SKIP_MISSING(kFixtures)
            << "SETUP_FIXTURES is not set (or has no zip folder): fixtures not decoded";
    }
    if (!pipeline_test::HaveBzip2Library()) {
        SETUP_SKIP_MISSING(kLinuxTool)
            << "no bzip2 library here (" << zip::kSBzip2LibraryNotFound << ")";
    }
    auto archive = catalog_test::LoadZip(
        legacy_test::JoinPath(dir, "real/sharpcompress-Zip.bzip2.pkware.zip"));
    zip::InstallItemDecoders(*archive);
    int asks = 0;
    archive->OnNeedPassword = [&asks](zip::TAbObject&, std::string& password) {
        ++asks;
        password = "test";
    };
    struct TCase {
        const char* name;  // UTF-8, as the catalog decodes it
        int64_t size;
        uint32_t crc;
    };
    const TCase cases[] = {
        {"exe/test.exe", 45056, 0xcfb109c8},
        {"jpg/test.jpg", 40372, 0x088814e3},
        {"\xd1\x82\xd0\xb5\xd1\x81\xd1\x82.txt", 15498, 0x9bd160fa},
    };
    catalog_test::TempFolder folder;
    int n = 0;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        const int index = archive->FindItem(c.name);
        ASSERT_GE(index, 0);
        ASSERT_TRUE(archive->Items(index).IsEncrypted());
        ASSERT_EQ(archive->Items(index).CompressionMethod(), 12);
        const std::string name = folder / ("item" + std::to_string(n++) + ".bin");
        archive->ExtractItemAt(index, name);
        const std::string content = catalog_test::ReadFile(name);
        EXPECT_EQ(static_cast<int64_t>(content.size()), c.size);
        EXPECT_EQ(zip::Crc32OfBytes(content), c.crc);
    }
    EXPECT_EQ(asks, 1);
}

}  // namespace
