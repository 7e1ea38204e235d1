// Archives in the shapes other writers make, which every other reader reads or refuses alike:
// written at test time by Python's zipfile with one field patched each
// (scripts/make-real-world-zips.py documents which), and loaded as a catalog.
#include <cstdlib>
#include <string>
#include <vector>

#include "catalog_test_util.h"
#include "gtest/gtest.h"
#include "rtl/stream.h"
#include "zip/archive.h"
#include "zip/errors.h"
#include "zip/names.h"

namespace {

using catalog_test::Le16;
using catalog_test::Le32;
using catalog_test::Le64;
using catalog_test::TempFolder;

// Writes the archives into `folder`; false when python3 or the script is missing.
bool MakeArchives(const TempFolder& folder) {
    const char* tools = std::getenv("SETUP_TOOLS_DIR");
    if (tools == nullptr || !catalog_test::HavePython()) {
        return false;
    }
    return catalog_test::RunIn(folder.Path(),
                               std::string("python3 '") + tools + "/make-real-world-zips.py'");
}

TEST(RealWorldArchive, Catalog_Table) {
    TempFolder folder;
    if (!MakeArchives(folder)) {
        SETUP_SKIP_MISSING(kLinuxTool)
            << catalog_test::MissingTool("python3") << " or SETUP_TOOLS_DIR: no archives to read";
    }
    zip::SetNameCodePages({1252, 437});
    struct TCase {
        const char* file;
        std::vector<std::string> names;  // empty: refused
        const char* why;
    };
    const TCase cases[] = {
        {"f2-names.zip",
         {"\xE2\x88\xA9\xE2\x8C\x90\xE2\x95\x94\xE2\x96\x91.txt", "\xE2\x88\xA9.txt"},
         "MS-DOS name: CP437 straight to Unicode; Unix name valid UTF-8: UTF-8"},
        {"f3-comment-past-end.zip", {"a.txt", "b.txt"}, "the comment is cut, not the archive"},
        {"f3-two-end-records.zip",
         {"inner.zip", "outer.txt"},
         "the last end record counts, not the one of the stored inner archive"},
        {"f4-zip64-behind-script.zip",
         {"a.txt", "b.txt"},
         "Zip64 records with real 32-bit values, moved by the script before them"},
        {"f5-disk1.zip", {"a.txt", "b.txt"}, "disk 1 in the end record of a one-file archive"},
        {"f5-disk1-both.zip", {"a.txt", "b.txt"}, "disk 1 and directory disk 1: one file"},
        {"f7-empty-with-directory.zip", {}, "no entries but a directory of 46 bytes"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::string(c.file) + ": " + c.why);
        const std::string path = folder / c.file;
        if (c.names.empty()) {
            EXPECT_THROW(catalog_test::LoadZip(path), zip::EAbZipInvalid);
            continue;
        }
        std::unique_ptr<zip::TAbZipArchive> archive;
        ASSERT_NO_THROW(archive = catalog_test::LoadZip(path));
        EXPECT_FALSE(archive->Spanned());
        std::vector<std::string> names;
        for (int i = 0; i < archive->Count(); ++i) {
            names.push_back(archive->Items(i).FileName());
        }
        EXPECT_EQ(names, c.names);
    }
    zip::SetNameCodePages({0, 0});

    // Python's zipfile, an independent reader, agrees on what is an archive.
    EXPECT_TRUE(catalog_test::RunPython(
        folder.Path(),
        "import zipfile, sys\n"
        "ok = all(len(zipfile.ZipFile(f).namelist()) == 2 for f in ('f3-comment-past-end.zip',\n"
        "    'f3-two-end-records.zip', 'f4-zip64-behind-script.zip', 'f5-disk1.zip'))\n"
        "try:\n"
        "    zipfile.ZipFile('f7-empty-with-directory.zip'); ok = False\n"
        "except zipfile.BadZipFile: pass\n"
        "sys.exit(0 if ok else 1)\n"));
}

// The Unix file type decides what a Unix-made entry is, not DOS attribute bits left in the
// low word (0x81FDFFFF: mode 100775 with every DOS bit set).
TEST(RealWorldArchive, UnixRegularFileWithDosFolderBit_IsAFile) {
    TempFolder folder;
    if (!MakeArchives(folder)) {
        SETUP_SKIP_MISSING(kLinuxTool)
            << catalog_test::MissingTool("python3") << " or SETUP_TOOLS_DIR: no archives to read";
    }
    const auto archive = catalog_test::LoadZip(folder / "f9-unix-file-dos-folder-bit.zip");
    ASSERT_EQ(archive->Count(), 1);
    const zip::TAbZipItem& item = archive->Items(0);
    EXPECT_EQ(item.ExternalFileAttributes(), 0x81FDFFFFu);
    EXPECT_FALSE(item.IsDirectory());
    EXPECT_EQ(item.NativeFileAttributes() & 0x10, 0);
}

// Files that carry end records yet hold no archive, refused as every other reader refuses
// them: an empty catalog (exit 0 in setupkit) would hide the damage.
TEST(RealWorldArchive, NoArchiveBehindAnEmptyLookingEndRecord_Refused) {
    const std::string all_ones_end = Le32(0x06054B50) + Le16(0xFFFF) + Le16(0xFFFF) + Le16(0xFFFF) +
                                     Le16(0xFFFF) + Le32(0xFFFFFFFF) + Le32(0xFFFFFFFF) + Le16(0);
    const auto locator = [](uint64_t record_offset) {
        return Le32(0x07064B50) + Le32(0) + Le64(record_offset) + Le32(1);
    };
    const auto zip64_record = [](uint64_t total) {
        return Le32(0x06064B50) + Le64(44) + Le16(45) + Le16(45) + Le32(0) + Le32(0) + Le64(total) +
               Le64(total) + Le64(0) + Le64(0);
    };
    struct TCase {
        std::string bytes;
        const char* why;
    };
    const TCase cases[] = {
        {Le32(0x06054B50) + Le16(0) + Le16(0) + Le16(0) + Le16(0) + Le32(46) + Le32(0) + Le16(0),
         "no entries, a directory of 46 bytes"},
        {Le32(0x06054B50) + Le16(0) + Le16(0) + Le16(0) + Le16(0) + Le32(0) + Le32(500) + Le16(0),
         "no entries, the directory beyond the end record"},
        {Le32(0x06054B50) + Le16(0) + Le16(0) + Le16(3) + Le16(0) + Le32(0) + Le32(0) + Le16(0),
         "no entries in all, 3 on this disk"},
        // 74 bytes: a Zip64 end record at 0 runs through the locator and the end record, so
        // its counts are the locator's bytes.
        {Le32(0x06064B50) + std::string(28, '\0') + locator(0) + all_ones_end,
         "Zip64 end record overlapping its locator (74 bytes)"},
        {zip64_record(0x8000000000000000u) + locator(0) + all_ones_end,
         "Zip64 count beyond the signed range"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.why);
        rtl::TMemoryStream stream;
        stream.WriteBuffer(c.bytes.data(), c.bytes.size());
        zip::TAbZipArchive archive(stream, "fuzzed.zip");
        EXPECT_THROW(archive.Load(), zip::EAbZipInvalid);
        EXPECT_EQ(archive.Count(), 0);
        EXPECT_EQ(archive.Status(), zip::asInvalid);
    }
    // The sound empty archive, as Python's zipfile writes it, still loads.
    const std::string empty =
        Le32(0x06054B50) + Le16(0) + Le16(0) + Le16(0) + Le16(0) + Le32(0) + Le32(0) + Le16(0);
    rtl::TMemoryStream stream;
    stream.WriteBuffer(empty.data(), empty.size());
    zip::TAbZipArchive archive(stream, "empty.zip");
    EXPECT_NO_THROW(archive.Load());
    EXPECT_EQ(archive.Count(), 0);
}

// What makes an entry a folder: for a Unix-made entry with a file type, that type; for others
// the DOS folder bit; for every entry a name ending in a separator.
TEST(RealWorldArchive, IsDirectory_Table) {
    struct TCase {
        uint16_t made_by;
        uint32_t attributes;
        std::string name;
        bool directory;
        const char* why;
    };
    const TCase cases[] = {
        {0x0314, 0x81FDFFFFu, "run.sh", false, "Unix regular file, every DOS bit set"},
        {0x0314, 0x41ED0010u, "bin", true, "Unix folder"},
        {0x0314, 0xA1FF0010u, "link", false, "Unix symbolic link with the DOS folder bit"},
        {0x0314, 0x00000010u, "old", true, "Unix-made without a file type: the DOS bit"},
        {0x0014, 0x00000010u, "dos", true, "MS-DOS folder bit"},
        {0x0014, 0x00000020u, "dos.txt", false, "MS-DOS archive bit"},
        {0x0314, 0x81A40000u, "dir/", true, "a name ending in \"/\" is a folder"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.why);
        const std::string bytes = Le32(0x02014B50) + Le16(c.made_by) + Le16(20) + Le16(0) +
                                  Le16(0) + Le32(0) + Le32(0) + Le32(0) + Le32(0) +
                                  Le16(static_cast<uint32_t>(c.name.size())) + Le16(0) + Le16(0) +
                                  Le16(0) + Le16(0) + Le32(c.attributes) + Le32(0) + c.name;
        rtl::TMemoryStream stream;
        stream.WriteBuffer(bytes.data(), bytes.size());
        stream.SetPosition(0);
        zip::TAbZipItem item;
        item.LoadFromStream(stream);
        EXPECT_EQ(item.IsDirectory(), c.directory);
    }
}

}  // namespace
