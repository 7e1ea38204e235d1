// The uninstaller's program on the headless widgetset: /S removes and ends with the removal's
// exit code, then hands the program's file and folder to the platform; the window asks, shows
// its progress and the result; a missing record or a bad switch is exit 1 with a message;
// a machine-wide installation restarts elevated with the same switches and returns that run's
// code.
#include "uninstaller/program.h"

#include <string>
#include <vector>

#include "common/test_common.h"
#include "gtest/gtest.h"
#include "rtl/files.h"
#include "rtl/temp_folder.h"
#include "support/recording_os_services.h"
#include "ui/headless/headless.h"
#include "zip/util/abutils.h"

namespace {

// The key as the install record holds it: it starts with a backslash and leaves out the registry
// root, which the record keeps in a field of its own that the machine-wide test changes.
constexpr char kKey[] =
    "\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\"
    "{0A1B2C3D-4E5F-4061-8293-A4B5C6D7E8F9}";

// Turns a path written with backslashes into the host file system's form as UTF-8. The test_common
// helpers are given this form, while the rtl functions and the record take the backslash path as
// it stands.
std::string Fs(const std::string& path) { return rtl_test::Utf8Of(rtl_test::FsPath(path)); }

// Takes the place of the platform at the last step of a removal. Deleting the program's file at
// once works here because that file is a few bytes of text and not the process that is running.
class TFakePlatform final : public uninstaller::IUninstallerPlatform {
  public:
    // Names no holders; the programs that hold a file in these tests come from os_.files_in_use
    // instead.
    std::vector<std::string> ProgramsHolding(const std::string&) override { return {}; }
    void RemoveProgramAndFolder(const std::string& program, const std::string& folder,
                                app::TInstallLog&) override {
        removed.push_back(program);
        // The file goes before its folder, which would otherwise still hold it.
        rtl::RemoveFile(program);
        rtl::RemoveDir(folder);
    }
    // Grows over all runs of one test, so a count of 1 after several runs means that one of them
    // got as far as the hand-over.
    std::vector<std::string> removed;
};

// Builds a small installation in a temporary folder and runs the whole program on it. Each test
// may call Run several times; the files, the record and the fakes carry over from one run to the
// next, so a test that needs the installation again after a removal has to put it back.
class UninstallerProgramTest : public testing::Test {
  protected:
    UninstallerProgramTest() {
        folder_ = root_ / "Sample Synth";
        os_.desktop_folder = root_ / "Desktop";
        // Both lookups lead into the temporary root, so a run works on the test's folders and not
        // on the machine's own.
        os_.folder_paths = {{16, root_ / "Desktop"}, {38, root_ / "PF"}};
        record_.title = "Sample Synth";
        record_.display_name = "Sample Synth";
        record_.version = "v1.0 ";
        record_.folder = folder_;
        record_.key = kKey;
        Install("Synth.exe", "MZ program");
        Install("uninstall.exe", "MZ uninstaller");
        // Written after both Install calls, because the text is made from record_ as it is at this
        // moment; a file installed later would not be listed in it.
        test_common::WriteFile(Fs(folder_ + "\\uninstall.dat"),
                               uninstaller::InstallRecordText(record_));
    }

    // Writes the file and adds its entry to record_, but leaves uninstall.dat alone. A second call
    // for the same name adds a second entry, which is why the tests that install again cut the
    // list back.
    void Install(const std::string& relative, const std::string& bytes) {
        test_common::WriteFile(Fs(folder_ + "\\" + relative), bytes);
        record_.files.push_back({relative, bytes.size(), zip::Crc32OfBytes(bytes)});
    }

    // Runs the program as "<folder>\uninstall.exe" with `arguments`. `in_window` (optional)
    // runs in the message loop with the window; the dialogs shown until then are kept.
    // `answers` (optional) scripts the dialogs; else the first is answered OK.
    int Run(const std::vector<std::string>& arguments,
            const std::function<void(uninstaller::TfrmUninstall&)>& in_window = {},
            const std::function<void(ui::headless::THeadlessWidgetSet&)>& answers = {}) {
        auto widgetset = std::make_unique<ui::headless::THeadlessWidgetSet>();
        // Taken before the pointer is moved into RunUninstaller. The reference may be used while
        // the program runs, not after it.
        ui::headless::THeadlessWidgetSet& script = *widgetset;
        if (answers) {
            // The answers are queued before the program starts, since a dialog may come up at any
            // time during the run.
            answers(script);
        } else {
            script.AnswerDialog(ui::mrOk);
        }
        // A run that never gets to the posted callback then shows an empty list and not the
        // dialogs of the run before.
        dialogs_.clear();
        const int code = uninstaller::RunUninstaller(
            std::move(widgetset), platform_, [&](ui::TApplication& application) {
                // The test's own executable lies elsewhere. With this name the program takes
                // folder_ as its place, reads uninstall.dat there and hands over this
                // uninstall.exe at the end.
                application.SetExeName(folder_ + "\\uninstall.exe");
                application.SetArguments(arguments);
                ui::TApplication* running = &application;
                // Posted and not called here, because this callback runs while the application is
                // being set up; the message loop runs it later, when the main form exists.
                script.Post([this, running, &script, in_window] {
                    if (in_window) {
                        // The cast is unchecked, so in_window belongs to runs that show the
                        // window; the tests with /S pass none.
                        in_window(*static_cast<uninstaller::TfrmUninstall*>(running->MainForm()));
                    }
                    // Copied inside the loop, while the widgetset is still there, and after
                    // in_window, so the dialogs its clicks brought up are included.
                    dialogs_ = script.Dialogs();
                });
            });
        return code;
    }

