// Tests of names past the 260 units of MAX_PATH: a folder tree with files at about 300, 1,000
// and 3,000 units (create, write, read, exclusive create, attributes, times, free space, a
// temporary name beside a file moved over it, "." / ".." and "/" in a long name, delete,
// remove), a name of 10,000 units that either works or fails with the system's reason and
// leaves only whole folders, and (on Windows) the wide form every file entry point gets.
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "rtl/datetime.h"
#include "rtl/exceptions.h"
#include "rtl/files.h"
#include "rtl/stream.h"
#include "rtl/temp_files.h"
#include "rtl/volumes.h"
#include "temp_folder.h"

#ifdef _WIN32
#include <windows.h>

#include "rtl/windows/wide_path.h"
#endif

namespace {

using rtl_test::FsPath;
using rtl_test::TempFolder;
using rtl_test::Utf8Of;

void MakeFile(const std::string& name, const std::string& contents) {
    rtl::TFileStream file(name, rtl::fmCreate);
    file.WriteBuffer(contents.data(), contents.size());
}

std::string ReadAll(const std::string& name) {
    rtl::TFileStream file(name, rtl::fmOpenRead);
    std::string text(static_cast<std::size_t>(file.Size()), '\0');
    file.ReadBuffer(text.data(), text.size());
    return text;
}

// Folder names of `size` bytes below `base` until the path has at least `length` bytes; the
// levels, outermost first. Every third name holds "Grüße", so UTF-8 meets UTF-16 too.
std::vector<std::string> Levels(const std::string& base, std::size_t length, std::size_t size) {
    std::vector<std::string> levels;
    std::string path = base;
    for (int i = 0; path.size() < length; ++i) {
        std::string name = std::to_string(i) + (i % 3 == 2 ? "Gr\u00FC\u00DFe" : "");
        name += std::string(size - name.size(), static_cast<char>('a' + i % 26));
        path += "\\" + name;
        levels.push_back(path);
    }
    return levels;
}

#ifdef _WIN32
// The names below the wide folder `folder` (relative to it, prefixed with `prefix`) through
// FindFirstFileW on the verbatim name: the library's own listing stops at MAX_PATH.
void AddTree(const std::wstring& folder, const std::string& prefix,
             std::vector<std::string>& names) {
    WIN32_FIND_DATAW entry{};
    const HANDLE find = FindFirstFileW((folder + L"\\*").c_str(), &entry);
    ASSERT_NE(find, INVALID_HANDLE_VALUE) << GetLastError();
    do {
        const std::wstring name = entry.cFileName;
        if (name == L"." || name == L"..") {
            continue;
        }
        const std::string relative = prefix + Utf8Of(std::filesystem::path(name));
        if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            names.push_back(relative + "/");
            AddTree(folder + L"\\" + name, relative + "/", names);
        } else {
            names.push_back(relative);
        }
    } while (FindNextFileW(find, &entry));
    FindClose(find);
}
#endif

// Everything below `folder`, relative, sorted, with "/" after each folder's name; listed
// apart from rtl.
std::vector<std::string> Tree(const std::string& folder) {
    std::vector<std::string> names;
#ifdef _WIN32
    AddTree(L"\\\\?\\" + FsPath(folder).wstring(), "", names);
#else
    const std::filesystem::path root = FsPath(folder);
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        names.push_back(test_common::GenericUtf8Of(entry.path().lexically_relative(root)) +
                        (entry.is_directory() ? "/" : ""));
    }
#endif
    std::sort(names.begin(), names.end());
    return names;
}

// `path` below the test's folder, with "/".
std::string Relative(const TempFolder& temp, const std::string& path) {
    std::string relative = path.substr(temp.Path().size() + 1);
    std::replace(relative.begin(), relative.end(), '\\', '/');
    return relative;
}

uint32_t PackDos(int year, int month, int day, int hour, int minute, int second) {
    return static_cast<uint32_t>(((year - 1980) << 25) | (month << 21) | (day << 16) |
                                 (hour << 11) | (minute << 5) | (second / 2));
}

