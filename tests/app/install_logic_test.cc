// The installer's logic without its window: the manifest format, the required space of a
// payload, the destination folder (name from the title, suggestions, folder text, refused
// destinations), the plug-in links command, web addresses, the uninstall script (lines,
// encodings, hostile names) and the registry values.
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "app/build_settings.h"
#include "app/destination.h"
#include "app/install_log.h"
#include "app/installation.h"
#include "app/manifest.h"
#include "app/uninstall.h"
#include "gtest/gtest.h"
#include "payload_zip.h"
#include "rtl/files.h"
#include "rtl/stream.h"
#include "rtl/temp_folder.h"
#include "support/recording_os_services.h"
#include "zip/unzipper.h"

namespace {

using support::TRootKey;

// --- manifest ---------------------------------------------------------------------------

TEST(Manifest, Parse_LinesKeysAndValues) {
    // title and version are optional because a key that never appears must stay apart from one
    // with an empty value: no Title line gives nullopt, while a bare "Title" gives "". win64 is a
    // plain string, so there a missing key and an empty value look the same.
    struct Case {
        const char* what;
        std::string text;
        std::optional<std::string> title;
        std::optional<std::string> version;
        std::vector<std::string> pages;
        bool vst;
        std::string win64;
    };
    // Single values and lists behave differently when a key repeats: the second Title replaces the
    // first, while each WebPage adds an entry in the order of the text. VSTPlugin counts by its
    // presence alone, so even "VSTPlugin=0" turns the flag on. The three bytes of the byte-order
    // mark become part of the first key's name, which then matches no known key; the line after it
    // parses as usual.
    const Case cases[] = {
        {"typical, CR LF",
         "Title=Sample Synth\r\nVersion=2.4.1\r\nWin32=S.exe\r\nWin64=S64.exe\r\n"
         "WebPage=https://a.example\r\nWebPage=https://b.example\r\nVSTPlugin=1\r\n",
         "Sample Synth",
         "2.4.1",
         {"https://a.example", "https://b.example"},
         true,
         "S64.exe"},
        {"keys ignore ASCII case, names and values are trimmed",
         " title = My App \n"
         "VERSION\t=\t1.0",
         "My App",
         "1.0",
         {},
         false,
         ""},
        {"CR alone ends a line; last line without a break counts",
         "Title=A\rVersion=2",
         "A",
         "2",
         {},
         false,
         ""},
        {"a byte-order mark spoils the first key",
         "\xEF\xBB\xBFTitle=A\nVersion=3",
         std::nullopt,
         "3",
         {},
         false,
         ""},
        {"VSTPlugin alone and =0 both count",
         "VSTPlugin",
         std::nullopt,
         std::nullopt,
         {},
         true,
         ""},
        {"VSTPlugin=0", "VSTPlugin=0", std::nullopt, std::nullopt, {}, true, ""},
        {"text after a second = is ignored",
         "WebPage=a=b",
         std::nullopt,
         std::nullopt,
         {"a"},
         false,
         ""},
        {"a later title wins", "Title=First\nTitle=Second", "Second", std::nullopt, {}, false, ""},
        {"a line without = has an empty value", "Title", "", std::nullopt, {}, false, ""},
        {"a line starting with = has an empty name; unknown keys are ignored",
         "=Title\nColour=red\nWin64=x.exe",
         std::nullopt,
         std::nullopt,
         {},
         false,
         "x.exe"},
    };
    // EXPECT checks let the remaining cases run after a mismatch, and the trace names the case
    // that failed.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const app::TManifest manifest = app::ParseManifest(c.text);
        EXPECT_EQ(manifest.title, c.title);
        EXPECT_EQ(manifest.version, c.version);
        EXPECT_EQ(manifest.web_pages, c.pages);
        EXPECT_EQ(manifest.vst_plugin, c.vst);
        EXPECT_EQ(manifest.win64_exe, c.win64);
    }
}

TEST(Manifest, Text_CutAtLimitAndFirstZero) {
    // The explicit length of 17 (7 + 1 + 9 bytes) is needed: without it std::string would stop at
    // the zero itself, and the cut inside ManifestText would not be tested.
    EXPECT_EQ(app::ManifestText(std::string("Title=A\0Version=2", 17)), "Title=A");
    // The text has 20006 bytes, and the expected size is exactly the limit, so a limit raised
    // above 20006 would need a longer text here.
    const std::string long_text = "Title=" + std::string(20000, 'x');
    EXPECT_EQ(app::ManifestText(long_text).size(), app::kManifestMaxBytes);
}

