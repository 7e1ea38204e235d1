// Tests of the file and folder layer: folder trees, odd names for ForceDirectories, deleting
// a folder's contents (links are not followed; an entry that cannot go stops the run),
// attributes and DOS times, and names beyond ASCII, checked with std::filesystem.
#include "rtl/files.h"

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "rtl/exceptions.h"
#include "rtl/stream.h"
#include "rtl/system.h"
#include "temp_folder.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

using rtl_test::FsPath;
using rtl_test::TempFolder;
using rtl_test::Utf8Of;

// Exercises the rtl file functions on small trees in a temporary folder and checks results both
// through rtl and, independently of it, through std::filesystem. MakeFile and MakeTree set up the
// content, List reads back what is left. Names are joined with a backslash even on POSIX, so
// nearly every call also relies on rtl mapping separators. Where rights decide the outcome,
// helpers find out whether the tests run as superuser, whom permissions do not stop, and either
// drop those rights in a child process or leave the check out.
void MakeFile(const std::string& name, const std::string& contents) {
    rtl::TFileStream file(name, rtl::fmCreate);
    file.WriteBuffer(contents.data(), contents.size());
}

// The names inside a folder, sorted, read with std::filesystem.
std::vector<std::string> List(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(FsPath(folder))) {
        names.push_back(Utf8Of(entry.path().filename()));
    }
    // The iterator promises no order, so comparing with a fixed list needs the sort.
    std::sort(names.begin(), names.end());
    return names;
}

TEST(Files, FolderTree_CreateTestAndRemove) {
    TempFolder folder;
    const std::string deep = folder / "a\\b\\c";
    EXPECT_FALSE(rtl::CreateDir(deep));  // parents missing
    // CreateDir makes one level only and ForceDirectories all of them; a separator at the end is
    // accepted.
    EXPECT_TRUE(rtl::ForceDirectories(deep + "\\"));
    EXPECT_TRUE(rtl::DirectoryExists(deep));
    EXPECT_FALSE(rtl::FileExists(deep));
    EXPECT_TRUE(rtl::ForceDirectories(deep));  // already there
    // An existing folder is success for ForceDirectories but failure for CreateDir, so a caller
    // can learn from CreateDir whether it made the folder itself.
    EXPECT_FALSE(rtl::CreateDir(deep));

    MakeFile(deep + "\\f.txt", "12345");
    EXPECT_TRUE(rtl::FileExists(deep + "\\f.txt"));
    EXPECT_FALSE(rtl::DirectoryExists(deep + "\\f.txt"));
    EXPECT_EQ(rtl::FileSize(deep + "\\f.txt"), 5);
    EXPECT_FALSE(rtl::RemoveDir(deep));   // not empty
    EXPECT_FALSE(rtl::RemoveFile(deep));  // a folder is not a file
    EXPECT_TRUE(rtl::RemoveFile(deep + "\\f.txt"));
    EXPECT_FALSE(rtl::RemoveFile(deep + "\\f.txt"));
    EXPECT_TRUE(rtl::RemoveDir(deep));
    EXPECT_FALSE(rtl::DirectoryExists(deep));
    // The parent folder is gone by now too; a size that cannot be read is -1, which no real file
    // has.
    EXPECT_EQ(rtl::FileSize(deep + "\\f.txt"), -1);

    // A file in the way of a folder.
    MakeFile(folder / "plain", "");
    // The parent exists but is a file, so no folder can be made below it.
    EXPECT_FALSE(rtl::ForceDirectories(folder / "plain\\sub"));
}