TEST(LongPaths, TreesAndFilesPastMaxPath) {
    const struct {
        const char* what;
        std::size_t length;
    } cases[] = {{"past 260 units", 300}, {"past 1,000 units", 1000}, {"past 3,000", 3000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder temp;
        const std::vector<std::string> levels = Levels(temp.Path(), c.length, 120);
        const std::string& deep = levels.back();
        ASSERT_GE(deep.size(), c.length);

        EXPECT_FALSE(rtl::CreateDir(deep)) << "its parents are missing";
        ASSERT_TRUE(rtl::ForceDirectories(deep)) << rtl::SysErrorMessage(rtl::GetLastOSError());
        EXPECT_TRUE(rtl::DirectoryExists(deep));
        EXPECT_FALSE(rtl::FileExists(deep));
        EXPECT_EQ(rtl::FileGetAttr(deep) & rtl::faDirectory, rtl::faDirectory);
        EXPECT_FALSE(rtl::CreateDir(deep)) << "already there";

        const std::string item = deep + "\\item.txt";
        MakeFile(item, "old content");
        EXPECT_TRUE(rtl::FileExists(item));
        EXPECT_EQ(ReadAll(item), "old content");
        EXPECT_EQ(rtl::FileSize(item), 11);
        int error = 0;
        EXPECT_EQ(rtl::TFileStream::CreateNew(item, rtl::fmShareDenyWrite, error), nullptr);
        EXPECT_TRUE(rtl::TFileStream::NameTaken(error)) << error;

        // The same file through "..", "." and "/" inside the long name.
        const std::string last = deep.substr(deep.rfind('\\') + 1);
        std::string slashed = deep + "\\..\\" + last + "\\.\\item.txt";
        std::replace(slashed.begin() + static_cast<std::ptrdiff_t>(temp.Path().size()),
                     slashed.end(), '\\', '/');
        EXPECT_TRUE(rtl::FileExists(slashed)) << "normalised before it reaches the system";
        EXPECT_EQ(rtl::FileSize(slashed), 11);

        const uint32_t stamp = PackDos(2021, 6, 15, 10, 30, 20);
        EXPECT_EQ(rtl::FileSetDate(item, stamp), 0);
        rtl::TFileData data;
        ASSERT_TRUE(rtl::QueryFileData(item, data));
        uint32_t dos = 0;
        ASSERT_TRUE(rtl::FileTimeToLocalDos(data.last_write_time, dos));
        EXPECT_EQ(dos, stamp);
        EXPECT_EQ(data.size_bytes, 11);
        EXPECT_GT(rtl::FreeSpaceOnDrive(item), 0);
        EXPECT_EQ(rtl::FileSetAttr(item, rtl::faReadOnly), 0);
        EXPECT_EQ(rtl::FileGetAttr(item) & rtl::faReadOnly, rtl::faReadOnly);

        // A new file beside the item under a temporary name, moved over the read-only item.
        EXPECT_EQ(rtl::MakeTempFileName(deep, false), deep + "\\VMS1.tmp");
        const std::string part = rtl::MakeTempFileName(deep, true);
        ASSERT_EQ(part.substr(0, deep.size() + 4), deep + "\\VMS")
            << rtl::SysErrorMessage(rtl::GetLastOSError());
        EXPECT_EQ(rtl::FileSize(part), 0) << "made, empty";
        rtl::TFileStream(part, rtl::fmOpenWrite).WriteBuffer("new", 3);
        ASSERT_TRUE(rtl::MoveFileOver(part, item)) << rtl::GetLastOSError();
        EXPECT_FALSE(rtl::FileExists(part));
        EXPECT_EQ(ReadAll(item), "new");
        EXPECT_EQ(rtl::FileGetAttr(item) & rtl::faReadOnly, 0) << "the new file's own";

        // What is there, seen apart from rtl, then emptied and removed level by level.
        ASSERT_TRUE(rtl::ForceDirectories(deep + "\\sub"));
        MakeFile(deep + "\\sub\\inner.bin", std::string(5000, 'x'));
        std::vector<std::string> expected;
        for (const std::string& level : levels) {
            expected.push_back(Relative(temp, level) + "/");
        }
        expected.push_back(Relative(temp, item));
        expected.push_back(Relative(temp, deep) + "/sub/");
        expected.push_back(Relative(temp, deep) + "/sub/inner.bin");
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(Tree(temp.Path()), expected);
        EXPECT_EQ(rtl::FileSize(deep + "\\sub\\inner.bin"), 5000);

        EXPECT_FALSE(rtl::RemoveDir(deep)) << "not empty";
        EXPECT_TRUE(rtl::DeleteDirectoryContents(deep));
        EXPECT_TRUE(rtl::DirectoryExists(deep));
        EXPECT_FALSE(rtl::FileExists(item));
        MakeFile(item, "again");
        EXPECT_TRUE(rtl::RemoveFile(item));
        EXPECT_FALSE(rtl::RemoveFile(item));
        for (auto level = levels.rbegin(); level != levels.rend(); ++level) {
            EXPECT_TRUE(rtl::RemoveDir(*level)) << level->size();
        }
        EXPECT_TRUE(Tree(temp.Path()).empty());
    }
}

// 10,000 units lie within the 32,767 of a Windows path but past what Wine (through Linux's
// PATH_MAX of 4,096 bytes) and Linux can reach. Either way nothing is left half made: the
// folders that exist are whole levels of the chain, and no file appears in any.
TEST(LongPaths, TenThousandUnits_WorkOrFailWithTheSystemsReason) {
    TempFolder temp;
    const std::vector<std::string> levels = Levels(temp.Path(), 10000, 200);
    const std::string& deep = levels.back();
    const std::string file = deep + "\\file.bin";

    const bool made = rtl::ForceDirectories(deep);
    const int folder_error = rtl::GetLastOSError();
    if (made) {
        MakeFile(file, "complete");
        EXPECT_EQ(ReadAll(file), "complete");
        EXPECT_TRUE(rtl::RemoveFile(file));
    } else {
        EXPECT_NE(folder_error, 0);
        EXPECT_FALSE(rtl::SysErrorMessage(folder_error).empty());
        try {
            MakeFile(file, "complete");
            ADD_FAILURE() << "a file was made in a folder that could not be made";
        } catch (const rtl::EFCreateError& error) {
            const std::string what = error.what();
            const std::string expected = "Unable to create file \"" + file + "\": ";
            EXPECT_EQ(what.substr(0, expected.size()), expected);
            EXPECT_GT(what.size(), expected.size()) << "the system's reason follows";
        }
    }

    // The levels that exist form an unbroken chain from the top, holding nothing else.
    std::size_t existing = 0;
    while (existing < levels.size() && rtl::DirectoryExists(levels[existing])) {
        ++existing;
    }
    EXPECT_EQ(made, existing == levels.size());
    for (std::size_t i = existing; i < levels.size(); ++i) {
        EXPECT_FALSE(rtl::DirectoryExists(levels[i])) << "level " << i;
    }
    const std::vector<std::string> tree = Tree(temp.Path());
    EXPECT_EQ(tree.size(), existing);
    for (const std::string& name : tree) {
        EXPECT_EQ(name.back(), '/') << "only folders: " << name.substr(name.size() - 20);
    }
    for (std::size_t i = existing; i-- > 0;) {
        EXPECT_TRUE(rtl::RemoveDir(levels[i])) << "level " << i;
    }
    EXPECT_TRUE(Tree(temp.Path()).empty());
}

#ifdef _WIN32
// Fully qualified names are normalised as the system normalises plain names and then given
// the verbatim prefix; everything else reaches the system as it is.
TEST(LongPaths, WidePath_VerbatimFormOfFullyQualifiedNamesOnly) {
    const struct {
        const char* name;
        const wchar_t* wide;
    } cases[] = {
        {"C:\\Apps\\Synth\\a.txt", L"\\\\?\\C:\\Apps\\Synth\\a.txt"},
        {"c:/Apps//Synth/./x/../a.txt", L"\\\\?\\c:\\Apps\\Synth\\a.txt"},
        {"C:\\Apps\\Synth. ", L"\\\\?\\C:\\Apps\\Synth"},
        {"C:\\Apps\\", L"\\\\?\\C:\\Apps\\"},
        {"C:\\", L"\\\\?\\C:\\"},
        {"\\\\server\\share\\x\\..\\y", L"\\\\?\\UNC\\server\\share\\y"},
        {"//server/share/y", L"\\\\?\\UNC\\server\\share\\y"},
        {"\\\\\\x", L"\\\\\\x"},  // no server: not a network path (kept as it is)
        {"\\\\\\\\\\", L"\\\\\\\\\\"},
        {"C:\\Apps\\CON", L"\\\\.\\CON"},
        {"Caf\xC3\xA9\\a", L"Caf\u00E9\\a"},
        {"relative\\..\\a", L"relative\\..\\a"},
        {"C:relative", L"C:relative"},
        {"\\rooted\\a", L"\\rooted\\a"},
        {"\\\\?\\C:\\kept\\..\\as is", L"\\\\?\\C:\\kept\\..\\as is"},
        {"\\\\.\\pipe\\name", L"\\\\.\\pipe\\name"},
        {"", L""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(rtl::win::WidePath(c.name), c.wide);
    }
}
#endif

}  // namespace
