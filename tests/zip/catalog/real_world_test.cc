// Archives in the shapes other writers make, which every other reader reads or refuses alike:
// written at test time by Python's zipfile with one field patched each
// (scripts/make-real-world-zips.py documents which), and loaded as a catalog.
#include <cstdlib>
#include <string>
#include <vector>

#include "catalog_test_util.h"
#include "gtest/gtest.h"
#include "zip/archive.h"
#include "zip/errors.h"
#include "zip/names.h"

namespace {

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

}  // namespace