// The manifest read from a payload: the item is decoded whole, and only the bytes the
// installer reads count (a manifest of gigabytes must not be held in memory to get them).
TEST(Manifest, Read_FromPayload_CutAtLimit) {
    // "Title=A" lies within the limit, but the 16 bytes up to the end of "WebPage=" plus a filler
    // of the full limit push the Version line wholly past it. A reader that honours the limit thus
    // finds the title and no version.
    const std::string late = "Title=A\nWebPage=" + std::string(app::kManifestMaxBytes, 'x') +
                             "\nVersion=after the limit\n";
    // A null version means that the manifest is found but gives no version. The first case also
    // shows that the item's name is matched without regard to case, the last that an Info.txt
    // inside a folder is not taken for the manifest.
    const struct {
        const char* what;
        std::vector<app_test::TZipEntry> entries;
        bool found;
        const char* version;
    } cases[] = {
        {"short", {{"INFO.TXT", "Title=A\nVersion=2\n"}}, true, "2"},
        {"longer than the limit", {{"Info.txt", late}}, true, nullptr},
        {"only in a folder", {{"Docs/Info.txt", "Title=A\n"}}, false, nullptr},
    };
    rtl_test::TempFolder temp;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case reuses the same file name; fmCreate empties the file of the case before. The
        // unzipper lives inside the loop body, so it is gone before the next case writes the file.
        const std::string file = temp / "Setup.dat";
        {
            // The inner block closes the stream, so that the whole archive is on disk and the file
            // is no longer held when the unzipper opens it.
            rtl::TFileStream out(file, rtl::fmCreate);
            const std::string bytes = app_test::StoredZip(c.entries);
            out.WriteBuffer(bytes.data(), bytes.size());
        }
        zip::TAbUnZipper unzipper;
        unzipper.SetFileName(file);
        const std::optional<app::TManifest> manifest = app::ReadManifest(unzipper);
        // ASSERT rather than EXPECT, since the checks below dereference the manifest when one is
        // expected.
        ASSERT_EQ(manifest.has_value(), c.found);
        if (c.found) {
            EXPECT_EQ(manifest->title, "A");
            // Both sides turn a missing version into the same text, which makes them comparable
            // and shows "(none)" in a failure message.
            EXPECT_EQ(manifest->version.value_or("(none)"), c.version ? c.version : "(none)");
        }
    }
}

// --- required space ---------------------------------------------------------------------

// The declared sizes of damaged or hostile payloads (Zip64 values up to 2^64 - 1) must not
// overflow the sum the window shows.
TEST(RequiredSpace, FilesOnTopOfOneMebibyte_SaturatingAtTheLargestValue) {
    // kMost is 2^63 - 1. Two items of kHalf add up to 2^63, one more than fits, so the sum has to
    // be capped while the items are added up, even before the reserve of 1 MiB is considered.
    constexpr std::int64_t kMost = std::numeric_limits<std::int64_t>::max();
    constexpr std::uint64_t kHalf = std::uint64_t{1} << 62;
    // The sizes come from the archive's declarations, not from the content: "Data/a.bin" is empty
    // but declared with 100 bytes, and 100 are counted. The manifest counts as a file too, with
    // the 7 bytes of "Title=A". In the last case 2^64 - 1 is -1 when read as signed; simply adding
    // it would give 1048575, less than the reserve alone, so such a size must lead to the largest
    // value instead.
    const struct {
        const char* what;
        std::vector<app_test::TZipEntry> entries;
        std::int64_t space;
    } cases[] = {
        {"manifest only", {{"Info.txt", "Title=A"}}, 1048576 + 7},
        {"folders do not count",
         {{"Info.txt", "Title=A"}, {"Data/", ""}, {"Data/a.bin", "", 100}},
         1048576 + 7 + 100},
        {"Zip64 size", {{"a.bin", "x", -1, false, 5000000000}}, 1048576 + 5000000000},
        {"largest size", {{"a.bin", "x", -1, false, kMost}}, kMost},
        {"two halves and the reserve",
         {{"a.bin", "x", -1, false, kHalf}, {"b.bin", "x", -1, false, kHalf}},
         kMost},
        {"size read as negative", {{"a.bin", "x", -1, false, ~std::uint64_t{0}}}, kMost},
    };
    rtl_test::TempFolder temp;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string file = temp / "Setup.dat";
        {
            // The stream has to be closed before the unzipper opens the same file, hence the block
            // of its own.
            rtl::TFileStream out(file, rtl::fmCreate);
            const std::string bytes = app_test::StoredZip(c.entries);
            out.WriteBuffer(bytes.data(), bytes.size());
        }
        zip::TAbUnZipper unzipper;
        unzipper.SetFileName(file);
        EXPECT_EQ(app::RequiredSpace(unzipper), c.space);
    }
}

