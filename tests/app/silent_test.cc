// Unattended installation: the switch parser, and Setup.exe /S on the headless widgetset with
// the recording fake: no message box ever, the safe answer to every question, the exit code
// of each outcome and the log.
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "app/build_settings.h"
#include "app/destination.h"
#include "app/program.h"
#include "app/switches.h"
#include "held_file.h"
#include "main_window.h"
#include "payload_zip.h"
#include "rtl/files.h"
#include "support/shell.h"
#include "zip/unzipper.h"

namespace {

using namespace ui;
using app_test::PayloadWindowTest;
using app_test::TZipEntry;

TEST(Switches, ScopeCloseAndDesktop_ParsedAndPassedToTheElevatedRestart) {
    // The switches match without regard to letter case, as "/allusers" sets all_users. The quotes
    // around the /USERDESKTOP value are removed, so the field holds the bare path.
    const app::TSwitches s = app::ParseSwitches(
        {"/S", "/allusers", "/CloseApplications", "/USERDESKTOP=\"C:\\Users\\me\\Desktop\""});
    EXPECT_TRUE(s.all_users && s.close_applications && !s.current_user);
    EXPECT_EQ(s.user_desktop, "C:\\Users\\me\\Desktop");
    EXPECT_TRUE(s.error.empty());
    EXPECT_TRUE(app::ParseSwitches({"/S", "/CURRENTUSER"}).current_user);
    // Naming both scopes is an error, not a choice of the later one. The error text names the
    // pair, so that the person sees which switches contradict each other.
    EXPECT_EQ(app::ParseSwitches({"/S", "/ALLUSERS", "/CURRENTUSER"}).error,
              "/ALLUSERS with /CURRENTUSER");

    // The restart's parameters: each argument quoted (backslashes before the closing quote
    // doubled, quotes escaped), the folder and the desktop replaced, a first-argument folder
    // dropped.
    struct Case {
        // One row: the arguments of the current run, the folder and the desktop to put in, and the
        // one command line expected for the elevated run.
        std::vector<std::string> arguments;
        std::string folder;
        std::string desktop;
        std::string parameters;
    };
    // In the second row the folder "C:\A\" ends in a backslash, which would escape the closing
    // quote, so it comes out as "/D=C:\A\\". The same row has an empty desktop: the /USERDESKTOP
    // already among the arguments then stays in its place. In the first row the given desktop
    // replaces the old one and goes to the end, after /D=.
    const Case cases[] = {
        {{"/S", "/D=C:\\old", "/LOG=C:\\my logs\\s.log", "/USERDESKTOP=C:\\x"},
         "C:\\Program Files\\A",
         "C:\\Users\\me\\Desktop",
         "\"/S\" \"/LOG=C:\\my logs\\s.log\" \"/D=C:\\Program Files\\A\" "
         "\"/USERDESKTOP=C:\\Users\\me\\Desktop\""},
        {{"/S", "/DIR=C:\\old", "/USERDESKTOP=C:\\x"},
         "C:\\A\\",
         "",
         "\"/S\" \"/USERDESKTOP=C:\\x\" \"/D=C:\\A\\\\\""},
        {{"C:\\typed folder"}, "C:\\A", "", "\"/D=C:\\A\""},
        {{"/S", "/LOG=a\"b"}, "C:\\A", "", "\"/S\" \"/LOG=a\\\"b\" \"/D=C:\\A\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.parameters);
        EXPECT_EQ(app::ElevatedRestartParameters(c.arguments, c.folder, c.desktop), c.parameters);
    }
}

// Each row is one command line with the whole parse result expected for it, so a switch that sets
// a field it should not is noticed as well as one that sets nothing.
TEST(Switches, Parse_AliasesCaseQuotesAndErrors) {
    struct Case {
        std::vector<std::string> arguments;
        bool silent;
        // Empty means that no folder was given. "/D=" without a value also leaves it empty, and is
        // told apart by the error field.
        std::optional<std::string> folder;
        std::string log;
        std::string error;
        // The fields from here on have defaults, so a row names them just when it expects one to
        // be set. Rows are filled by position: a new field belongs at the end, or the longer rows
        // shift.
        bool portable = false;
        bool no_shortcut = false;
        bool launch = false;
        bool vst = false;
        bool clean = false;
        bool help = false;
    };
    // A first argument that is no known switch is taken as a folder even when it starts with a
    // slash, as "/home/user/apps" does. After a switch the same kind of argument is an error: "/S"
    // "D:\Apps" reports "D:\Apps" and sets no folder. An error does not undo what was parsed
    // before it, so silent stays true in those rows.
    const Case cases[] = {
        {{}, false, std::nullopt, "", ""},
        {{"D:\\Apps", "/S"}, false, "D:\\Apps", "", ""},  // a folder: nothing else counts
        {{"/home/user/apps"}, false, "/home/user/apps", "", ""},
        {{"/S", "/D=C:\\Program Files\\X"}, true, "C:\\Program Files\\X", "", ""},
        {{"/silent", "/dir=\"D:\\My Apps\""}, true, "D:\\My Apps", "", ""},
        {{"/VERYSILENT", "/LOG=C:\\t\\setup.log"}, true, std::nullopt, "C:\\t\\setup.log", ""},
        {{"/s", "/portable", "/NoShortcut", "/launch", "/vst", "/clean"},
         true,
         std::nullopt,
         "",
         "",
         true,
         true,
         true,
         true,
         true},
        {{"/S", "/X"}, true, std::nullopt, "", "/X"},
        {{"/S", "D:\\Apps"}, true, std::nullopt, "", "D:\\Apps"},
        {{"/S", "/D="}, true, std::nullopt, "", "/D="},
        {{"/?"}, false, std::nullopt, "", "", false, false, false, false, false, true},
    };
    for (const Case& c : cases) {
        // front() on an empty vector is undefined behaviour, so the row without arguments gets a
        // name of its own.
        SCOPED_TRACE(c.arguments.empty() ? std::string("none") : c.arguments.front());
        const app::TSwitches s = app::ParseSwitches(c.arguments);
        EXPECT_EQ(s.silent, c.silent);
        // Comparing the optionals checks both whether a folder was given and which one, so an
        // empty string would not pass for "not given".
        EXPECT_EQ(s.folder, c.folder);
        EXPECT_EQ(s.log_file, c.log);
        EXPECT_EQ(s.error, c.error);
        EXPECT_EQ(s.portable, c.portable);
        EXPECT_EQ(s.no_shortcut, c.no_shortcut);
        EXPECT_EQ(s.launch, c.launch);
        EXPECT_EQ(s.vst, c.vst);
        EXPECT_EQ(s.clean, c.clean);
        EXPECT_EQ(s.help, c.help);
    }
}

// Runs the real window code with a command line instead of clicks. A test prepares the fake system
// in os_, runs, and then reads the exit code, the files on disk, the log and what os_ and script_
// recorded. The records in os_ carry over from one run to the next within a test, so a test that
// runs more than once clears what it wants to count again.
class SilentTest : public PayloadWindowTest {
  protected:
    std::string LogFile() const { return target_.Path() + "\\setup.log"; }

    // Setup.exe /S /D=<Destination> /LOG=<LogFile> plus `more`, with `entries` as its payload;
    // returns the exit code.
    // `opened` (optional) sees the window once it has opened the payload.
    int RunSilent(const std::vector<TZipEntry>& entries, std::vector<std::string> more = {},
                  const std::function<void(app::TfrmMain&)>& opened = {}) {
        // With no entries the Setup.dat that is there, or its absence, is left alone.
        // Outcomes_ExitCodes relies on this to run with a damaged payload and with none.
        if (!entries.empty()) {
            test_common::WriteFile(Fs(BesideProgram("Setup.dat")), app_test::StoredZip(entries));
        }
        // The list is replaced, not extended, so switches of an earlier run in the same test do
        // not leak into this one. It has to be complete before Open().
        arguments_ = {"/S", "/D=" + Destination(), "/LOG=" + LogFile()};
        arguments_.insert(arguments_.end(), more.begin(), more.end());
        app::TfrmMain& form = Open();
        // An empty std::function must not be called, as it would throw. The hook runs between
        // opening the payload and the installation, the one moment at which a test can still
        // change the archive object.
        if (opened) {
            opened(form);
        }
        return app::RunMainWindow(*application_, form);
    }
    std::string LogText() const { return test_common::ReadFile(Fs(LogFile())); }

    // Tests change entries by index: 0 is the manifest, 1 the program and 3 data/a.txt. Keep this
    // order and append new entries at the end. The name "data/" with its closing slash is a folder
    // entry.
    static std::vector<TZipEntry> Payload() {
        return {{"Info.txt",
                 "Title=Sample Synth\r\nWin64=s64.exe\r\nWin32=s.exe\r\n"
                 "WebPage=https://example.com\r\nVSTPlugin=1\r\n"},
                {"s64.exe", "program"},
                {"data/", ""},
                {"data/a.txt", "a"}};
    }
};

TEST_F(SilentTest, Installs_NoBoxNoPages_LogsEveryStep) {
    // No scope, shortcut or launch switch is given, so everything below checks the defaults of /S.
    EXPECT_EQ(RunSilent(Payload()), app::kExitInstalled);
    EXPECT_TRUE(script_->Dialogs().empty());
    EXPECT_FALSE(form_->Visible()) << "never shown";
    EXPECT_TRUE(script_->OpenedUrls().empty()) << "no web pages";
    EXPECT_EQ(test_common::ReadFile(Fs(Destination() + "\\data\\a.txt")), "a");
    EXPECT_TRUE(rtl::FileExists(Destination() + "\\uninstall.bat"));
    EXPECT_EQ(os_.links.size(), 1u) << "the shortcut is made by default";
    EXPECT_TRUE(os_.processes.empty() && os_.shell_requests.empty())
        << "no launch, no plug-in links without /LAUNCH and /VST";
    EXPECT_EQ(os_.registry.size(), 1u);
    const std::string log = LogText();
    // The elements of a braced list in a range-for must all have one type, hence the std::string
    // around the plain literals. The registry line shows that a run without /ALLUSERS writes below
    // the current user's root.
    for (const std::string& line :
         {std::string("payload: ") + BesideProgram("Setup.dat"), "destination: " + Destination(),
          std::string("installed: s64.exe"), std::string("installed: data/a.txt"),
          std::string("shortcut: C:\\Users\\user\\Desktop\\Sample Synth.lnk"),
          "uninstall script: " + Destination() + "\\uninstall.bat",
          std::string("registry: HKEY_CURRENT_USER\\SOFTWARE\\Microsoft\\Windows\\"),
          std::string("end: exit code 0\r\n")}) {
        EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
    }
    EXPECT_EQ(log.find(app::kArchivePassword), std::string::npos) << "never the password";
}

// The switches must steer the run without going through the check boxes, so the boxes are read
// before and after it and must agree. The destination already holds a file but no installation,
// which gives /CLEAN nothing to remove.
TEST_F(SilentTest, Switches_ReachTheRun_NoCheckBoxIsTouched) {
    // The folder has to exist before old.txt can be written into it.
    rtl::ForceDirectories(Destination());
    test_common::WriteFile(Fs(Destination() + "\\old.txt"), "old");
    test_common::WriteFile(Fs(BesideProgram("Setup.dat")), app_test::StoredZip(Payload()));
    os_.is_admin = true;
    arguments_ = {"/S",   "/D=" + Destination(), "/PORTABLE", "/LAUNCH", "/CLEAN",
                  "/VST", "/LOG=" + LogFile()};
    app::TfrmMain& form = Open();
    const std::vector<ui::TCheckBox*> boxes = {form.chbShortCut, form.chbLaunch, form.chbPortable,
                                               form.chbVST, form.chbClean};
    // The states are taken after Open() and before the run, so a change made by the run itself
    // shows up as a difference.
    std::vector<bool> before;
    for (const ui::TCheckBox* box : boxes) {
        before.push_back(box->Checked());
    }
    EXPECT_EQ(app::RunMainWindow(*application_, form), app::kExitInstalled);
    for (std::size_t i = 0; i < boxes.size(); ++i) {
        EXPECT_EQ(boxes[i]->Checked(), before[i]) << boxes[i]->Name();
    }
    EXPECT_TRUE(rtl::FileExists(Destination() + "\\old.txt")) << "/CLEAN: no earlier installation";
    EXPECT_NE(LogText().find("clean install: No earlier installation was found"), std::string::npos)
        << LogText();
    EXPECT_FALSE(rtl::FileExists(Destination() + "\\uninstall.bat")) << "/PORTABLE";
    EXPECT_TRUE(os_.links.empty()) << "no shortcut for a portable installation";
    // An assertion that ends the test, because the next line indexes the second process.
    ASSERT_EQ(os_.processes.size(), 2u) << "/VST, then /LAUNCH";
    EXPECT_NE(os_.processes[1].command_line.find("s64.exe"), std::string::npos);
}

// The counterpart to the default run: all three optional steps are switched the other way. The
// plug-in links come first and the program last, so the order of os_.processes matters here.
TEST_F(SilentTest, LaunchAndLinks_OnlyWhenAsked) {
    os_.is_admin = true;
    EXPECT_EQ(RunSilent(Payload(), {"/LAUNCH", "/VST", "/NOSHORTCUT"}), app::kExitInstalled);
    EXPECT_TRUE(script_->Dialogs().empty());
    EXPECT_TRUE(os_.links.empty());
    ASSERT_EQ(os_.processes.size(), 2u) << "plug-in links, then the program";
    EXPECT_NE(os_.processes[0].command_line.find("mklink /D"), std::string::npos);
    EXPECT_NE(os_.processes[1].command_line.find("s64.exe"), std::string::npos);
}

// The log names every step after the extraction, taken or skipped: which manifest value chose
// the program and which one this Windows ignores, the launch (of a program that is not there:
// skipped, nothing started) and the web pages.
TEST_F(SilentTest, FinishingSteps_TakenOrSkipped_AllLogged) {
    // One row: the switches, the Win64 value put into the manifest, the log lines that must
    // appear, and how many processes the run may start.
    struct TCase {
        const char* why;
        std::vector<std::string> switches;
        std::string win64;  // the Win64 value of the manifest
        std::vector<std::string> lines;
        std::size_t processes;
    };
    const std::vector<TCase> cases = {
        {"no launch asked for",
         {},
         "s64.exe",
         {"program: " + Destination() + "\\s64.exe (the Win64 value)",
          "program: the Win32 value is ignored on 64-bit Windows: s.exe", "launch: not asked for",
          "web pages: not opened"},
         0},
        {"the launch of the program",
         {"/LAUNCH"},
         "s64.exe",
         {"launch: started " + Destination() + "\\s64.exe"},
         1},
        {"the launch of a program that is not there",
         {"/LAUNCH"},
         "missing.exe",
         {"launch: skipped, the program is not there: " + Destination() + "\\missing.exe"},
         0},
        {"a Win64 value that leaves the folder",
         {"/LAUNCH"},
         "..\\up.exe",
         {"program: none (the Win64 value leaves the folder or names none): ..\\up.exe",
          "launch: skipped, no program"},
         0},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.why);
        std::vector<TZipEntry> payload = Payload();
        // The whole manifest is replaced, here without the VSTPlugin line. The file entries stay
        // as they are, so the named program may well be absent from the payload.
        payload[0].content = "Title=Sample Synth\r\nWin64=" + c.win64 +
                             "\r\nWin32=s.exe\r\nWebPage=https://example.com\r\n";
        // The fake adds up processes over all runs, so the count has to start at zero for each
        // row.
        os_.processes.clear();
        EXPECT_EQ(RunSilent(payload, c.switches), app::kExitInstalled);
        const std::string log = LogText();
        for (const std::string& line : c.lines) {
            EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
        }
        EXPECT_EQ(os_.processes.size(), c.processes);
        // The window pointer is dropped before the application goes, so it does not point at
        // something destroyed. Then the folder is emptied, so that no program or log line of this
        // row can satisfy the next one.
        form_ = nullptr;
        application_.reset();
        ASSERT_TRUE(rtl::DeleteDirectoryContents(target_.Path())) << rtl::GetLastOSError();
    }
}

// A title holding a right-to-left override ("Synth<RLO>txt.exe" reads "Synthexe.txt") names
// the folder, the shortcut and the uninstall entry with "_" in its place.
TEST_F(SilentTest, TitleWithARightToLeftOverride_ReplacedInTheDerivedNames) {
    std::vector<TZipEntry> payload = Payload();
    // The three bytes are U+202E in UTF-8. A hex escape takes in every hex digit that follows; it
    // ends here because "t" is not one, so a title going on with a letter from a to f would need a
    // split literal.
    payload[0].content = "Title=Synth\xE2\x80\xAEtxt.exe\r\nWin64=s64.exe\r\n";
    // The program lands one level below the /D= folder in this test, in a folder named after the
    // cleaned title, so Destination() serves as the parent.
    const std::string parent = Destination();
    test_common::WriteFile(Fs(BesideProgram("Setup.dat")), app_test::StoredZip(payload));
    arguments_ = {"/S", "/D=" + parent, "/LOG=" + LogFile()};
    app::TfrmMain& form = Open();
    EXPECT_EQ(app::RunMainWindow(*application_, form), app::kExitInstalled) << LogText();
    EXPECT_TRUE(rtl::FileExists(parent + "\\Synth_txt.exe\\s64.exe")) << LogText();
    ASSERT_EQ(os_.links.size(), 1u);
    EXPECT_EQ(os_.links[0].link_file, "C:\\Users\\user\\Desktop\\Synth_txt.exe.lnk");
    ASSERT_EQ(os_.registry.size(), 1u);
    // The entry's display name is cleaned too, so the list of installed programs shows the same
    // name as the folder and the shortcut.
    EXPECT_EQ(os_.registry.begin()->second.at("DisplayName"), "Synth_txt.exe");
}

// A portable installation leaves no trace outside its folder: no registry entry and no shortcut,
// and no uninstall script inside it either.
TEST_F(SilentTest, Portable_NoScriptNoKey) {
    EXPECT_EQ(RunSilent(Payload(), {"/PORTABLE"}), app::kExitInstalled);
    EXPECT_TRUE(rtl::FileExists(Destination() + "\\s64.exe")) << "/D= wins over the desktop";
    EXPECT_FALSE(rtl::FileExists(Destination() + "\\uninstall.bat"));
    EXPECT_TRUE(os_.registry.empty());
    EXPECT_TRUE(os_.links.empty()) << "no shortcut for a portable installation";
}

// The outcomes run one after another in the same fixture. Each one puts back what it broke or
// overwrites it, so the order of the blocks matters.
TEST_F(SilentTest, Outcomes_ExitCodes) {
    std::vector<TZipEntry> damaged = Payload();
    // Index 3 is data/a.txt, the name that the log must give as the failed item.
    damaged[3].damaged = true;
    EXPECT_EQ(RunSilent(damaged), app::kExitFailed);
    EXPECT_NE(LogText().find("failed: data/a.txt: "), std::string::npos) << LogText();
    EXPECT_TRUE(os_.registry.empty());

    // The payload is whole this time, so the failure can come from nothing but the registry.
    // Without the entry the installation counts as failed, not as done with a warning.
    os_.registry_fails = true;
    EXPECT_EQ(RunSilent(Payload()), app::kExitFailed) << "no registry entry";
    os_.registry_fails = false;

    // The empty entry list in the next run keeps this file in place, so Setup finds a payload that
    // is no archive.
    test_common::WriteFile(Fs(BesideProgram("Setup.dat")), "damaged");
    EXPECT_EQ(RunSilent({}), app::kExitCannotStart);
    rtl::RemoveFile(BesideProgram("Setup.dat"));
    EXPECT_EQ(RunSilent({}), app::kExitCannotStart) << "no payload";
    EXPECT_NE(LogText().find("no payload found"), std::string::npos);
    EXPECT_NE(LogText().find("message: File \"Setup.dat\" not found!"), std::string::npos);

    // Payload() writes a good Setup.dat again, so the unknown switch alone stops this run.
    EXPECT_EQ(RunSilent(Payload(), {"/BOGUS"}), app::kExitCannotStart);
    EXPECT_NE(LogText().find("unknown switch: /BOGUS"), std::string::npos);
    EXPECT_TRUE(script_->Dialogs().empty());
}

TEST_F(SilentTest, Destination_NeedsAdministrator_RestartsElevatedWithTheSameSwitches) {
    test_common::WriteFile(Fs(BesideProgram("Setup.dat")), app_test::StoredZip(Payload()));
    // A relative folder is refused for what it is. Administrator rights would not change that, so
    // no restart may be tried.
    arguments_ = {"/S", "/D=relative\\folder"};
    app::TfrmMain& relative = Open();
    EXPECT_EQ(app::RunMainWindow(*application_, relative), app::kExitDestination);
    EXPECT_TRUE(os_.waited_requests.empty()) << "a refused folder is no question of rights";

    // A folder that cannot be created below an existing one: the elevated restart with the same
    // switches, the folder as /D= and this person's desktop; its exit code is the run's, and a
    // refused prompt (-1) ends with 2. No box, no wait-free start.
    rtl::ForceDirectories(Destination());
    // The last part of the path is 312 characters long, 300 of "n" and 12 of the title, which is
    // more than the 255 that common file systems allow for one name. Creating it therefore fails
    // on the test machine whatever rights the tests run with.
    const std::string folder = Destination() + "\\" + std::string(300, 'n') + "Sample Synth";
    struct Case {
        const char* what;
        std::vector<std::string> more;
        int elevated;  // the elevated run's exit code, -1: refused
        int exit_code;
        std::size_t restarts;
    };
    // In the last row the fake restart would report 0, a success. Expecting kExitDestination and
    // no restart shows that /CURRENTUSER stops the run before it asks for elevation.
    const Case cases[] = {
        {"refused", {}, -1, app::kExitDestination, 1},
        {"installed", {"/NOSHORTCUT"}, 0, app::kExitInstalled, 1},
        {"files in use", {}, app::kExitFilesInUse, app::kExitFilesInUse, 1},
        {"for the current user: never elevated", {"/CURRENTUSER"}, 0, app::kExitDestination, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        os_.waited_requests.clear();
        os_.shell_wait_result = c.elevated;
        arguments_ = {"/S", "/D=" + folder};
        arguments_.insert(arguments_.end(), c.more.begin(), c.more.end());
        app::TfrmMain& form = Open();
        EXPECT_EQ(app::RunMainWindow(*application_, form), c.exit_code);
        // A start without waiting would leave this process with no exit code to pass on, so the
        // restart must appear among the waited requests.
        EXPECT_TRUE(os_.shell_requests.empty());
        EXPECT_TRUE(script_->Dialogs().empty());
        ASSERT_EQ(os_.waited_requests.size(), c.restarts);
        if (c.restarts == 0) {
            continue;
        }
        const support::TShellExecuteRequest& request = os_.waited_requests[0];
        EXPECT_EQ(request.verb, "runas");
        EXPECT_EQ(request.file, ProgramPath());
        // The person's own switches stand between "/S" and the appended folder. For /NOSHORTCUT
        // the line is "/S" "/NOSHORTCUT" "/D=..." "/USERDESKTOP=...".
        std::string more;
        for (const std::string& argument : c.more) {
            more += " \"" + argument + "\"";
        }
        EXPECT_EQ(request.parameters, "\"/S\"" + more + " \"/D=" + folder +
                                          "\" \"/USERDESKTOP=" + os_.desktop_folder + "\"");
    }
}

TEST_F(SilentTest, AllUsers_ProgramFilesAndTheMachineRoot_ElevatedWhenNeeded) {
    // Not an administrator: restarted elevated before anything is made, with the Program Files
    // folder as /D=.
    test_common::WriteFile(Fs(BesideProgram("Setup.dat")), app_test::StoredZip(Payload()));
    // The elevated run reports 0, which this run returns as kExitInstalled although it installed
    // nothing itself; the empty registry below confirms that.
    os_.shell_wait_result = 0;
    arguments_ = {"/S", "/ALLUSERS"};
    app::TfrmMain& user = Open();
    EXPECT_EQ(app::RunMainWindow(*application_, user), app::kExitInstalled);
    ASSERT_EQ(os_.waited_requests.size(), 1u);
    // No /D= was given, so the folder is worked out here and handed over. ProgramFilesFolder()
    // ends in its own separator, as the title follows it directly.
    EXPECT_EQ(os_.waited_requests[0].parameters,
              "\"/S\" \"/ALLUSERS\" \"/D=" + app::ProgramFilesFolder() +
                  "Sample Synth\" \"/USERDESKTOP=" + os_.desktop_folder + "\"");
    EXPECT_TRUE(os_.registry.empty());

    // The elevated run (an administrator) with a desktop named: the machine's root, the
    // shortcut on that desktop.
    os_.is_admin = true;
    const std::string desktop = target_.Path() + "\\Desktop of the user";
    rtl::ForceDirectories(desktop);
    EXPECT_EQ(RunSilent(Payload(), {"/ALLUSERS", "/USERDESKTOP=" + desktop}), app::kExitInstalled);
    // The list was not cleared, so a count still at one means that the administrator's run did not
    // restart again.
    EXPECT_EQ(os_.waited_requests.size(), 1u);
    ASSERT_EQ(os_.registry.size(), 1u);
    // The registry map is keyed by a pair whose first part is the root; this tells an installation
    // for all users from one for the current user.
    EXPECT_EQ(os_.registry.begin()->first.first, support::TRootKey::rkLocalMachine);
    ASSERT_EQ(os_.links.size(), 1u);
    EXPECT_EQ(os_.links[0].link_file, desktop + "\\Sample Synth.lnk");

    // /CURRENTUSER as an administrator: the user's root, the own desktop.
    os_.registry.clear();
    // Links of the run before are removed, or the count of one below would fail.
    os_.links.clear();
    EXPECT_EQ(RunSilent(Payload(), {"/CURRENTUSER"}), app::kExitInstalled);
    ASSERT_EQ(os_.registry.size(), 1u);
    EXPECT_EQ(os_.registry.begin()->first.first, support::TRootKey::rkCurrentUser);
    ASSERT_EQ(os_.links.size(), 1u);
    EXPECT_EQ(os_.links[0].link_file, os_.desktop_folder + "\\Sample Synth.lnk");
}

// The file is in use before anything is written. The run must then stop with everything as it was,
// unless it may close the program and the program does close.
TEST_F(SilentTest, FilesInUse_ExitThreeNothingChanged_CloseApplicationsGoesOn) {
    ASSERT_EQ(RunSilent(Payload()), app::kExitInstalled);
    const std::string held = Destination() + "\\s64.exe";
    // The installed program is given known content, so that reading it back tells whether a run
    // replaced it.
    test_common::WriteFile(Fs(held), "version 1");
    // The uninstall script is kept to show that a refused run does not rewrite it either.
    const std::string record = test_common::ReadFile(Fs(Destination() + "\\uninstall.bat"));
    std::vector<TZipEntry> update = Payload();
    update[1].content = "version 2";
    // With the entry removed, any entry found later was written by the update itself.
    os_.registry.clear();
    struct Case {
        const char* what;
        std::vector<std::string> more;
        bool closes;
        int exit_code;
    };
    // In the first row the program would close if asked, so what keeps the file held is the
    // missing switch. The successful row must stay last, as it replaces the version 1 files that
    // the others compare with.
    const Case cases[] = {
        {"without /CLOSEAPPLICATIONS", {}, true, app::kExitFilesInUse},
        {"they do not close", {"/CLOSEAPPLICATIONS"}, false, app::kExitFilesInUse},
        {"they close", {"/CLOSEAPPLICATIONS"}, true, app::kExitInstalled},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Set anew for each row, since the successful close of a row may release the file.
        os_.files_in_use = {{held, {true, {"Sample Host (process 7)"}}}};
        os_.close_requests.clear();
        os_.close_releases_files = c.closes;
        EXPECT_EQ(RunSilent(update, c.more), c.exit_code);
        EXPECT_TRUE(script_->Dialogs().empty());
        // One request per run with the switch, even when the program does not close: the run does
        // not keep asking.
        EXPECT_EQ(os_.close_requests.size(), c.more.empty() ? 0u : 1u);
        if (!os_.close_requests.empty()) {
            EXPECT_EQ(os_.close_requests[0], std::vector<std::string>{held});
        }
        if (c.exit_code == app::kExitFilesInUse) {
            EXPECT_EQ(test_common::ReadFile(Fs(held)), "version 1");
            EXPECT_EQ(test_common::ReadFile(Fs(Destination() + "\\uninstall.bat")), record);
            EXPECT_TRUE(os_.registry.empty());
            EXPECT_NE(LogText().find(held + " is in use by Sample Host (process 7)."),
                      std::string::npos);
            EXPECT_NE(LogText().find("end: exit code 3"), std::string::npos);
        } else {
            EXPECT_EQ(test_common::ReadFile(Fs(held)), "version 2");
            EXPECT_EQ(os_.registry.size(), 1u);
        }
    }
}

// A program takes a file of version 1 after the check: /S asks it to close with
// /CLOSEAPPLICATIONS and installs the file then; without the switch, or when it does not close,
// exit code 3, the file and the program in the log, and version 1 as it was.
TEST_F(SilentTest, FileTakenAfterTheCheck_CloseApplicationsRetries_ElseExitThreeUndone) {
    ASSERT_EQ(RunSilent(Payload()), app::kExitInstalled);
    const std::string held = Destination() + "\\s64.exe";
    test_common::WriteFile(Fs(held), "version 1");
    const std::string script = test_common::ReadFile(Fs(Destination() + "\\uninstall.bat"));
    // The uninstall entry of version 1 is the reference: a run that gives up must leave exactly
    // this behind.
    const auto entry_before = os_.registry;
    std::vector<TZipEntry> update = Payload();
    update[1].content = "version 2";
    // A second changed file and a new one stand beside the held program, so the undoing is checked
    // for both kinds: the old content is back and the new file is gone.
    update[3].content = "a of version 2";
    update.push_back({"new.txt", "new in version 2"});
    struct Case {
        const char* what;
        std::vector<std::string> more;
        bool closes;
        int exit_code;
    };
    const Case cases[] = {
        {"without /CLOSEAPPLICATIONS", {}, true, app::kExitFilesInUse},
        {"it does not close", {"/CLOSEAPPLICATIONS"}, false, app::kExitFilesInUse},
        {"it closes", {"/CLOSEAPPLICATIONS"}, true, app::kExitInstalled},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Empty at the start of each row, so the check before the extraction passes. The helper
        // installed below is what makes the program held.
        os_.files_in_use.clear();
        os_.close_requests.clear();
        os_.close_releases_files = c.closes;
        os_.registry = entry_before;
        // The archive object exists once the window has opened the payload, so the helper goes in
        // through the `opened` hook and not before RunSilent.
        EXPECT_EQ(RunSilent(update, c.more,
                            [this](app::TfrmMain& form) {
                                form.UnZipper->ZipArchive()->ExtractHelper =
                                    app_test::HoldingExtractHelper(os_, "s64.exe",
                                                                   {"Sample Host (process 7)"});
                            }),
                  c.exit_code);
        EXPECT_TRUE(script_->Dialogs().empty());
        ASSERT_EQ(os_.close_requests.size(), c.more.empty() ? 0u : 1u);
        if (!os_.close_requests.empty()) {
            // The request names the held file alone, so programs using other files are not asked
            // to close.
            EXPECT_EQ(os_.close_requests[0], std::vector<std::string>{held});
        }
        const std::string log = LogText();
        if (c.exit_code == app::kExitFilesInUse) {
            EXPECT_EQ(test_common::ReadFile(Fs(held)), "version 1");
            EXPECT_EQ(test_common::ReadFile(Fs(Destination() + "\\data\\a.txt")), "a");
            EXPECT_FALSE(rtl::FileExists(Destination() + "\\new.txt"));
            EXPECT_EQ(test_common::ReadFile(Fs(Destination() + "\\uninstall.bat")), script);
            EXPECT_EQ(os_.registry, entry_before);
            EXPECT_NE(log.find(held + " is in use by Sample Host (process 7)."), std::string::npos)
                << log;
            EXPECT_NE(log.find("end: exit code 3"), std::string::npos) << log;
        } else {
            EXPECT_EQ(test_common::ReadFile(Fs(held)), "version 2");
            EXPECT_EQ(test_common::ReadFile(Fs(Destination() + "\\new.txt")), "new in version 2");
            EXPECT_NE(log.find("end: exit code 0"), std::string::npos) << log;
        }
    }
}

// An interruption during a first installation: with nothing earlier to restore, the destination
// folder itself has to go.
TEST_F(SilentTest, AskedToEnd_Interrupted_NothingLeft) {
    std::vector<TZipEntry> entries = Payload();
    // Further items give the run more to extract, so that the request to end arrives before it is
    // done.
    for (int i = 0; i < 5; ++i) {
        entries.push_back({"more/" + std::to_string(i), test_common::Pattern(4096, 7)});
    }
    test_common::WriteFile(Fs(BesideProgram("Setup.dat")), app_test::StoredZip(entries));
    arguments_ = {"/S", "/D=" + Destination()};
    app::TfrmMain& form = Open();
    // Posted before the run starts and carried out once the run handles its messages. The lambda
    // may hold the window by reference because RunMainWindow returns within this scope.
    script_->Post([&] { form.Close(); });  // the system asks the process to end
    EXPECT_EQ(app::RunMainWindow(*application_, form), app::kExitInterrupted);
    EXPECT_TRUE(script_->Dialogs().empty());
    EXPECT_FALSE(rtl::DirectoryExists(Destination())) << "the removal ran without a question";
    EXPECT_TRUE(os_.registry.empty());
}

// The folder as a map of names to contents ("/" for a folder).
std::map<std::string, std::string> Tree(const std::string& folder) {
    // A sorted map, so two trees compare equal whatever order the folder was listed in, and one
    // comparison covers names, folders and contents together.
    std::map<std::string, std::string> tree;
    for (const auto& [name, entry] : test_common::Snapshot(folder)) {
        tree[name] = entry.folder ? "/" : entry.bytes;
    }
    return tree;
}

TEST_F(SilentTest, FailedOrInterruptedUpdate_LeavesTheEarlierInstallationAsItWas) {
    // Version 1 with its uninstaller (so with an installation record), then a foreign file
    // beside it that no run may touch.
    std::vector<TZipEntry> version1 = Payload();
    // Appended after the standard entries, so the indexes 1 and 3 used below still mean the
    // program and data/a.txt.
    version1.push_back({"uninstall.exe", "uninstaller"});
    ASSERT_EQ(RunSilent(version1), app::kExitInstalled);
    test_common::WriteFile(Fs(Destination() + "\\data\\mine.txt"), "mine");
    // Taken after mine.txt was written, so each comparison with it also proves that the foreign
    // file is untouched.
    const std::map<std::string, std::string> before = Tree(Fs(Destination()));
    const auto registry_before = os_.registry;
    ASSERT_EQ(registry_before.size(), 1u);
    // Both files must be in the snapshot, or the comparisons below would say nothing about the
    // script and the record being restored.
    ASSERT_NE(before.count("uninstall.bat"), 0u);
    ASSERT_NE(before.count("uninstall.dat"), 0u);

    // Version 2: every file changed, one new, one damaged (exit 4); then the same asked to
    // end in the middle (exit 5).
    std::vector<TZipEntry> update = version1;
    update[1].content = "program v2";
    update[3].content = "a v2";
    update.push_back({"data/new.txt", "new"});
    // The last field marks this item as damaged. It is the last entry, which the next step relies
    // on when it repairs it through update.back().
    update.push_back({"data/zz.txt", "damaged", -1, true});
    EXPECT_EQ(RunSilent(update), app::kExitFailed);
    EXPECT_EQ(Tree(Fs(Destination())), before) << LogText();
    EXPECT_EQ(os_.registry, registry_before);
    EXPECT_NE(LogText().find("the installation failed: removing what it made"), std::string::npos);

    // Every item good, but the registry entry cannot be written (exit 4).
    update.back().damaged = false;
    // The failure now comes after the files, when the installation is being registered, so even a
    // complete set of version 2 files has to be rolled back.
    os_.registry_fails = true;
    EXPECT_EQ(RunSilent(update), app::kExitFailed);
    os_.registry_fails = false;
    EXPECT_EQ(Tree(Fs(Destination())), before) << "the earlier script and record are back too";
    EXPECT_EQ(os_.registry, registry_before);

    for (int i = 0; i < 5; ++i) {
        // Appended after the repaired item, so from here on update.back() is no longer
        // data/zz.txt.
        update.push_back({"more/" + std::to_string(i), test_common::Pattern(4096, 7)});
    }
    test_common::WriteFile(Fs(BesideProgram("Setup.dat")), app_test::StoredZip(update));
    arguments_ = {"/S", "/D=" + Destination()};
    app::TfrmMain& form = Open();
    script_->Post([&] { form.Close(); });  // the system asks the process to end
    // The third way to fail, on the same folder. Since each earlier run restored it fully, one
    // snapshot serves for all three.
    EXPECT_EQ(app::RunMainWindow(*application_, form), app::kExitInterrupted);
    EXPECT_EQ(Tree(Fs(Destination())), before);
    EXPECT_EQ(os_.registry, registry_before);
    EXPECT_TRUE(os_.processes.empty() && os_.shell_requests.empty())
        << "nothing found in the folder was started";
}

TEST_F(SilentTest, Clean_RemovesOnlyTheEarlierInstallation_HelpShowsTheSwitches) {
    // An earlier installation with a file the new payload no longer has, and the person's own
    // files beside it.
    std::vector<TZipEntry> earlier = Payload();
    // Three entries that the next payload lacks: a file in a folder that stays in use, and a
    // folder with a file of its own that is dropped altogether.
    earlier.push_back({"data/stale.txt", "stale"});
    earlier.push_back({"old/", ""});
    earlier.push_back({"old/gone.txt", "gone"});
    ASSERT_EQ(RunSilent(earlier), app::kExitInstalled);
    // Written after the installation, so these two files do not belong to it. /CLEAN must tell
    // them from data/stale.txt, which lies in the same folder as notes.txt.
    test_common::WriteFile(Fs(Destination() + "\\mine.txt"), "mine");
    test_common::WriteFile(Fs(Destination() + "\\data\\notes.txt"), "mine too");

    EXPECT_EQ(RunSilent(Payload(), {"/CLEAN"}), app::kExitInstalled);
    EXPECT_FALSE(rtl::FileExists(Destination() + "\\data\\stale.txt"));
    // The folder "old" goes because nothing is left in it, whereas "data" has to stay for
    // notes.txt and the new a.txt.
    EXPECT_FALSE(rtl::DirectoryExists(Destination() + "\\old")) << "its folder, now empty";
    EXPECT_EQ(test_common::ReadFile(Fs(Destination() + "\\mine.txt")), "mine");
    EXPECT_EQ(test_common::ReadFile(Fs(Destination() + "\\data\\notes.txt")), "mine too");
    EXPECT_EQ(test_common::ReadFile(Fs(Destination() + "\\data\\a.txt")), "a");
    EXPECT_TRUE(rtl::FileExists(Destination() + "\\uninstall.bat"));
    EXPECT_TRUE(script_->Dialogs().empty());
    for (const auto& [name, entry] : test_common::Snapshot(Fs(Destination()))) {
        EXPECT_EQ(name.find("VMS"), std::string::npos) << "nothing set aside is left: " << name;
    }

    arguments_ = {"/?"};
    app::TfrmMain& form = Open();
    EXPECT_EQ(app::RunMainWindow(*application_, form), 0);
    // No box had appeared up to this point, so the one counted here is the help. It is shown
    // because "/?" does not set silent, and the main window still stays hidden.
    ASSERT_EQ(script_->Dialogs().size(), 1u);
    EXPECT_EQ(script_->Dialogs()[0].text, app::SwitchesHelpText());
    EXPECT_FALSE(form.Visible());
}

}  // namespace