TEST(Files, ForceDirectories_OddNamesEndWithoutLooping) {
    TempFolder folder;
    EXPECT_FALSE(rtl::ForceDirectories(""));
    // Whether the name exists depends on the machine, so the result is compared with
    // DirectoryExists and not with a fixed value.
    EXPECT_EQ(rtl::ForceDirectories("C:"), rtl::DirectoryExists("C:"));
    EXPECT_EQ(rtl::ForceDirectories("C:\\"), rtl::DirectoryExists("C:\\"));
    // Walking up from a network name must come to an end at the server, which is not a folder that
    // could be created.
    EXPECT_FALSE(rtl::ForceDirectories("\\\\server"));
    EXPECT_FALSE(rtl::ForceDirectories("\\\\server\\share\\folder"));
    // The length 3 keeps the zero byte in the name; otherwise a folder "a" would be made in the
    // current folder.
    EXPECT_FALSE(rtl::ForceDirectories(std::string("a\0b", 3)));
    // Repeated separators inside a name count as one.
    EXPECT_TRUE(rtl::ForceDirectories(folder / "a\\\\\\b"));
    EXPECT_TRUE(rtl::DirectoryExists(folder / "a\\b"));
    EXPECT_TRUE(rtl::ForceDirectories(folder / "mixed/slashes\\x/"));
    EXPECT_TRUE(rtl::DirectoryExists(folder / "mixed\\slashes\\x"));
}

void MakeTree(const std::string& root) {
    // A failed ASSERT leaves this helper only, not the test that called it. The tree has four
    // entries at its top (one, empty, top.txt and .hidden), a number the link test relies on.
    ASSERT_TRUE(rtl::ForceDirectories(root + "\\one\\two\\three"));
    ASSERT_TRUE(rtl::ForceDirectories(root + "\\empty"));
    MakeFile(root + "\\top.txt", "top");
    MakeFile(root + "\\one\\a.bin", std::string(1000, 'a'));
    MakeFile(root + "\\one\\two\\three\\deep.txt", "deep");
    MakeFile(root + "\\.hidden", "h");
}

TEST(Files, DeleteDirectoryContents_EmptiesTheTreeAndKeepsTheFolder) {
    TempFolder folder;
    const std::string root = folder / "root";
    MakeTree(root);
    // On POSIX deleting needs write permission on the folder, not on the file, so the read-only
    // mark does not get in the way.
    rtl::FileSetAttr(root + "\\top.txt", rtl::faReadOnly);  // POSIX: still deletable
#ifdef _WIN32
    rtl::FileSetAttr(root + "\\top.txt", 0);  // Windows refuses to delete read-only files
#endif
    EXPECT_TRUE(rtl::DeleteDirectoryContents(root));
    EXPECT_TRUE(rtl::DirectoryExists(root));
    EXPECT_TRUE(List(root).empty());
    EXPECT_TRUE(rtl::DeleteDirectoryContents(root));  // nothing to do
    // An empty folder counts as success, a missing one as failure.
    EXPECT_FALSE(rtl::DeleteDirectoryContents(folder / "missing"));
}

TEST(Files, DeleteDirectoryContents_RemovesLinksWithoutFollowingThem) {
    TempFolder folder;
    const std::string outside = folder / "outside";
    MakeTree(outside);
    const std::string root = folder / "root";
    // The folder to empty and the tree the link leads to lie side by side, so only following the
    // link could harm the second.
    ASSERT_TRUE(rtl::CreateDir(root));
    MakeFile(root + "\\own.txt", "x");
#ifdef _WIN32
    // Wine 8 answers success without making a link: check that the link leads somewhere.
    if (!CreateSymbolicLinkW(FsPath(root + "\\link").c_str(), FsPath(outside).c_str(),
                             SYMBOLIC_LINK_FLAG_DIRECTORY) ||
        !rtl::DirectoryExists(root + "\\link\\one")) {
        GTEST_SKIP() << "cannot create a folder link here";
    }
#else
    std::error_code error;
    std::filesystem::create_directory_symlink(FsPath(outside), FsPath(root + "\\link"), error);
    if (error) {
        GTEST_SKIP() << "cannot create a folder link here: " << error.message();
    }
#endif
    // Proves that the link resolves; with a dead link the checks below would pass without having
    // tested anything.
    ASSERT_TRUE(rtl::DirectoryExists(root + "\\link\\one"));
    EXPECT_TRUE(rtl::DeleteDirectoryContents(root));
    EXPECT_TRUE(List(root).empty());
    EXPECT_TRUE(rtl::FileExists(outside + "\\one\\two\\three\\deep.txt"));
    // All four entries at the top of the target tree must still be there, besides the deepest
    // file.
    EXPECT_EQ(List(outside).size(), 4u);
}