// --- destination ------------------------------------------------------------------------

TEST(Destination, FolderName_IsOnePlainComponent) {
    // The result must be a single folder name, whatever the title holds. Separators and characters
    // that Windows forbids become "_", one for each character even if it takes several bytes.
    // Trailing dots and spaces go, because Windows would drop them anyway; a title of dots alone
    // becomes "_", while an empty title stays empty. Device names get a "_" in front, with an
    // extension too, since Windows reserves "nul.txt" like "nul". Some literals are split because
    // a following "B" would be read as another digit of the hex escape.
    const struct {
        const char* title;
        const char* name;
    } cases[] = {
        {"Sample Synth", "Sample Synth"},
        {"", ""},
        {"..", "_"},
        {"...", "_"},
        {"..\\..\\Windows", ".._.._Windows"},
        {"a/b:c*d?e\"f<g>h|i", "a_b_c_d_e_f_g_h_i"},
        {"Synth. ", "Synth"},
        {"Line\nBreak", "Line_Break"},
        {"CON", "_CON"},
        {"nul.txt", "_nul.txt"},
        {"Caf\xC3\xA9 100%", "Caf\xC3\xA9 100%"},
        // Invisible formatting characters: a right-to-left override that would show
        // "Setup<RLO>txt.exe" as "Setupexe.txt", a zero-width space, a byte-order mark, a C1
        // control, a right-to-left isolate and a tag character.
        {"Setup\xE2\x80\xAEtxt.exe", "Setup_txt.exe"},
        {"Sample\xE2\x80\x8BSynth", "Sample_Synth"},
        {"\xEF\xBB\xBFSynth", "_Synth"},
        {"A\xC2\x85"
         "B",
         "A_B"},
        {"A\xE2\x81\xA7"
         "B\xE2\x81\xA9",
         "A_B_"},
        {"A\xF3\xA0\x80\x81", "A_"},
        // The zero-width non-joiner of Persian spelling, other letters and cut sequences stay.
        {"\xD9\x85\xDB\x8C\xE2\x80\x8C\xD8\xAE", "\xD9\x85\xDB\x8C\xE2\x80\x8C\xD8\xAE"},
        {"\xE2\x80", "\xE2\x80"},
        {"A\xC2", "A\xC2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        EXPECT_EQ(app::FolderName(c.title), c.name);
    }
}

// Gives the tests a fixed set of system folders, so that the expected paths do not depend on the
// machine or the user account they run on.
class DestinationWithFolders : public testing::Test {
  protected:
    DestinationWithFolders() {
        // The keys are the system's folder numbers. Number 38 answers with the x86 folder, as
        // Windows does for a 32-bit program on a 64-bit system, and is_wow64 below completes that
        // picture. The tests still expect "C:\Program Files" among the suggestions, and both
        // folders among the refused ones.
        os_.folder_paths = {
            {5, "C:\\Users\\user\\Documents"},       {16, "C:\\Users\\user\\Desktop"},
            {28, "C:\\Users\\user\\AppData\\Local"}, {36, "C:\\Windows"},
            {38, "C:\\Program Files (x86)"},         {40, "C:\\Users\\user"}};
        os_.is_wow64 = true;
    }
    support::testing::TRecordingOsServices os_;
    // Must stay declared after os_: members are built in order and destroyed in reverse, so os_
    // exists before this object refers to it and outlives it.
    support::testing::TScopedOsServices installed_{os_};
};

TEST_F(DestinationWithFolders, Suggestions_InListOrder) {
    // The order is part of the expectation, as the list is compared whole. The first entry is
    // built on the folder passed in, the others on the system's folders from the fixture.
    EXPECT_EQ(app::FolderSuggestions("D:\\Downloads\\", "Sample Synth"),
              (std::vector<std::string>{
                  "D:\\Downloads\\Sample Synth",
                  "C:\\Sample Synth",
                  "C:\\Users\\user\\AppData\\Local\\Sample Synth",
                  "C:\\Users\\user\\AppData\\Local\\Programs\\Sample Synth",
                  "C:\\Users\\user\\Desktop\\Sample Synth",
                  "C:\\Program Files\\Sample Synth",
              }));
    // Index 3 is the "Programs" entry of the list above. With no name to append, the base folder
    // keeps its closing backslash.
    EXPECT_EQ(app::FolderSuggestions("D:\\Downloads\\", "")[3],
              "C:\\Users\\user\\AppData\\Local\\Programs\\")
        << "without a title: the bare base folders";
}

TEST_F(DestinationWithFolders, FolderText_AppendsNameWhenMissing) {
    // The name is added only if the last component is not already that name, so applying the
    // function to its own result does not nest the folder a second time. A closing backslash in
    // the text does not lead to a double one.
    EXPECT_EQ(app::DestinationFolder("D:\\Apps", "Sample Synth"), "D:\\Apps\\Sample Synth");
    EXPECT_EQ(app::DestinationFolder("D:\\Apps\\", "Sample Synth"), "D:\\Apps\\Sample Synth");
    EXPECT_EQ(app::DestinationFolder("D:\\Apps\\Sample Synth", "Sample Synth"),
              "D:\\Apps\\Sample Synth");
    EXPECT_EQ(app::DestinationFolder("D:\\Apps\\sample synth", "Sample Synth"),
              "D:\\Apps\\sample synth\\Sample Synth")
        << "compared case-sensitively";
    // With an empty name the text comes back unchanged, without a backslash added.
    EXPECT_EQ(app::DestinationFolder("D:\\Apps", ""), "D:\\Apps");
}

TEST_F(DestinationWithFolders, Refused_RootsWellKnownFoldersAndDotComponents) {
    // The list varies the spelling on purpose: a slash for a backslash, lower case, and a closing
    // backslash must not get a protected folder accepted. Components of "." and ".." are refused
    // wherever they stand, because "C:\Apps\..\Windows" looks like a subfolder but names the
    // Windows folder.
    for (const char* folder :
         {"C:", "C:\\", "D:/", "\\\\server\\share", "\\\\server\\share\\", "C:\\Windows",
          "c:\\windows\\", "C:\\Program Files", "C:\\Program Files (x86)", "C:\\Users\\user",
          "C:\\Users\\user\\Desktop", "C:\\Users\\user\\Documents",
          "C:\\Users\\user\\AppData\\Local", "C:\\Users\\user\\AppData\\Local\\Programs\\",
          "C:\\Apps\\..\\Windows", "C:\\Apps\\.\\x"}) {
        SCOPED_TRACE(folder);
        EXPECT_TRUE(app::IsRefusedDestination(folder));
        std::vector<std::string> created;
        // The refusal has to come before the first folder is made, which the empty list confirms.
        // A destination that reached the creation step here would touch real folders of the
        // machine running the test.
        EXPECT_EQ(app::CreateDestination(folder, created), app::TDestinationCheck::dcInvalid);
        EXPECT_TRUE(created.empty());
    }
    // Only the well-known folder or the share root itself is refused; a folder below it is a
    // normal destination. These paths are not passed to CreateDestination, so nothing is created
    // for them.
    for (const char* folder : {"C:\\Windows\\Sample Synth", "\\\\server\\share\\Apps",
                               "C:\\Users\\user\\Desktop\\Sample Synth"}) {
        SCOPED_TRACE(folder);
        EXPECT_FALSE(app::IsRefusedDestination(folder));
    }
}

// A destination in `folder` that holds ":\", as every accepted one must (on POSIX the
// drive-like component is an ordinary folder name).
std::string LocalDestination(const rtl_test::TempFolder& folder, const std::string& rest) {
#ifdef _WIN32
    return folder.Path() + "\\" + rest;
#else
    return folder.Path() + "\\C:\\" + rest;
#endif
}

TEST_F(DestinationWithFolders, Create_RecordsLevelsAndTellsInaccessibleFromInvalid) {
    rtl_test::TempFolder temp;
    // One list serves all the calls below. CreateDestination must reset it each time: the second
    // call for the same target finds every level present and has to leave the list empty, not with
    // the entries of the first.
    std::vector<std::string> created;
    const std::string target = LocalDestination(temp, "Apps\\Sample Synth");
    ASSERT_EQ(app::CreateDestination(target, created), app::TDestinationCheck::dcAccepted);
    EXPECT_TRUE(rtl::DirectoryExists(target));
    ASSERT_FALSE(created.empty());
    // Only the last entry is compared, as the levels before it differ by system: on POSIX the "C:"
    // component is a folder to create as well.
    EXPECT_EQ(created.back(), target) << "outermost first";
    EXPECT_EQ(app::CreateDestination(target, created), app::TDestinationCheck::dcAccepted);
    EXPECT_TRUE(created.empty()) << "nothing new";

    EXPECT_EQ(app::CreateDestination("relative\\no drive", created),
              app::TDestinationCheck::dcInvalid)
        << "no \":\\\"";
    // A name the file system cannot hold, below an existing parent: the restart offer's case.
    EXPECT_EQ(app::CreateDestination(target + "\\" + std::string(300, 'n'), created),
              app::TDestinationCheck::dcInaccessible);
    // Below a file: neither it nor its parent can be had.
    test_common::WriteFile(rtl_test::Utf8Of(rtl_test::FsPath(temp.Path() + "/file")), "x");
    EXPECT_EQ(app::CreateDestination(LocalDestination(temp, "") + "..\\file\\a\\b", created),
              app::TDestinationCheck::dcInvalid);
}

// --- plug-in links, web pages -----------------------------------------------------------

TEST(PluginLinks, CommandText_ExactlyAndOnlyWhenCmdCarriesIt) {
    // The first step changes to the drive of the Program Files folder, because cd without /d does
    // not switch drives. Then each plug-in folder gets the same steps: make it, enter it, and link
    // the name to the installation. The steps are joined with "&" and not "&&", so a mkdir that
    // fails because the folder exists does not stop the rest.
    EXPECT_EQ(
        app::PluginLinksCommand("Sample Synth", "D:\\Apps\\Sample Synth", "C:\\Program Files\\"),
        "/c C: & mkdir \"C:\\Program Files\\VSTPlugins\" & cd \"C:\\Program Files\\VSTPlugins\" "
        "& mklink /D \"Sample Synth\" \"D:\\Apps\\Sample Synth\" & mkdir \"C:\\Program "
        "Files\\Steinberg\\VSTPlugins\" & cd \"C:\\Program Files\\Steinberg\\VSTPlugins\" & "
        "mklink /D \"Sample Synth\" \"D:\\Apps\\Sample Synth\" & mkdir \"C:\\Program "
        "Files\\Common Files\\VST3\" & cd \"C:\\Program Files\\Common Files\\VST3\" & mklink /D "
        "\"Sample Synth\" \"D:\\Apps\\Sample Synth\"");
    // Each row has something that cmd would not carry literally, or lacks a part of the command.
    // Percent signs are expanded even inside quotes, "!" is when delayed expansion is on, and a
    // line break would end the command. The third row has its flaw only in the folder and the
    // fourth only in the name, so both arguments need the check.
    const struct {
        const char* name;
        const char* folder;
        const char* program_files;
    } refused[] = {
        {"100%", "D:\\Apps\\100%", "C:\\Program Files\\"},
        {"Wow!", "D:\\Apps\\Wow!", "C:\\Program Files\\"},
        {"A", "D:\\Apps\\%PATH%", "C:\\Program Files\\"},
        {"A\rB", "D:\\Apps\\A", "C:\\Program Files\\"},
        {"", "D:\\Apps", "C:\\Program Files\\"},
        {"A", "D:\\Apps\\A", ""},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.folder);
        // An empty text means that there is no command to run; no partly usable command is
        // returned.
        EXPECT_EQ(app::PluginLinksCommand(c.name, c.folder, c.program_files), "");
    }
    EXPECT_NE(app::PluginLinksCommand("Rock & Roll", "D:\\Apps\\Rock & Roll", "C:\\PF\\"), "")
        << "\"&\" is safe inside the quotes";
}

