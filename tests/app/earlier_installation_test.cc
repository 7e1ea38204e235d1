// The earlier installation as its uninstall script names it: which lines count, which paths
// are taken (only below the folder, plain names, no link on the way), and the moving aside
// and back of files.
#include "app/earlier_installation.h"

#include <filesystem>
#include <string>
#include <vector>

#include "app/uninstall.h"
#include "common/test_common.h"
#include "gtest/gtest.h"
#include "rtl/files.h"
#include "rtl/temp_folder.h"

namespace {

// Each script line ends up as a file, a folder, an ignored path or nothing at all. A path that is
// read but not accepted goes to `ignored`; a line of a form that is not taken leaves no trace in
// any list, so every list is compared in full and in script order.
TEST(EarlierInstallation, Script_TakesOnlyPlainPathsBelowTheFolder) {
    const std::string f = "D:\\Apps\\Sample Synth";
    const std::string script =
        "del \"D:\\Apps\\Sample Synth\\data\\presets.dat\"\r\n"
        "del /f /a \"D:\\Apps\\Sample Synth\\ro.txt\"\r\n"
        "del \"d:\\apps\\sample synth\\case.txt\"\r\n"        // the folder's case differs
        "del \"D:\\Apps\\Sample Synth\\100%% sure.txt\"\r\n"  // "%" doubled in a batch file
        "del \"D:\\Apps\\Sample Synth\\..\\..\\Windows\\win.ini\"\r\n"
        "del \"D:\\Apps\\Sample Synth\\con.txt\"\r\n"
        "del \"D:\\Apps\\Sample SynthX\\neighbour.txt\"\r\n"
        "del \"C:\\Users\\user\\Desktop\\Sample Synth.lnk\"\r\n"
        "del \"D:\\Apps\\Sample Synth\"\r\n"
        "del \"D:\\Apps\\Sample Synth\\x.txt\" & del \"C:\\boot.ini\"\r\n"
        "rd \"D:\\Apps\\Sample Synth\\data\\\"\r\n"
        "rd /s /q \"D:\\Apps\\Sample Synth\\all\\\"\r\n"
        "reg delete HKEY_CURRENT_USER\\SOFTWARE\\x /f\r\n"
        "cd /d \"%TEMP%\" & del \"D:\\Apps\\Sample Synth\\uninstall.bat\" & rd \"D:\\Apps\\Sample "
        "Synth\"\r\n";
    const app::TEarlierInstallation earlier = app::EarlierInstallationOfScript(script, f);
    EXPECT_TRUE(earlier.found);
    // The result is spelled with the folder as passed in: the line with "d:\apps\sample synth"
    // comes back as `f` + "\case.txt". The doubled percent sign is undone, "100%%" giving "100%",
    // because the name on disk has one.
    EXPECT_EQ(earlier.files, (std::vector<std::string>{f + "\\data\\presets.dat", f + "\\ro.txt",
                                                       f + "\\case.txt", f + "\\100% sure.txt"}));
    // Only the plain `rd` counts, with its trailing backslash dropped. The `rd /s /q` line is not
    // taken, as it would name a whole tree and not one folder.
    EXPECT_EQ(earlier.folders, (std::vector<std::string>{f + "\\data"}));
    // "Sample SynthX" shares the folder's text as a prefix but is a neighbour, so the match has to
    // end at a separator. The folder itself is ignored too. The line joined with "& del" is
    // dropped whole: neither x.txt nor boot.ini shows up anywhere.
    EXPECT_EQ(earlier.ignored,
              (std::vector<std::string>{f + "\\..\\..\\Windows\\win.ini", f + "\\con.txt",
                                        "D:\\Apps\\Sample SynthX\\neighbour.txt",
                                        "C:\\Users\\user\\Desktop\\Sample Synth.lnk", f}));
}

TEST(EarlierInstallation, Script_InTheOemCodePageOrUtf8) {
    const std::string f = "D:\\Apps\\Caf\xC3\xA9";
    // "é" is 0x82 in code page 437 (the OEM code page of the POSIX build and of Wine's default).
    const app::TEarlierInstallation oem =
        app::EarlierInstallationOfScript("del \"D:\\Apps\\Caf\x82\\a.txt\"\r\n", f);
    EXPECT_EQ(oem.files, (std::vector<std::string>{f + "\\a.txt"}));
    // The "chcp 65001" line marks the script as UTF-8. Read in the OEM code page, the bytes C3 A9
    // would be two other characters, the folder would not match `f`, and `files` would stay empty.
    const app::TEarlierInstallation utf8 = app::EarlierInstallationOfScript(
        "chcp 65001 >nul\r\ndel \"D:\\Apps\\Caf\xC3\xA9\\\xE2\x88\xA9.txt\"\r\n", f);
    EXPECT_EQ(utf8.files, (std::vector<std::string>{f + "\\\xE2\x88\xA9.txt"}));
}

TEST(EarlierInstallation, Folder_NoScriptNothingFound_LinksAreNotFollowed) {
    rtl_test::TempFolder folder;
    rtl_test::TempFolder outside;
    const std::string f = folder.Path();
    EXPECT_FALSE(app::ReadEarlierInstallation(f).found);

    rtl::ForceDirectories(f + "\\sub");
    test_common::WriteFile(rtl_test::Utf8Of(rtl_test::FsPath(f + "\\sub\\a.txt")), "a");
    test_common::WriteFile(rtl_test::Utf8Of(rtl_test::FsPath(outside.Path() + "\\b.txt")), "b");
    // Three lines: a file in a real subfolder, then a file and a folder reached through "link". As
    // text all three lie below the folder, so only a look at the disk can tell them apart.
    const std::string script = "del \"" + f + "\\sub\\a.txt\"\r\ndel \"" + f +
                               "\\link\\b.txt\"\r\nrd \"" + f + "\\link\\\"\r\n";
    test_common::WriteFile(rtl_test::Utf8Of(rtl_test::FsPath(f + "\\uninstall.bat")), script);
    std::error_code error;
    std::filesystem::create_directory_symlink(rtl_test::FsPath(outside.Path()),
                                              rtl_test::FsPath(f + "\\link"), error);
    // Creating a symbolic link can need a privilege on Windows, so the test is skipped there
    // instead of failing.
    if (error) {
        GTEST_SKIP() << "no symbolic links here: " << error.message();
    }
    const app::TEarlierInstallation earlier = app::ReadEarlierInstallation(f);
    EXPECT_TRUE(earlier.found);
    EXPECT_EQ(earlier.files, (std::vector<std::string>{f + "\\sub\\a.txt"}));
    EXPECT_TRUE(earlier.folders.empty());
    EXPECT_EQ(earlier.ignored.size(), 2u) << "the file and the folder through the link";
}

TEST(EarlierInstallation, SetAside_RenamesBesideAndMovesBack) {
    rtl_test::TempFolder folder;
    const std::string file = folder / "a.txt";
    test_common::WriteFile(rtl_test::Utf8Of(rtl_test::FsPath(file)), "old");
    // Read-only from the start, so the rename, the move back and the final delete all have to cope
    // with the attribute.
    rtl::FileSetAttr(file, rtl::faReadOnly);
    app::TSetAside moved;
    ASSERT_TRUE(app::SetAside(file, moved));
    EXPECT_EQ(moved.original, file);
    // The 4 extra characters are the backslash and "VMS": the new name lies in the same folder,
    // and what follows that prefix is left open.
    EXPECT_EQ(moved.aside.substr(0, folder.Path().size() + 4), folder.Path() + "\\VMS");
    EXPECT_FALSE(rtl::FileExists(file));
    EXPECT_EQ(test_common::ReadFile(rtl_test::Utf8Of(rtl_test::FsPath(moved.aside))), "old");
    // A new file now holds the original name, so the move back has to replace it, not just rename
    // into a free place.
    test_common::WriteFile(rtl_test::Utf8Of(rtl_test::FsPath(file)), "new");
    ASSERT_TRUE(rtl::MoveFileOver(moved.aside, file));
    EXPECT_EQ(test_common::ReadFile(rtl_test::Utf8Of(rtl_test::FsPath(file))), "old");
    EXPECT_TRUE(app::DeleteOwnFile(file)) << "read-only, and the run's own";
    EXPECT_FALSE(app::SetAside(folder / "missing.txt", moved));
}

}  // namespace