#ifndef _WIN32
// Runs DeleteDirectoryContents(root) as an unprivileged user when the tests run as root (for
// whom permissions do not stop a deletion): the tree is handed to "nobody" and a child
// process that dropped its privileges does the work. 0/1: the result; -1: cannot drop.
int DeleteAsUnprivileged(const std::string& top, const std::string& root) {
    if (geteuid() != 0) {
        return rtl::DeleteDirectoryContents(root) ? 1 : 0;
    }
    constexpr uid_t kNobody = 65534;
    // The iterator below does not visit the top folder itself, so it is handed over first. lchown
    // changes a link and not what it points to.
    if (lchown(rtl::NativePath(top).c_str(), kNobody, kNobody) != 0) {
        return -1;
    }
    for (const auto& entry : std::filesystem::recursive_directory_iterator(FsPath(top))) {
        // Each entry must change owner: if root still owned them, the child would fail everywhere
        // and the test would pass for the wrong reason.
        if (lchown(entry.path().c_str(), kNobody, kNobody) != 0) {
            return -1;
        }
    }
    const pid_t child = fork();
    if (child == 0) {
        // The group goes first, because after setuid the process no longer has the right to change
        // it.
        if (setgid(kNobody) != 0 || setuid(kNobody) != 0) {
            _exit(3);
        }
        // _exit ends the child at once, without flushing output buffers copied from the parent or
        // running its exit handlers, so the child does not go on as a second test run.
        _exit(rtl::DeleteDirectoryContents(root) ? 1 : 0);
    }
    int status = 0;
    // Only exit codes 0 and 1 are results. Code 3, a child killed by a signal and a failed fork or
    // wait all become -1, which the caller turns into a skip.
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) ||
        WEXITSTATUS(status) > 1) {
        return -1;
    }
    return WEXITSTATUS(status);
}
#endif

TEST(Files, DeleteDirectoryContents_StopsAtAnEntryThatCannotGo) {
    TempFolder folder;
    const std::string root = folder / "root";
    MakeTree(root);
    const std::string locked = root + "\\locked";
    ASSERT_TRUE(rtl::CreateDir(locked));
    MakeFile(locked + "\\held.txt", "held");
#ifdef _WIN32
    {
        // An open file that does not share deletion cannot be deleted.
        rtl::TFileStream held(locked + "\\held.txt", rtl::fmOpenRead | rtl::fmShareExclusive);
        EXPECT_FALSE(rtl::DeleteDirectoryContents(root));
        EXPECT_TRUE(rtl::FileExists(locked + "\\held.txt"));
    }
#else
    // A file in a folder without write permission cannot be deleted.
    ASSERT_EQ(chmod(rtl::NativePath(locked).c_str(), 0555), 0);
    // The whole temporary folder is handed over and not just root, so the child owns each folder
    // from there down.
    const int result = DeleteAsUnprivileged(folder.Path(), root);
    // The permission comes back before the result is looked at, so that the skip below does not
    // leave a locked folder behind either.
    chmod(rtl::NativePath(locked).c_str(), 0755);
    if (result < 0) {
        GTEST_SKIP() << "running as root and cannot switch to an unprivileged user, so no "
                        "entry can be made undeletable";
    }
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(rtl::FileExists(locked + "\\held.txt"));
#endif
    // With the obstacle gone the same call succeeds, so the stopped run left the tree in a state
    // that can still be emptied.
    EXPECT_TRUE(rtl::DeleteDirectoryContents(root));
    EXPECT_TRUE(List(root).empty());
}

bool RunningAsSuperuser() {
#ifdef _WIN32
    // Wine's ntdll exports wine_get_version; its files are Unix files of the user running it.
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    if (ntdll == nullptr || GetProcAddress(ntdll, "wine_get_version") == nullptr) {
        return false;
    }
    // Wine names the Unix user in WINEUSERNAME (USER may be unset, and HOME is the prefix's
    // own under the scripts, not the user's).
    const std::string wine_user = rtl::GetEnvironmentVariableText("WINEUSERNAME");
    const std::string user = rtl::GetEnvironmentVariableText("USER");
    return wine_user == "root" || user == "root";
#else
    return geteuid() == 0;
#endif
}