TEST(WebPages, OnlyHttpAndHttpsAddresses) {
    // The scheme is compared without regard to case.
    for (const char* address : {"http://example.com", "https://example.com/a?b=c", "HTTPS://X"}) {
        EXPECT_TRUE(app::IsWebAddress(address)) << address;
    }
    for (const char* address : {"file:///C:/Windows/system32/calc.exe", "C:\\evil.exe",
                                "javascript:alert(1)", "https://", "ftp://example.com", ""}) {
        EXPECT_FALSE(app::IsWebAddress(address)) << address;
    }
}

// --- uninstall script -------------------------------------------------------------------

const char kKey[] =
    "\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\"
    "{0A1B2C3D-4E5F-4061-8293-A4B5C6D7E8F9}";

TEST(UninstallScript, TypicalInstallation_LineByLine) {
    // Folders carry the flag true and a closing slash in their name. The attributes are left at
    // their default here, which gives plain del lines.
    const std::vector<app::TCatalogEntry> catalog = {
        {"Info.txt", false},
        {"SampleSynth.exe", false},
        {"SampleSynth64.exe", false},
        {"uninstall.exe", false},
        {"data/", true},
        {"data/presets.dat", false},
    };
    const std::vector<std::string> lines = app::UninstallScriptLines(
        catalog, "D:\\Apps\\Sample Synth", "C:\\Users\\user\\Desktop\\Sample Synth.lnk",
        TRootKey::rkCurrentUser, kKey);
    // Files go first, in reverse catalog order, and folders after them, because rd without /s
    // removes only empty folders; a folder with files of the user's own therefore stays. The last
    // steps share one line: cmd reads a script line by line from the file, so nothing after the
    // line that deletes uninstall.bat could still be read. The cd before them leaves the folder,
    // as a current folder cannot be removed. kKey starts with a backslash and so follows the
    // root's name directly.
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "del \"D:\\Apps\\Sample Synth\\data\\presets.dat\"",
                         "del \"D:\\Apps\\Sample Synth\\uninstall.exe\"",
                         "del \"D:\\Apps\\Sample Synth\\SampleSynth64.exe\"",
                         "del \"D:\\Apps\\Sample Synth\\SampleSynth.exe\"",
                         "del \"D:\\Apps\\Sample Synth\\Info.txt\"",
                         "rd \"D:\\Apps\\Sample Synth\\data\\\"",
                         "del \"C:\\Users\\user\\Desktop\\Sample Synth.lnk\"",
                         std::string("reg delete HKEY_CURRENT_USER") + kKey + " /f",
                         "cd /d \"%TEMP%\" & del \"D:\\Apps\\Sample Synth\\uninstall.bat\" & rd "
                         "\"D:\\Apps\\Sample Synth\"",
                     }));
    EXPECT_EQ(app::UninstallScriptBytes({"a", "b"}), "a\r\nb\r\n") << "CR LF, no BOM";

    // With no catalog and no shortcut only the fixed lines remain: the registry key, here under
    // the other root, and the final clean-up.
    const std::vector<std::string> admin =
        app::UninstallScriptLines({}, "D:\\A", "", TRootKey::rkLocalMachine, kKey);
    EXPECT_EQ(admin, (std::vector<std::string>{
                         std::string("reg delete HKEY_LOCAL_MACHINE") + kKey + " /f",
                         "cd /d \"%TEMP%\" & del \"D:\\A\\uninstall.bat\" & rd \"D:\\A\""}))
        << "no shortcut, no items";
}