    support::testing::TRecordingOsServices os_;
    // Puts os_ in place of the real services for the life of the fixture. It refers to os_, so it
    // must stay declared after it: members are destroyed in reverse order and the real services
    // come back before os_ goes.
    support::testing::TScopedOsServices installed_os_{os_};
    rtl_test::TempFolder root_;
    std::string folder_;
    uninstaller::TInstallRecord record_;
    TFakePlatform platform_;
    std::vector<ui::headless::TDialogRecord> dialogs_;
};

TEST_F(UninstallerProgramTest, Silent_RemovesWritesTheLogAndHandsOverItsOwnFile) {
    // The log lies beside the installation and not in it; inside, it would keep the folder from
    // being removed.
    const std::string log = root_ / "uninstall.log";
    EXPECT_EQ(Run({"/S", "/LOG=" + log}), uninstaller::kExitRemoved);
    // Synth.exe is deleted by the program itself, so the one path handed over is the
    // uninstaller's.
    EXPECT_EQ(platform_.removed, (std::vector<std::string>{folder_ + "\\uninstall.exe"}));
    EXPECT_FALSE(rtl::DirectoryExists(folder_)) << "nothing is left, not even the folder";
    const std::string text = test_common::ReadFile(Fs(log));
    EXPECT_NE(text.find("removed: " + folder_ + "\\Synth.exe"), std::string::npos) << text;
    EXPECT_NE(text.find("end: exit code 0"), std::string::npos) << text;
}

TEST_F(UninstallerProgramTest, Window_AsksRemovesAndTellsTheResult) {
    std::string question;
    const int code = Run({}, [&question](uninstaller::TfrmUninstall& form) {
        question = form.lblTitle->Caption() + " " + form.lblFolder->Caption();
        EXPECT_FALSE(form.prbProgress->Visible());
        // Returns when the removal is over and the result dialog has been answered with the
        // default OK, so the next lines can look at the end state directly.
        form.lblRemoveClick(form);
        EXPECT_TRUE(form.Finished);
        EXPECT_EQ(form.prbProgress->Position(), 100);
    });
    EXPECT_EQ(code, uninstaller::kExitRemoved);
    // The record's version is "v1.0 " with a trailing space; the title drops it, so the question
    // mark follows "v1.0" directly.
    EXPECT_EQ(question, "Remove Sample Synth v1.0? from " + folder_);
    ASSERT_EQ(dialogs_.size(), 1u);
    EXPECT_EQ(dialogs_[0].text, "Sample Synth has been removed.");
    EXPECT_FALSE(rtl::DirectoryExists(folder_));

    // Cancel before anything was removed: nothing goes, and that is a stop.
    Install("Synth.exe", "MZ program");
    Install("uninstall.exe", "MZ uninstaller");
    // The constructor listed two files and the two calls above list them again, which makes four
    // entries; the first two are enough, since the bytes are the same.
    record_.files.resize(2);
    test_common::WriteFile(Fs(folder_ + "\\uninstall.dat"),
                           uninstaller::InstallRecordText(record_));
    EXPECT_EQ(Run({}, [](uninstaller::TfrmUninstall& form) { form.lblCancelClick(form); }),
              uninstaller::kExitInterrupted);
    EXPECT_TRUE(rtl::FileExists(folder_ + "\\Synth.exe"));

    // Stop while it removes (pressed while the bar's progress pumps messages): it stops
    // before the next step, says so, and what is left stays for another run.
    EXPECT_EQ(Run({},
                  [](uninstaller::TfrmUninstall& form) {
                      // The Cancel click is queued before the removal starts, because
                      // lblRemoveClick does not return until it ends. The message is handled
                      // during the removal, while form is still alive.
                      static_cast<ui::headless::THeadlessWidgetSet&>(form.Application().WidgetSet())
                          .Post([&form] { form.lblCancelClick(form); });
                      form.lblRemoveClick(form);
                  }),
              uninstaller::kExitInterrupted);
    ASSERT_EQ(dialogs_.size(), 1u);
    EXPECT_EQ(dialogs_[0].text,
              "The removal of Sample Synth was stopped. Remove it again to finish.");
    EXPECT_TRUE(rtl::FileExists(folder_ + "\\Synth.exe"));
    EXPECT_TRUE(rtl::FileExists(folder_ + "\\uninstall.dat"));
    EXPECT_TRUE(platform_.removed.size() == 1u) << "only the first, complete run handed over";
}

TEST_F(UninstallerProgramTest, CannotStart_Exit1WithAMessageAndNothingDeleted) {
    const std::string log = root_ / "uninstall.log";
    // The /LOG switch stands after the unknown one and still takes effect, so the message can be
    // read from the log.
    EXPECT_EQ(Run({"/X", "/LOG=" + log}), uninstaller::kExitCannotStart);
    EXPECT_NE(test_common::ReadFile(Fs(log)).find("message: Unknown switch: /X"),
              std::string::npos);
    // Replaces the good record with one that ends after its first line.
    test_common::WriteFile(Fs(folder_ + "\\uninstall.dat"), "setup-install-record\t1\r\n");
    EXPECT_EQ(Run({"/S", "/LOG=" + log}), uninstaller::kExitCannotStart);
    EXPECT_NE(test_common::ReadFile(Fs(log)).find("is damaged"), std::string::npos)
        << test_common::ReadFile(Fs(log));
    EXPECT_TRUE(rtl::FileExists(folder_ + "\\Synth.exe"));
    EXPECT_TRUE(platform_.removed.empty());
}

// A file of the installation is in use before anything is removed: the window asks Retry or
// Cancel (Cancel: nothing removed, the window stays); /S asks the holders to close with
// /CLOSEAPPLICATIONS, else (or when they stay) exit code 3 with the file and its program in the
// log and nothing removed.
TEST_F(UninstallerProgramTest, FilesInUse_AskedBeforeAnythingIsRemoved) {
    const std::string held = folder_ + "\\Synth.exe";
    // One text for both ways of running: the window shows it as the dialog, /S writes it to the
    // log after "in use: ".
    const std::string question =
        held + " is in use by Sample Host (process 7). Close it, then press Retry.";
    const std::string log = root_ / "uninstall.log";
    // Called anew before each silent case, so that no case depends on what the one before left in
    // the map.
    const auto hold = [&] { os_.files_in_use = {{held, {true, {"Sample Host (process 7)"}}}}; };

    struct SilentCase {
        const char* what;
        // Switches added after /S and /LOG. When there are any, exactly one close request is
        // expected, otherwise none.
        std::vector<std::string> more;
        // Whether the fake lets the files go when asked to close. In the first case it would, but
        // without the switch nobody asks, so the exit code is still 3.
        bool closes;
        int exit_code;
    };
    // The case that removes comes last, because the others need the installation in place and
    // check that nothing was handed over. Its switch is in lower case, which shows that case does
    // not matter.
    const SilentCase silent_cases[] = {
        {"without /CLOSEAPPLICATIONS", {}, true, uninstaller::kExitFilesInUse},
        {"they do not close", {"/CLOSEAPPLICATIONS"}, false, uninstaller::kExitFilesInUse},
        {"they close", {"/closeapplications"}, true, uninstaller::kExitRemoved},
    };
    for (const SilentCase& c : silent_cases) {
        SCOPED_TRACE(c.what);
        hold();
        // The fake collects requests over all runs; without this the count below would include
        // those of earlier cases.
        os_.close_requests.clear();
        os_.close_releases_files = c.closes;
        std::vector<std::string> arguments = {"/S", "/LOG=" + log};
        arguments.insert(arguments.end(), c.more.begin(), c.more.end());
        EXPECT_EQ(Run(arguments), c.exit_code);
        EXPECT_TRUE(dialogs_.empty());
        ASSERT_EQ(os_.close_requests.size(), c.more.empty() ? 0u : 1u);
        if (!os_.close_requests.empty()) {
            EXPECT_EQ(os_.close_requests[0], std::vector<std::string>{held})
                << "the running uninstaller is no file to close";
        }
        const std::string text = test_common::ReadFile(Fs(log));
        if (c.exit_code == uninstaller::kExitFilesInUse) {
            EXPECT_NE(text.find("in use: " + question), std::string::npos) << text;
            EXPECT_NE(text.find("files in use: nothing was removed"), std::string::npos) << text;
            EXPECT_EQ(test_common::ReadFile(Fs(held)), "MZ program");
            EXPECT_TRUE(rtl::FileExists(folder_ + "\\uninstall.dat"));
            EXPECT_TRUE(platform_.removed.empty());
        } else {
            EXPECT_FALSE(rtl::DirectoryExists(folder_));
        }
    }

    // The window: Cancel removes nothing and leaves the window as it was; Retry once the
    // program let go removes everything.
    Install("Synth.exe", "MZ program");
    Install("uninstall.exe", "MZ uninstaller");
    // The last silent case took the installation away, so it is made again, with one entry for
    // each of the two files.
    record_.files.resize(2);
    test_common::WriteFile(Fs(folder_ + "\\uninstall.dat"),
                           uninstaller::InstallRecordText(record_));
    // The silent removal left an entry here; once it is gone, an empty list speaks for the window
    // runs alone.
    platform_.removed.clear();
    hold();
    EXPECT_EQ(
        Run(
            {},
            [](uninstaller::TfrmUninstall& form) {
                form.lblRemoveClick(form);
                EXPECT_FALSE(form.Finished);
                EXPECT_FALSE(form.prbProgress->Visible());
                // The answer Cancel to the dialog left the window open, so it takes this click to
                // end the run, with the code for a stop.
                form.lblCancelClick(form);
            },
            [](ui::headless::THeadlessWidgetSet& script) { script.AnswerDialog(ui::mrCancel); }),
        uninstaller::kExitInterrupted);
    ASSERT_EQ(dialogs_.size(), 1u);
    EXPECT_EQ(dialogs_[0].text, question);
    EXPECT_EQ(dialogs_[0].type, ui::mtWarning);
    EXPECT_EQ(dialogs_[0].buttons, (ui::TMsgDlgButtons{ui::mbRetry, ui::mbCancel}));
    EXPECT_EQ(test_common::ReadFile(Fs(held)), "MZ program");
    EXPECT_TRUE(platform_.removed.empty());

    EXPECT_EQ(Run(
                  {}, [](uninstaller::TfrmUninstall& form) { form.lblRemoveClick(form); },
                  [this](ui::headless::THeadlessWidgetSet& script) {
                      script.AnswerDialog(ui::mrRetry);  // still held: asked again
                      // The callback frees the file along with the second answer, so the next
                      // check finds it free and the removal starts. The third answer is for the
                      // result, which makes three dialogs. The installation is still whole from
                      // the cancelled run.
                      script.AnswerDialog(ui::mrRetry, [this] { os_.files_in_use.clear(); });
                      script.AnswerDialog(ui::mrOk);
                  }),
              uninstaller::kExitRemoved);
    ASSERT_EQ(dialogs_.size(), 3u);
    EXPECT_EQ(dialogs_[1].text, question);
    EXPECT_EQ(dialogs_[2].text, "Sample Synth has been removed.");
    EXPECT_FALSE(rtl::DirectoryExists(folder_));
}

TEST_F(UninstallerProgramTest, MachineWide_RestartsElevatedWithTheSameSwitches) {
    record_.root = support::TRootKey::rkLocalMachine;
    // The program reads the root from the file, so changing record_ alone would have no effect.
    test_common::WriteFile(Fs(folder_ + "\\uninstall.dat"),
                           uninstaller::InstallRecordText(record_));
    // The code the fake gives back for the elevated run. No file is held here, so this run could
    // not come to exit code 3 by itself; getting it shows that the other run's code is passed on.
    os_.shell_wait_result = uninstaller::kExitFilesInUse;
    EXPECT_EQ(Run({"/S", "/LOG=C:\\my log.txt"}), uninstaller::kExitFilesInUse);
    ASSERT_EQ(os_.waited_requests.size(), 1u);
    EXPECT_EQ(os_.waited_requests[0].verb, "runas");
    EXPECT_EQ(os_.waited_requests[0].file, folder_ + "\\uninstall.exe");
    // An argument with a space is quoted whole, switch name included, while /S stays bare;
    // /ELEVATED is added after the caller's own switches.
    EXPECT_EQ(os_.waited_requests[0].parameters, "/S \"/LOG=C:\\my log.txt\" /ELEVATED");
    EXPECT_TRUE(rtl::FileExists(folder_ + "\\Synth.exe")) << "this run removes nothing itself";

    os_.shell_wait_result = -1;  // the prompt declined
    EXPECT_EQ(Run({"/S"}), uninstaller::kExitCannotStart);
    os_.is_admin = true;
    EXPECT_EQ(Run({"/S"}), uninstaller::kExitRemoved) << "an administrator removes at once";
    // One request from each of the first two runs; the administrator's run added none.
    EXPECT_EQ(os_.waited_requests.size(), 2u);
}

}  // namespace