TEST(Files, Attributes_SetAndReadBack) {
    TempFolder folder;
    const std::string name = folder / "attr.txt";
    MakeFile(name, "abc");
    EXPECT_EQ(rtl::FileGetAttr(folder.Path()) & rtl::faDirectory, rtl::faDirectory);
    // Only the bits in question are compared, as others such as archive may be set as well.
    EXPECT_EQ(rtl::FileGetAttr(name) & (rtl::faDirectory | rtl::faReadOnly), 0);

    EXPECT_EQ(rtl::FileSetAttr(name, rtl::faReadOnly), 0);
    EXPECT_EQ(rtl::FileGetAttr(name) & rtl::faReadOnly, rtl::faReadOnly);
    rtl::TFileData data;
    ASSERT_TRUE(rtl::QueryFileData(name, data));
    EXPECT_EQ(data.attributes & rtl::faReadOnly, rtl::faReadOnly);
    EXPECT_EQ(data.size_bytes, 3);
    // A read-only file cannot be opened for writing, except by the superuser on POSIX (and
    // under Wine, which keeps the attribute in the Unix permissions, run by the superuser).
    if (!RunningAsSuperuser()) {
        EXPECT_THROW(rtl::TFileStream(name, rtl::fmOpenWrite), rtl::EFOpenError);
    }
    EXPECT_EQ(rtl::FileSetAttr(name, 0), 0);
    EXPECT_EQ(rtl::FileGetAttr(name) & rtl::faReadOnly, 0);
    // Opening for writing works again, which shows that the attribute was really lifted and not
    // just reported so.
    rtl::TFileStream(name, rtl::fmOpenWrite).WriteBuffer("x", 1);

#ifdef _WIN32
    EXPECT_EQ(rtl::FileSetAttr(name, rtl::faHidden | rtl::faArchive), 0);
    EXPECT_EQ(rtl::FileGetAttr(name) & (rtl::faHidden | rtl::faArchive),
              rtl::faHidden | rtl::faArchive);
    EXPECT_EQ(rtl::FileSetAttr(folder.Path(), rtl::faDirectory), 0);
#else
    MakeFile(folder / ".dotted", "");
    // POSIX has no such attributes: the leading dot makes a file hidden, and an ordinary file
    // reports archive. A device counts as a system file.
    EXPECT_EQ(rtl::FileGetAttr(folder / ".dotted"), rtl::faHidden | rtl::faArchive);
    EXPECT_EQ(rtl::FileGetAttr(name), rtl::faArchive);
    EXPECT_EQ(rtl::FileGetAttr("/dev/null") & rtl::faSysFile, rtl::faSysFile);
#endif
    // Test for -1 before masking: it has all bits set, so a missing file would otherwise look
    // read-only, hidden and a folder at once.
    EXPECT_EQ(rtl::FileGetAttr(folder / "missing"), -1);
    // FileSetAttr returns the system's error code, with 0 for success.
    EXPECT_EQ(rtl::FileSetAttr(folder / "missing", 0), 2);  // ENOENT / ERROR_FILE_NOT_FOUND
    EXPECT_FALSE(rtl::QueryFileData(folder / "missing", data));
}