// del refuses a read-only file without /f and does not see a hidden or system one without
// /a: only such files get the switches; folders and every other line keep their form.
TEST(UninstallScript, ProtectedFiles_DeletedWithForceAndAnyAttribute) {
    // The archive bit alone does not call for the switches, since del handles such files as they
    // are. The folder has protecting attributes too, to show that its rd line stays plain.
    const std::vector<app::TCatalogEntry> catalog = {
        {"plain.txt", false, rtl::faArchive},
        {"ro.txt", false, rtl::faReadOnly | rtl::faArchive},
        {"hidden.txt", false, rtl::faHidden},
        {"system.dll", false, rtl::faSysFile},
        {"ro/", true, rtl::faDirectory | rtl::faReadOnly | rtl::faHidden},
    };
    const std::vector<std::string> lines =
        app::UninstallScriptLines(catalog, "D:\\A", "", TRootKey::rkCurrentUser, kKey);
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "del /f /a \"D:\\A\\system.dll\"",
                         "del /f /a \"D:\\A\\hidden.txt\"",
                         "del /f /a \"D:\\A\\ro.txt\"",
                         "del \"D:\\A\\plain.txt\"",
                         "rd \"D:\\A\\ro\\\"",
                         std::string("reg delete HKEY_CURRENT_USER") + kKey + " /f",
                         "cd /d \"%TEMP%\" & del \"D:\\A\\uninstall.bat\" & rd \"D:\\A\"",
                     }));
}

