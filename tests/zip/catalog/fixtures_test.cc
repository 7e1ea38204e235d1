// The catalog of every shared fixture archive against MANIFEST.tsv (written from other tools'
// listings): method, flags, CRC-32, sizes, start disk and the stored name bytes of each entry
// in catalog order, decoded names where the manifest gives them as text, and the expected
// error for the archives that are broken on purpose. Split sets are opened by their last part.
#include <map>
#include <string>

#include "catalog_test_util.h"
#include "gtest/gtest.h"
#include "zip/archive.h"

namespace {

using catalog_test::FixturesZipDir;
using catalog_test::JoinPath;
using catalog_test::ManifestFiles;
using catalog_test::TManifestRow;

enum class TOutcome { kLoads, kZipInvalid, kOpenError };

// Fixtures whose catalog cannot be read as the manifest lists it, and why. None now: the two
// that once failed open as Python reads them (real/ziprs-zip64_demo.zip has 14 bytes before
// the archive that its offsets do not count; the Zip64 locator of
// real/sharpcompress-Zip.zip64.compressedonly.zip counts 0 disks, which means one).
const std::map<std::string, TOutcome>& ExpectedFailures() {
    static const std::map<std::string, TOutcome> failures;
    return failures;
}

TEST(CatalogFixtures, EveryArchive_MatchesManifest) {
    const std::string dir = FixturesZipDir();
    if (dir.empty()) {
        SETUP_SKIP_MISSING(kFixtures)
            << "SETUP_FIXTURES is not set (or has no zip folder): fixtures not checked";
    }
    const auto files = ManifestFiles(dir);
    ASSERT_GT(files.size(), 50u);
    for (const auto& [file, rows] : files) {
        SCOPED_TRACE(file);
        const auto failure = ExpectedFailures().find(file);
        const TOutcome outcome =
            failure == ExpectedFailures().end() ? TOutcome::kLoads : failure->second;
        std::unique_ptr<zip::TAbZipArchive> archive;
        try {
            archive = catalog_test::LoadZip(JoinPath(dir, file));
            EXPECT_EQ(outcome, TOutcome::kLoads) << "loaded, but a failure was expected";
        } catch (const zip::EAbZipInvalid&) {
            EXPECT_EQ(outcome, TOutcome::kZipInvalid) << "EAbZipInvalid";
            continue;
        } catch (const rtl::EFOpenError&) {
            EXPECT_EQ(outcome, TOutcome::kOpenError) << "EFOpenError";
            continue;
        } catch (const std::exception& e) {
            ADD_FAILURE() << "unexpected exception: " << e.what();
            continue;
        }
        if (outcome != TOutcome::kLoads) {
            continue;
        }
        EXPECT_EQ(archive->Status(), zip::asIdle);
        ASSERT_EQ(archive->Count(), static_cast<int>(rows.size()));
        for (int i = 0; i < archive->Count(); ++i) {
            const zip::TAbZipItem& item = archive->Items(i);
            const TManifestRow& row = rows[static_cast<std::size_t>(i)];
            SCOPED_TRACE("entry " + std::to_string(i) + " " + item.FileName());
            EXPECT_EQ(item.RawFileName(), row.raw_name);
            EXPECT_EQ(item.CompressionMethod(), row.method);
            EXPECT_EQ(item.GeneralPurposeBitFlag(), row.flags);
            EXPECT_EQ(item.CRC32(), row.crc);
            EXPECT_EQ(item.CompressedSize(), row.compressed);
            EXPECT_EQ(item.UncompressedSize(), row.uncompressed);
            EXPECT_EQ(item.DiskNumberStart(), row.start_disk);
            // Without a Unicode path sub-field a text name decodes to itself.
            if (row.name_is_text && !item.ExtraField().Has(zip::kAbInfoZipUnicodePathSubfieldID) &&
                !item.ExtraField().Has(zip::kAbXceedUnicodePathSubfieldID)) {
                EXPECT_EQ(item.FileName(), row.raw_name);
            }
        }
    }
}

// Names decoded through the Unicode path sub-fields and the code pages, with the code pages
// fixed so that the answer does not depend on the machine.
TEST(CatalogFixtures, DecodedNames_FollowTheNameRules) {
    const std::string dir = FixturesZipDir();
    if (dir.empty()) {
        SETUP_SKIP_MISSING(kFixtures)
            << "SETUP_FIXTURES is not set (or has no zip folder): fixtures not checked";
    }
    struct TCase {
        const char* file;
        int index;
        zip::TAbCodePages pages;
        const char* name;  // UTF-8
        const char* why;
    };
    const TCase cases[] = {
        {"generated/gen-names-cp850-with-7075.zip",
         0,
         {1252, 437},
         "\xc3\x98re-\xc3\x85lborg-\xc3\x9f-\xc2\xb3.txt",
         "0x7075 with the CRC of the stored name wins over the code page"},
        {"generated/gen-names-cp850-with-7075.zip",
         1,
         {1252, 437},
         "RENAMED.TXT",
         "0x7075 with a stale CRC is ignored"},
        {"generated/gen-names-nucx-554e.zip",
         0,
         {1252, 437},
         "\xce\x95\xce\xbb\xce\xbb\xce\xb7\xce\xbd\xce\xb9\xce\xba\xce\xac-"
         "\xd1\x82\xd0\xb5\xd1\x81\xd1\x82-\xe6\x97\xa5\xe6\x9c\xac.txt",
         "0x554E NUCX UTF-16 name"},
        {"generated/gen-names-nucx-554e.zip",
         1,
         {1252, 437},
         "dir\\sub\\plain.txt",
         "backslashes are kept"},
        {"generated/gen-names-oem-cp850-cp437-noextra.zip",
         0,
         {1252, 850},
         "\xc3\x98re-\xc3\x85lborg-\xc3\x9f-\xc2\xb3.txt",
         "DOS-made name in OEM 850"},
        {"generated/gen-names-oem-cp850-cp437-noextra.zip",
         1,
         {1252, 850},
         "\xc3\x87-\xc3\xbc-\xc3\xb8-\xc3\x98-\xc6\x92-\xc3\xb1.txt",
         "CP437 bytes read as 850"},
        {"generated/gen-names-oem-cp850-cp437-noextra.zip",
         1,
         {1252, 437},
         "\xc3\x87-\xc3\xbc-\xc2\xa2-\xc2\xa5-\xc6\x92-\xc3\xb1.txt",
         "DOS-made name in OEM 437"},
        {"generated/gen-names-oem-cp850-cp437-noextra.zip",
         0,
         {1252, 437},
         "\xc2\xa5re-\xc3\x85lborg-\xc3\x9f-\xe2\x81\xbf.txt",
         "CP850 bytes read as 437: superscript n kept, though ANSI 1252 has no form of it"},
        {"real/commons-utf8-7zip-test.zip",
         1,
         {1252, 437},
         "\xc3\x96lf\xc3\xa4sser.txt",
         "OEM name without extra field"},
        {"real/commons-utf8-7zip-test.zip",
         2,
         {1252, 437},
         "\xe2\x82\xac_for_Dollar.txt",
         "UTF-8 flag"},
        {"real/commons-utf8-winzip-test.zip",
         0,
         {1252, 437},
         "\xe2\x82\xac_for_Dollar.txt",
         "0x7075 over an ANSI name"},
        {"real/commons-test-winzip.zip",
         4,
         {1252, 437},
         "\xc3\xa4\\\xc3\xbc.txt",
         "0x7075 with backslash separators"},
        {"real/ziprs-chinese.zip",
         0,
         {1252, 437},
         "\xe4\xb8\x83\xe4\xb8\xaa\xe6\x88\xbf\xe9\x97\xb4.txt",
         "0x7075 over GBK"},
        {"real/ziprs-non_utf8.zip",
         0,
         {1252, 437},
         "\xc3\x96\xc3\x90\xc3\x8e\xc3\x84",
         "Unix-made, not OEM text: read as ANSI"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " #" + std::to_string(c.index) + ": " + c.why);
        zip::SetNameCodePages(c.pages);
        try {
            const auto archive = catalog_test::LoadZip(JoinPath(dir, c.file));
            EXPECT_EQ(archive->Items(c.index).FileName(), c.name);
        } catch (const std::exception& e) {
            ADD_FAILURE() << e.what();
        }
    }
    zip::SetNameCodePages({0, 0});
}

}  // namespace