// A move over a file replaces it whatever its attributes, and the moved file keeps its own;
// a move that cannot be made leaves both files (and the target's attributes) as they were.
TEST(Files, MoveFileOver_ReplacesProtectedFilesOnlyAndKeepsBothOnFailure) {
    TempFolder folder;
    struct TCase {
        const char* what;
        int32_t target_attributes;  // -1: no target
    };
    const TCase cases[] = {
        {"no target", -1},
        {"plain target", rtl::faArchive},
        {"read-only target", rtl::faReadOnly},
        {"hidden target", rtl::faHidden},
        {"system target", rtl::faSysFile},
        {"read-only, hidden and system target", rtl::faReadOnly | rtl::faHidden | rtl::faSysFile},
    };
    const std::string source = folder / "VMS1.tmp";
    const std::string target = folder / "item.txt";
    // The case without a target must stay first, since each round leaves a file at that name for
    // the next.
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        MakeFile(source, "new");
        if (c.target_attributes >= 0) {
            MakeFile(target, "old content");
            // Set after writing, because a read-only file could not be filled afterwards. The next
            // round can write the target again only because the moved file brought its own plain
            // attributes.
            rtl::FileSetAttr(target, c.target_attributes);
        }
        ASSERT_TRUE(rtl::MoveFileOver(source, target)) << rtl::GetLastOSError();
        EXPECT_FALSE(rtl::FileExists(source));
        // An exception here would fail the test, so this shows that the result can be opened.
        rtl::TFileStream(target, rtl::fmOpenRead);
        // 3 bytes are "new"; "old content" would be 11.
        EXPECT_EQ(rtl::FileSize(target), 3);
        EXPECT_EQ(rtl::FileGetAttr(target) & (rtl::faReadOnly | rtl::faHidden | rtl::faSysFile), 0)
            << "the new file's own attributes";
    }

    MakeFile(source, "new");
    ASSERT_TRUE(rtl::CreateDir(folder / "sub"));
    EXPECT_FALSE(rtl::MoveFileOver(source, folder / "sub")) << "a folder is never replaced";
    EXPECT_TRUE(rtl::DirectoryExists(folder / "sub"));
    EXPECT_EQ(rtl::FileSize(source), 3);
    rtl::FileSetAttr(target, rtl::faReadOnly);
    // The source is missing, so the move fails although the target exists. Protection lifted for
    // the attempt has to be back afterwards.
    EXPECT_FALSE(rtl::MoveFileOver(folder / "missing", target));
    EXPECT_EQ(rtl::FileSize(target), 3);
    EXPECT_EQ(rtl::FileGetAttr(target) & rtl::faReadOnly, rtl::faReadOnly)
        << "attributes back after a failed move";
    rtl::FileSetAttr(target, 0);
}

uint32_t PackDos(int year, int month, int day, int hour, int minute, int second) {
    // Year since 1980 from bit 25, month from 21, day from 16, hour from 11, minute from 5, and
    // seconds halved in the lowest five bits. 2025-01-01 17:35:00 gives 0x5A21 for the date and
    // 0x8C60 for the time, together 0x5A218C60. Nothing is checked here, which lets the tests
    // below build impossible values.
    return static_cast<uint32_t>(((year - 1980) << 25) | (month << 21) | (day << 16) |
                                 (hour << 11) | (minute << 5) | (second / 2));
}

TEST(Files, DosTimes_SetAndReadBackThroughFileTime) {
    TempFolder folder;
    const std::string name = folder / "dated.txt";
    MakeFile(name, "x");
    ASSERT_TRUE(rtl::ForceDirectories(folder / "dated-folder"));
    // The seconds are all even, as DOS stores steps of two, so each stamp must come back exactly.
    // The years reach from 1980 to 2107, the two ends of the seven-bit field.
    const uint32_t stamps[] = {
        PackDos(1980, 1, 1, 12, 0, 0),  PackDos(2000, 2, 29, 23, 59, 58),
        PackDos(2025, 1, 1, 17, 35, 0), PackDos(2024, 7, 15, 3, 4, 6),
        PackDos(2099, 12, 31, 0, 0, 2), PackDos(2107, 12, 30, 12, 0, 0),
    };
    for (const uint32_t stamp : stamps) {
        SCOPED_TRACE(stamp);
        // Folders must take a date just as files do.
        for (const std::string& target : {name, folder / "dated-folder"}) {
            ASSERT_EQ(rtl::FileSetDate(target, stamp), 0);
            rtl::TFileData data;
            ASSERT_TRUE(rtl::QueryFileData(target, data));
            uint32_t dos = 0;
            ASSERT_TRUE(rtl::FileTimeToLocalDos(data.last_write_time, dos));
            EXPECT_EQ(dos, stamp);
        }
    }
    // Impossible DOS values are refused and leave the time alone.
    EXPECT_NE(rtl::FileSetDate(name, 0), 0);                                  // month 0
    EXPECT_NE(rtl::FileSetDate(name, PackDos(2023, 2, 29, 0, 0, 0)), 0);      // no such day
    EXPECT_NE(rtl::FileSetDate(name, PackDos(2024, 1, 1, 24, 0, 0)), 0);      // hour 24
    // The seconds field is 0 in the packed value, so OR-ing 30 into it means 60 seconds.
    EXPECT_NE(rtl::FileSetDate(name, PackDos(2024, 1, 1, 0, 0, 0) | 30), 0);  // second 60
    EXPECT_NE(rtl::FileSetDate(folder / "missing", PackDos(2024, 1, 1, 0, 0, 0)), 0);
}