TEST(UninstallScript, HostileNames_OnlyContainedQuotableLines) {
    // Six of the nine entries must yield no line: those that climb out with "..", the one with a
    // drive, those with a quote or a line break, which would end the quoted path or the line, and
    // the device name. The others stay.
    const std::vector<app::TCatalogEntry> catalog = {
        {"../outside.txt", false}, {"/etc/passwd", false}, {"C:/Windows/x.dll", false},
        {"a\"b.txt", false},       {"line\nbreak", false}, {"100%.txt", false},
        {"NUL.txt", false},        {"ok/../../x", false},  {"sub/", true},
    };
    const std::vector<std::string> lines =
        app::UninstallScriptLines(catalog, "D:\\A %x%", "", TRootKey::rkCurrentUser, kKey);
    // A percent sign is doubled wherever it belongs to a path, because a batch file would
    // otherwise expand "%x%" as a variable. "%TEMP%" keeps its single signs, as it is meant to be
    // expanded.
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "del \"D:\\A %%x%%\\100%%.txt\"",
                         "del \"D:\\A %%x%%\\etc\\passwd\"",
                         "rd \"D:\\A %%x%%\\sub\\\"",
                         std::string("reg delete HKEY_CURRENT_USER") + kKey + " /f",
                         "cd /d \"%TEMP%\" & del \"D:\\A %%x%%\\uninstall.bat\" & rd \"D:\\A "
                         "%%x%%\"",
                     }))
        << "\"/etc/passwd\" is written below the folder, as the extraction writes it";
}

