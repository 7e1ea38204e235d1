// The process, elevation and shell helpers with the recording fake installed: the exact
// command lines, shell records, registry keys and values, and link requests they produce,
// and the pure helpers (IsLightColor, PointInRect, argument quoting) from tables.
#include "support/shell.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "recording_os_services.h"
#include "rtl/exceptions.h"
#include "support/registry.h"

namespace support {
namespace {

using testing::TRecordingOsServices;
using testing::TScopedOsServices;

// Puts the recording fake in place of the operating system for one test at a time, so the helpers
// start no real process and write no real link or registry key. A test sets the fake's answer
// fields, calls a helper and reads back what was recorded. Records pile up within a test, so the
// table loops that look at index 0 clear them before each row. PointInRect and the quoting helpers
// need no system service and are tested without the fixture.
class Shell : public ::testing::Test {
  protected:
    // Must stand before installed_: members are built in order and destroyed in reverse, so the
    // seam stops pointing at the fake before the fake goes away.
    TRecordingOsServices os_;
    TScopedOsServices installed_{os_};
};

// The file name and the parameter are quoted apart and joined by one space, which stays even when
// the parameter is empty. The parameter counts as one argument, so "a b" gains quotes, unless it
// already holds a quote: then it goes through unchanged.
TEST_F(Shell, RunProcess_BuildsOneArgumentCommandLine) {
    struct Case {
        const char* file;
        const char* params;
        const char* command_line;
    };
    const Case cases[] = {
        // The parameter is always added, even when empty.
        {"C:\\App\\app.exe", "", "C:\\App\\app.exe "},
        {"C:\\Program Files\\App\\app.exe", "", "\"C:\\Program Files\\App\\app.exe\" "},
        {"p.exe", "a b", "p.exe \"a b\""},
        {"p.exe", "plain", "p.exe plain"},
        // A tab splits arguments as a space does.
        {"p.exe", "a\tb", "p.exe \"a\tb\""},
        // A trailing backslash must not escape the closing quote.
        {"p.exe", "D:\\My Apps\\", "p.exe \"D:\\My Apps\\\\\""},
        // A parameter holding a quote is the caller's own argument text.
        {"cmd.exe", "/c C: & mkdir \"C:\\Program Files\\VSTPlugins\"",
         "cmd.exe /c C: & mkdir \"C:\\Program Files\\VSTPlugins\""},
        {"Setup.exe", "\"D:\\Apps\\Sample Synth\"", "Setup.exe \"D:\\Apps\\Sample Synth\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command_line);
        os_.processes.clear();
        os_.process_result = 42;
        EXPECT_EQ(RunProcess(c.file, c.params, TShowMode::smHidden, TWaitMode::wmWait), 42);
        ASSERT_EQ(os_.processes.size(), 1u);
        EXPECT_EQ(os_.processes[0].command_line, c.command_line);
        EXPECT_EQ(os_.processes[0].show, TShowMode::smHidden);
        EXPECT_EQ(os_.processes[0].wait, TWaitMode::wmWait);
    }
}

// A quote in the file name, or a NUL in either text, is refused before StartProcess is reached.
// The fake would answer 0 here, so -1 can come only from RunProcess itself.
TEST_F(Shell, RunProcess_RefusesUnquotableFileName) {
    EXPECT_EQ(RunProcess("a\" b.exe", "", TShowMode::smNormal, TWaitMode::wmNoWait), -1);
    // The length is given because a plain literal would end at the NUL: 5 characters, the NUL and
    // "b" make 7.
    EXPECT_EQ(RunProcess(std::string("a.exe\0b", 7), "", TShowMode::smNormal, TWaitMode::wmNoWait),
              -1);
    EXPECT_EQ(RunProcess("a.exe", std::string("x\0y", 3), TShowMode::smNormal, TWaitMode::wmNoWait),
              -1);
    EXPECT_TRUE(os_.processes.empty());
}

TEST_F(Shell, RunAsAdmin_FillsTheShellRecord) {
    int owner = 0;
    struct Case {
        TShowMode show;
        TWaitMode wait;
        std::uint32_t mask;
    };
    const Case cases[] = {
        {TShowMode::smNormal, TWaitMode::wmNoWait, 0x500},
        {TShowMode::smHidden, TWaitMode::wmWait, 0x540},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mask);
        os_.shell_requests.clear();
        EXPECT_TRUE(RunAsAdmin(&owner, "C:\\Setup.exe", "", c.show, c.wait));
        ASSERT_EQ(os_.shell_requests.size(), 1u);
        const TShellExecuteRequest& request = os_.shell_requests[0];
        EXPECT_EQ(request.mask, c.mask);
        EXPECT_EQ(request.window, &owner);
        EXPECT_EQ(request.verb, "runas");
        EXPECT_EQ(request.file, "C:\\Setup.exe");
        EXPECT_EQ(request.parameters, "");
        EXPECT_EQ(request.show, c.show);
    }
    os_.shell_execute_result = false;  // the user declined
    EXPECT_FALSE(RunAsAdmin(nullptr, "C:\\Setup.exe", "\"D:\\A B\"", TShowMode::smNormal,
                            TWaitMode::wmNoWait));
    // RunAsAdmin passes the parameter text on as written, so the caller has to quote a path with
    // spaces. back() picks this call, as the last row's record is still in the list.
    EXPECT_EQ(os_.shell_requests.back().parameters, "\"D:\\A B\"");
}

// For an administrator the command goes straight to StartProcess, and RunWithRights turns its
// number into a yes or no: 3 gives false and 0 gives true.
TEST_F(Shell, RunWithRights_AdministratorStartsDirectly) {
    os_.is_admin = true;
    os_.process_result = 3;
    EXPECT_FALSE(
        RunWithRights(nullptr, "D:\\A\\uninstall.bat", "", TShowMode::smHidden, TWaitMode::wmWait));
    os_.process_result = 0;
    EXPECT_TRUE(
        RunWithRights(nullptr, "D:\\A\\uninstall.bat", "", TShowMode::smHidden, TWaitMode::wmWait));
    ASSERT_EQ(os_.processes.size(), 2u);
    EXPECT_EQ(os_.processes[1].command_line, "D:\\A\\uninstall.bat ");
    EXPECT_EQ(os_.processes[1].wait, TWaitMode::wmWait);
    EXPECT_TRUE(os_.shell_requests.empty());
}

// is_admin keeps its default of false, so the shell route is taken and the result is the shell's
// own answer. The declined call is recorded too, which puts the accepted one at index 1.
TEST_F(Shell, RunWithRights_OthersGoThroughElevation) {
    os_.shell_execute_result = false;
    EXPECT_FALSE(
        RunWithRights(nullptr, "cmd.exe", "/c C: & x", TShowMode::smHidden, TWaitMode::wmNoWait));
    os_.shell_execute_result = true;
    EXPECT_TRUE(
        RunWithRights(nullptr, "cmd.exe", "/c C: & x", TShowMode::smHidden, TWaitMode::wmNoWait));
    ASSERT_EQ(os_.shell_requests.size(), 2u);
    EXPECT_EQ(os_.shell_requests[1].file, "cmd.exe");
    EXPECT_EQ(os_.shell_requests[1].parameters, "/c C: & x");
    EXPECT_EQ(os_.shell_requests[1].show, TShowMode::smHidden);
    EXPECT_TRUE(os_.processes.empty());
}

// IsAdmin lets a failed membership query out as an exception instead of answering false, so a
// direct caller has to be ready for it. The fake checks admin_query_throws first, so is_admin no
// longer matters once that is set.
TEST_F(Shell, IsAdmin_RaisesWhenTheGroupCannotBeBuilt) {
    os_.is_admin = true;
    EXPECT_TRUE(IsAdmin());
    os_.admin_query_throws = true;
    EXPECT_THROW(IsAdmin(), rtl::EInOutError);
    // RunWithRights swallows it and starts nothing.
    EXPECT_FALSE(RunWithRights(nullptr, "a.exe", "", TShowMode::smNormal, TWaitMode::wmNoWait));
    EXPECT_TRUE(os_.processes.empty());
    EXPECT_TRUE(os_.shell_requests.empty());
}

TEST_F(Shell, IsWindows64_TrueForA64BitBuildElseTheEmulationQuery) {
    for (const bool wow64 : {false, true}) {
        os_.is_wow64 = wow64;
        // A 64-bit build expects true in both rounds, whatever the fake says; a 32-bit build
        // expects true only in the round where wow64 is set.
        EXPECT_EQ(IsWindows64(), sizeof(void*) >= 8 || wow64);
    }
}

TEST_F(Shell, KeyboardLanguages_JoinsNamedLayouts) {
    struct Case {
        std::vector<std::string> names;
        const char* languages;
    };
    // Names are joined by a single space. The last row has twelve layouts and yields ten, because
    // the fake cuts its list to the limit that KeyboardLanguages passes in.
    const Case cases[] = {
        {{}, ""},
        {{"English (United States)"}, "English (United States)"},
        {{"English (United States)", "Persian"}, "English (United States) Persian"},
        // A layout without a name adds nothing, not even a space.
        {{"", "German", "", "French", ""}, "German French"},
        {{"1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11", "12"}, "1 2 3 4 5 6 7 8 9 10"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.languages);
        os_.layout_names = c.names;
        EXPECT_EQ(KeyboardLanguages(), c.languages);
    }
    EXPECT_EQ(os_.layouts_asked.back(), 10u);
}

TEST_F(Shell, IsPersianUser_FromLayoutNames) {
    struct Case {
        std::vector<std::string> names;
        bool persian;
    };
    const Case cases[] = {
        {{"English (United States)", "Persian"}, true},
        {{"Farsi"}, true},
        {{"German", "Iranian"}, true},
        {{"English (United States)", "Arabic (Saudi Arabia)"}, false},
        {{"persian", "farsi", "iran"}, false},  // the search is case-sensitive
        {{}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.persian);
        os_.layout_names = c.names;
        // Works out the answer that IsPersianUser then returns, so it has to follow the change of
        // layout names. The true rows come first, so the later rows also check that the answer can
        // go back to false.
        InitIsPersianUser();
        EXPECT_EQ(IsPersianUser(), c.persian);
    }
}

TEST_F(Shell, CreateDesktopShortcut_LinksTargetFromTheDesktop) {
    os_.desktop_folder = "C:\\Users\\user\\Desktop";
    EXPECT_EQ(CreateDesktopShortcut("D:\\Apps\\Sample Synth\\Synth64.exe", "Sample Synth", true),
              "C:\\Users\\user\\Desktop\\Sample Synth.lnk");
    ASSERT_EQ(os_.links.size(), 1u);
    EXPECT_EQ(os_.links[0].target, "D:\\Apps\\Sample Synth\\Synth64.exe");
    EXPECT_EQ(os_.links[0].work_folder, "D:\\Apps\\Sample Synth\\");
    EXPECT_TRUE(os_.links[0].run_as_administrator);
    EXPECT_EQ(os_.links[0].link_file, "C:\\Users\\user\\Desktop\\Sample Synth.lnk");

    struct Case {
        const char* target;
        const char* work_folder;
    };
    // The work folder is the target up to and including its last backslash, slash or colon:
    // "D:\a/b.exe" gives "D:\a/" and "D:Synth.exe" gives "D:". With none of them it is empty, and
    // a target ending in a backslash is taken whole.
    const Case cases[] = {{"D:Synth.exe", "D:"},
                          {"D:\\a/b.exe", "D:\\a/"},
                          {"Synth.exe", ""},
                          {"D:\\Apps\\", "D:\\Apps\\"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        os_.links.clear();
        EXPECT_EQ(CreateDesktopShortcut(c.target, "S", false), "C:\\Users\\user\\Desktop\\S.lnk");
        ASSERT_EQ(os_.links.size(), 1u);
        EXPECT_EQ(os_.links[0].work_folder, c.work_folder);
        EXPECT_FALSE(os_.links[0].run_as_administrator);
    }
}

// An empty result is the one sign of failure, whether the name is refused, the desktop is unknown
// or saving fails. The first two are caught before a link request is made.
TEST_F(Shell, CreateDesktopShortcut_EmptyWhenNothingCanBeSavedSafely) {
    os_.desktop_folder = "C:\\Users\\user\\Desktop";
    // Names that would not stay one file on the desktop.
    for (const char* name : {"", ".", "..", "..\\Startup\\x", "a/b", "C:x"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(CreateDesktopShortcut("D:\\A\\a.exe", name, false), "");
    }
    EXPECT_TRUE(os_.links.empty());

    os_.desktop_folder = "";  // the desktop's path is unknown
    EXPECT_EQ(CreateDesktopShortcut("D:\\A\\a.exe", "A", false), "");
    EXPECT_TRUE(os_.links.empty());

    os_.desktop_folder = "C:\\Users\\user\\Desktop";
    os_.link_result = false;  // no link object
    EXPECT_EQ(CreateDesktopShortcut("D:\\A\\a.exe", "A", false), "");
}

TEST_F(Shell, SpecialFolder_AddsOneTrailingBackslash) {
    os_.folder_paths = {{kCsidlProgramFiles, "C:\\Program Files (x86)"},
                        {kCsidlLocalAppData, "C:\\Users\\u\\AppData\\Local\\"},
                        {kCsidlDesktopDirectory, "/home/u/Desktop/"}};
    EXPECT_EQ(SpecialFolder(kCsidlProgramFiles), "C:\\Program Files (x86)\\");
    EXPECT_EQ(SpecialFolder(kCsidlLocalAppData), "C:\\Users\\u\\AppData\\Local\\");
    EXPECT_EQ(SpecialFolder(kCsidlDesktopDirectory), "/home/u/Desktop/");
    // No answer is set for 5, so the fake gives empty text. It must stay empty: a lone backslash
    // would name the root of the current drive.
    EXPECT_EQ(SpecialFolder(5), "");
    EXPECT_EQ(os_.folders_asked, (std::vector<int>{38, 28, 16, 5}));
}

TEST_F(Shell, CreateGuidText_RegistryForm) {
    // Leading zeros must survive: 0x00EF prints as 00EF and the byte 0x0C as 0C. The first two of
    // the eight bytes form the fourth group, 0CD2, and the other six form the last.
    os_.guid = {0x0123ABCD, 0x00EF, 0xA0B1, {0x0C, 0xD2, 0xE3, 0xF4, 0x05, 0x16, 0x27, 0x38}};
    const std::string text = CreateGuidText();
    EXPECT_EQ(text, "{0123ABCD-00EF-A0B1-0CD2-E3F405162738}");
    EXPECT_TRUE(std::regex_match(
        text, std::regex("\\{[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\}")));
    os_.guid_result = false;
    EXPECT_EQ(CreateGuidText(), "");
}

TEST_F(Shell, OpenAddress_QuotesSpacesAndRefusesQuotes) {
    OpenAddress("https://example.com/a?b=c");
    OpenAddress("https://example.com/read me.html");
    OpenAddress("https://example.com/\" /evil");
    OpenAddress("https://example.com/\r\nx");
    // Four calls leave two records: the addresses with a quote or a line break never reach
    // ShellOpen. The one with a space is wrapped in quotes so that it stays one piece.
    EXPECT_EQ(os_.opened, (std::vector<std::string>{"https://example.com/a?b=c",
                                                    "\"https://example.com/read me.html\""}));
}

TEST_F(Shell, IsLightColor_SumAbove384) {
    os_.system_colors = {{8, 0x000000}, {5, 0xFFFFFF}};  // COLOR_WINDOWTEXT, COLOR_WINDOW
    struct Case {
        TColorRef color;
        bool light;
    };
    // Red, green and blue are added with equal weight: 0x7F03FF gives 127 + 3 + 255 = 385, just
    // light. A colour with the flag is first looked up by its index, so flag | 5 is judged as
    // 0xFFFFFF.
    const Case cases[] = {
        {0xFFFFFF, true},
        {0x000000, false},
        {0x808080, false},  // 384 is not greater than 384
        {0x818080, true},   // 385
        {0x0000FF, false},  // pure red
        {0x7F00FF, false},  // 382
        {0x7F03FF, true},   // 385
        {kSystemColorFlag | 8, false},
        {kSystemColorFlag | 5, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.color);
        EXPECT_EQ(IsLightColor(c.color), c.light);
    }
}

TEST(ShellPointInRect, EdgesCountAndReversedRectanglesNormalise) {
    struct Case {
        TPoint point;
        TRect rect;
        bool inside;
    };
    // The corners may come in any order: {10, 10, 0, 0} covers the same points as {0, 0, 10, 10}.
    // Edges belong to the rectangle, so one of a single point contains that point. The last row
    // spans the full 32-bit range, where a width computed in 32 bits would overflow.
    const Case cases[] = {
        {{10, 10}, {0, 0, 10, 10}, true},
        {{0, 0}, {0, 0, 10, 10}, true},
        {{11, 5}, {0, 0, 10, 10}, false},
        {{5, -1}, {0, 0, 10, 10}, false},
        {{5, 5}, {10, 10, 0, 0}, true},
        {{10, 0}, {10, 10, 0, 0}, true},
        {{-1, 5}, {10, 0, 0, 10}, false},
        {{5, 5}, {5, 5, 5, 5}, true},
        {{INT32_MIN, INT32_MAX}, {INT32_MAX, INT32_MIN, INT32_MIN, INT32_MAX}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.point.X) + "," + std::to_string(c.point.Y));
        EXPECT_EQ(PointInRect(c.point, c.rect), c.inside);
    }
}

TEST(ShellQuoting, QuoteArgumentByTheRunTimeRules) {
    struct Case {
        const char* argument;
        const char* quoted;
    };
    const Case cases[] = {
        {"plain", "plain"},
        {"", "\"\""},
        {"a b", "\"a b\""},
        {"C:\\dir\\", "C:\\dir\\"},
        {"C:\\my dir\\", "\"C:\\my dir\\\\\""},
        {"say \"hi\"", "\"say \\\"hi\\\"\""},
        {"a\\\"b", "\"a\\\\\\\"b\""},
        {"a\\\\b c", "\"a\\\\b c\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.argument);
        EXPECT_EQ(QuoteArgument(c.argument), c.quoted);
    }
}

// An accepted path comes back with its quotes, so it is never empty and empty text can stand for
// refusal. An empty path is refused as well.
TEST(ShellQuoting, CmdQuotedPathRefusesWhatCmdInterprets) {
    EXPECT_EQ(CmdQuotedPath("C:\\Program Files\\VSTPlugins"), "\"C:\\Program Files\\VSTPlugins\"");
    EXPECT_EQ(CmdQuotedPath("D:\\Apps (x86)\\Synth!"), "\"D:\\Apps (x86)\\Synth!\"");
    for (const char* bad :
         {"", "a\"b", "100%", "a^b", "a&b", "a|b", "a<b", "a>b", "a\nb", "a\rb"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(CmdQuotedPath(bad), "");
    }
}

TEST_F(Shell, Registry_CreatesTheKeyAndWritesStrings) {
    const std::string key =
        "\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{0123ABCD-00EF-A0B1-0CD2-"
        "E3F405162738}";
    TRegistry registry(TRootKey::rkLocalMachine);
    ASSERT_TRUE(registry.OpenKey(key));
    registry.WriteString("DisplayName", "Sample Synth 1.0");
    registry.WriteString("UninstallString", "D:\\Apps\\Sample Synth\\uninstall.bat");
    // OpenKey drops the leading backslash before it asks the system, so the recorded path is the
    // key without its first character.
    const TRecordingOsServices::TRegistryPath path{TRootKey::rkLocalMachine, key.substr(1)};
    ASSERT_EQ(os_.keys_opened, std::vector<TRecordingOsServices::TRegistryPath>{path});
    EXPECT_EQ(os_.registry[path],
              (TRecordingOsServices::TValues{
                  {"DisplayName", "Sample Synth 1.0"},
                  {"UninstallString", "D:\\Apps\\Sample Synth\\uninstall.bat"}}));
}

TEST_F(Shell, Registry_FailedWriteRaisesWithTheValueName) {
    TRegistry registry(TRootKey::rkCurrentUser);
    EXPECT_THROW(registry.WriteString("Early", "x"), ERegistryException);  // no key open
    ASSERT_TRUE(registry.OpenKey("SOFTWARE\\Test"));
    os_.refused_value_name = "Contact";
    try {
        registry.WriteString("Contact", "support@example.com");
        ADD_FAILURE() << "no exception";
    } catch (const ERegistryException& error) {
        EXPECT_EQ(error.Message(), "Failed to set data for value \"Contact\"");
    }
    // After a failed OpenKey the earlier key must not remain the target. The fake refuses only
    // "Contact", so writing "Publisher" into a still open SOFTWARE\Test would succeed and the last
    // check would fail.
    os_.registry_fails = true;
    EXPECT_FALSE(registry.OpenKey("SOFTWARE\\Other"));
    EXPECT_THROW(registry.WriteString("Publisher", "Tavrolin"), ERegistryException);
}

}  // namespace
}  // namespace support