TEST(Files, FileTimeToLocalDos_OnlyWithinTheDosYears) {
    // FILETIME ticks of a UTC time; mid-year dates stay in their year in any time zone.
    const auto ticks = [](int year) {
        const int64_t days_1601_to_1970 = 134774;
        int64_t days = 0;
        for (int y = 1970; y < year; ++y) {
            days += (y % 4 == 0 && (y % 100 != 0 || y % 400 == 0)) ? 366 : 365;
        }
        // Ticks are 100 ns long, ten million to a second, counted from 1601. Adding 180 days lands
        // at the end of June, far from both ends of the year.
        return (days_1601_to_1970 + days + 180) * 86400 * int64_t{10000000};
    };
    uint32_t dos = 0;
    EXPECT_FALSE(rtl::FileTimeToLocalDos(ticks(1979), dos));
    EXPECT_FALSE(rtl::FileTimeToLocalDos(ticks(2108), dos));
    ASSERT_TRUE(rtl::FileTimeToLocalDos(ticks(1980), dos));
    EXPECT_EQ(dos >> 25, 0u);
    ASSERT_TRUE(rtl::FileTimeToLocalDos(ticks(2107), dos));
    // 2107 - 1980 = 127, the largest year the seven bits hold; one year more would wrap to 0, so
    // 2108 has to be refused.
    EXPECT_EQ(dos >> 25, 127u);
    ASSERT_TRUE(rtl::FileTimeToLocalDos(ticks(2024), dos));
    EXPECT_EQ(dos >> 25, 44u);
    EXPECT_EQ((dos >> 21) & 15, 6u);  // day 181 of a leap year: 29 June
}

TEST(Files, NonAsciiNames_CreateListSizeAndDelete) {
    TempFolder folder;
    const std::string sub = folder / "Ordner-\xC3\x84\xC3\x96";
    // The literal is split because a hex escape takes as many hex digits as follow, and the "b" of
    // "bung" would be read as part of \x9C.
    const std::string name =
        "\xC3\x9C"
        "bung-\xE6\x97\xA5\xE6\x9C\xAC.txt";
    ASSERT_TRUE(rtl::ForceDirectories(sub + "\\\xD0\xB4\xD0\xB0"));
    MakeFile(sub + "\\" + name, "12345678");
    EXPECT_TRUE(rtl::FileExists(sub + "\\" + name));
    EXPECT_EQ(rtl::FileSize(sub + "\\" + name), 8);
    // Sorting goes by bytes, and 0xC3 comes before 0xD0, so the file stands first.
    const std::vector<std::string> expected = {name, "\xD0\xB4\xD0\xB0"};
    EXPECT_EQ(List(sub), expected);
    // std::filesystem finds the file under the same name, so rtl stored it as given and did not
    // merely read back its own altered form.
    EXPECT_EQ(std::filesystem::file_size(FsPath(sub + "\\" + name)), 8u);

    EXPECT_EQ(rtl::FileSetDate(sub + "\\" + name, PackDos(2020, 5, 6, 7, 8, 10)), 0);
    EXPECT_EQ(rtl::FileSetAttr(sub + "\\" + name, rtl::faReadOnly), 0);
    EXPECT_EQ(rtl::FileSetAttr(sub + "\\" + name, 0), 0);

    EXPECT_TRUE(rtl::RemoveFile(sub + "\\" + name));
    EXPECT_FALSE(rtl::FileExists(sub + "\\" + name));
    // The inner folder is still there, so this also lists and deletes a name beyond ASCII.
    EXPECT_TRUE(rtl::DeleteDirectoryContents(sub));
    EXPECT_TRUE(List(sub).empty());
    EXPECT_TRUE(rtl::RemoveDir(sub));
}

TEST(Files, NativePath_MapsBackslashesOnPosixOnly) {
#ifdef _WIN32
    EXPECT_EQ(rtl::NativePath("C:\\a\\b"), "C:\\a\\b");
#else
    // Each backslash becomes a slash, while slashes already there and the separator at the end
    // stay.
    EXPECT_EQ(rtl::NativePath("\\tmp\\a/b\\"), "/tmp/a/b/");
#endif
}

}  // namespace