TEST(UninstallScript, Encoding_OemWhenEveryLineFitsElseUtf8WithChcp) {
    // Code page 437, the OEM page of an English Windows (and of Wine): "ü" is 0x81, "é" 0x82.
    const std::string oem =
        app::UninstallScriptBytes({"del \"D:\\Gr\xC3\xBC\xC3\x9F"
                                   "e\\Caf\xC3\xA9\""});
    EXPECT_EQ(oem,
              "del \"D:\\Gr\x81\xE1"
              "e\\Caf\x82\"\r\n");
    // The first line would fit the OEM page, the second does not, and one script cannot mix
    // encodings. The added chcp line is plain ASCII, so it reads the same before the code page
    // changes, and it must come first to apply to the paths after it.
    const std::string utf8 =
        app::UninstallScriptBytes({"del \"D:\\Caf\xC3\xA9\"", "del \"D:\\\xE6\x97\xA5\""});
    EXPECT_EQ(utf8, "chcp 65001 >nul\r\ndel \"D:\\Caf\xC3\xA9\"\r\ndel \"D:\\\xE6\x97\xA5\"\r\n")
        << "one line outside the OEM page: the whole script in UTF-8";
}

// --- registry entry ---------------------------------------------------------------------

TEST(UninstallEntry, ValuesInOrder_AndTheUninstallCommand) {
    support::testing::TRecordingOsServices os;
    // The script's command names cmd.exe by its full path in this folder, so the lookup does not
    // depend on the search path.
    os.folder_paths[37] = "C:\\Windows\\system32";
    const support::testing::TScopedOsServices installed(os);
    // The uninstaller by its quoted path, so that the value is a command line as Windows runs
    // it (also for a folder with spaces); quietly with /S. The script has no quiet form.
    EXPECT_EQ(app::UninstallCommand("D:\\Apps\\My S", app::TUninstaller::unPayloadUninstaller),
              "\"D:\\Apps\\My S\\uninstall.exe\"");
    EXPECT_EQ(app::QuietUninstallCommand("D:\\Apps\\My S", app::TUninstaller::unPayloadUninstaller),
              "\"D:\\Apps\\My S\\uninstall.exe\" /S");
    // The doubled quotes are needed: cmd strips the outer pair after /c, and the inner pair then
    // still keeps a path with spaces together. The /d skips the AutoRun commands set in the
    // registry.
    const std::string script =
        "\"C:\\Windows\\system32\\cmd.exe\" /d /c \"\"D:\\Apps\\S\\uninstall.bat\"\"";
    EXPECT_EQ(app::UninstallCommand("D:\\Apps\\S", app::TUninstaller::unScript), script);
    EXPECT_EQ(app::QuietUninstallCommand("D:\\Apps\\S", app::TUninstaller::unScript), script);

    app::TUninstallFacts facts;
    facts.display_name = "Sample Synth";
    facts.display_icon = "D:\\Apps\\S\\S64.exe";
    // The "v" and the trailing space are there to show that the version is written exactly as
    // given, under both of its value names.
    facts.version = "v2.4.1 ";
    facts.install_date = "261214";
    facts.folder = "D:\\Apps\\S";
    facts.uninstall_string = "D:\\Apps\\S\\uninstall.exe";
    facts.quiet_uninstall_string = "quiet";
    // This is 50 MiB plus one byte. EstimatedSize is in KiB and rounded up: 52428800 / 1024 is
    // 51200, and the extra byte makes it 51201.
    facts.installed_bytes = 52428801;
    for (const TRootKey root : {TRootKey::rkCurrentUser, TRootKey::rkLocalMachine}) {
        // The log grows with each value written, so it is cleared to compare the second root's
        // values on their own.
        os.value_log.clear();
        ASSERT_TRUE(app::WriteUninstallValues(root, kKey, app::UninstallRegistryValues(facts)));
        // The key is opened without the leading backslash of kKey, hence the substr(1); the
        // uninstall script needs that backslash, the registry call does not.
        EXPECT_EQ(os.keys_opened.back(), (support::testing::TRecordingOsServices::TRegistryPath{
                                             root, std::string(kKey).substr(1)}));
        EXPECT_EQ(os.value_log, (std::vector<std::string>{
                                    "DisplayName=Sample Synth",
                                    "DisplayIcon=D:\\Apps\\S\\S64.exe",
                                    "DisplayVersion=v2.4.1 ",
                                    "ApplicationVersion=v2.4.1 ",
                                    "InstallDate=261214",
                                    "InstallLocation=D:\\Apps\\S",
                                    "UninstallString=D:\\Apps\\S\\uninstall.exe",
                                    "QuietUninstallString=quiet",
                                    std::string("Publisher=") + app::kCompanyName,
                                    std::string("URLInfoAbout=") + app::kPublisherSite,
                                    std::string("Contact=") + app::kSupportEmail,
                                    "EstimatedSize=dword:51201",
                                    "NoModify=dword:1",
                                    "NoRepair=dword:1",
                                }));
    }
    // The fake is used by reference, so the switch takes effect at once. A registry failure is
    // reported by the return value and not by an exception.
    os.registry_fails = true;
    EXPECT_FALSE(app::WriteUninstallValues(TRootKey::rkCurrentUser, kKey,
                                           app::UninstallRegistryValues(facts)));
    EXPECT_EQ(app::InstallDateText().size(), 6u);
}

TEST(FailedItems, Message_CountAndFirstNames) {
    // One name takes the singular form. The lines are separated by CR alone, and an empty line
    // divides the list from the advice.
    EXPECT_EQ(app::FailedItemsMessage({"a.dll"}),
              "1 file could not be installed:\ra.dll\r\rSetup is not complete. You might need to "
              "download the Setup file again.");
    // Five names are listed and the rest only counted: 7 - 5 gives "and 2 more". The text is cut
    // at the first empty line, since the advice was already checked above.
    const std::string many = app::FailedItemsMessage({"1", "2", "3", "4", "5", "6", "7"});
    EXPECT_EQ(many.substr(0, many.find("\r\r")),
              "7 files could not be installed:\r1\r2\r3\r4\r5\rand 2 more");
}

TEST(InstallLog, LineOfParts_StampedJoinedBreaksAsSpaces) {
    rtl_test::TempFolder temp;
    const std::string file = temp / "setup.log";
    {
        // The log is destroyed at the end of this block, so its file is complete and closed before
        // it is read back.
        app::TInstallLog log(file);
        ASSERT_TRUE(log.Active());
        log.Line("one");
        // One call must give one line of the log, whatever the parts contain. CR and LF each
        // become a space, so "a\r\nb" turns into "a  b" with two spaces and "c\n" into "c ". Empty
        // parts add nothing.
        log.Line({"two: ", std::string("a\r\nb"), "", " (", "c\n", ")"});
        // An empty list of parts still writes a line, with the stamp alone.
        log.Line({});
    }
    rtl::TFileStream in(file, rtl::fmOpenRead);
    std::string text(static_cast<std::size_t>(in.Size()), '\0');
    in.ReadBuffer(text.data(), text.size());
    // "yyyy-mm-dd hh:mm:ss " before each line.
    const std::size_t stamp = 20;
    std::vector<std::string> lines;
    // Walks the text line by line; each round takes the part up to the next CR LF and goes on
    // after it.
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = text.find("\r\n", at);
        ASSERT_NE(end, std::string::npos) << "every line ends with CR LF";
        // Guards the lines below: with less than a full stamp, the unsigned subtraction of the
        // text's length would wrap around.
        ASSERT_GE(end - at, stamp);
        // Position 4 follows the year and position 13 the hour. Only the separators are checked,
        // because the time itself changes with each run.
        EXPECT_EQ(text[at + 4], '-');
        EXPECT_EQ(text[at + 13], ':');
        lines.push_back(text.substr(at + stamp, end - at - stamp));
        at = end + 2;
    }
    EXPECT_EQ(lines, (std::vector<std::string>{"one", "two: a  b (c )", ""}));

    app::TInstallLog inactive;  // writes nothing, builds nothing
    EXPECT_FALSE(inactive.Active());
    inactive.Line({"ignored ", file});
}

}  // namespace
