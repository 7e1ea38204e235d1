// The window's options and its closing: the folder box and "Clean install", the clean-install
// question, the portable switch, Browse, the quit question in every state, and the removal
// of an unfinished installation, which deletes what the run created (after the extraction
// has let go of its files) and nothing that was there before.
#include <string>
#include <vector>

#include "app/uninstall.h"
#include "main_window.h"
#include "payload_zip.h"
#include "rtl/files.h"
#include "support/shell.h"
#include "support/text.h"
#include "zip/unzipper.h"

namespace {

using namespace ui;
using app_test::PayloadWindowTest;
using app_test::TZipEntry;

// Drives the real main window through scripted dialogs and checks what is left on disk, in the
// fake registry and in the list of questions asked. A test writes a payload beside the program,
// opens the window, and queues answers before the action that raises the dialogs, since they are
// used up in order. The install click returns when the run has ended, so closing in mid-run has to
// be posted from a progress report. The quit question comes first; the removal question follows a
// yes only when a run was begun and not completed.
const char kQuitQuestion[] =
    "Setup is not complete. If you exit now, the program will not be installed.\r\rYou may run "
    "Setup again at another time to complete the installation.\r\rExit Setup?";
// Comes second in the tests that stop a run, so the second queued answer decides whether the files
// go or stay.
const char kRemovalQuestion[] =
    "Setup is incomplete,\rDo you want to remove the destination folder?";

// Adds a ready-made payload and a dialog log to the shared window fixture; tests that need a
// damaged item build their own payload instead.
class ClosingTest : public PayloadWindowTest {
  protected:
    // The window with a payload of `files` items of 64 KiB (and a manifest), and the folder
    // text set to Destination().
    app::TfrmMain& OpenWithPayload(int files = 3) {
        // The manifest names s.exe, but the payload holds no such item; these tests look at the
        // data files.
        std::vector<TZipEntry> entries = {{"Info.txt", "Title=Sample Synth\r\nWin64=s.exe\r\n"},
                                          {"data/", ""}};
        for (int i = 0; i < files; ++i) {
            // The index seeds the pattern, which ties each file's content to its number.
            entries.push_back({"data/file" + std::to_string(i) + ".bin",
                               test_common::Pattern(65536, static_cast<unsigned>(i))});
        }
        // The payload must be in place before Open, because the window has its manifest loaded by
        // the time Open returns.
        test_common::WriteFile(Fs(BesideProgram("Setup.dat")), app_test::StoredZip(entries));
        app::TfrmMain& form = Open();
        EXPECT_TRUE(form.InfoLoaded);
        // Replaces the folder the window proposes, so that the run writes under the test's own
        // target.
        form.cmbFolder->SetText(Destination());
        form.chbLaunch->SetChecked(false);
        return form;
    }

    // The texts of the dialogs shown so far.
    std::vector<std::string> DialogTexts() const {
        // Keeps the order in which the dialogs appeared, so comparing with a list checks both the
        // sequence and that nothing else was asked.
        std::vector<std::string> texts;
        for (const auto& dialog : script_->Dialogs()) {
            texts.push_back(dialog.text);
        }
        return texts;
    }
};

// --- options ----------------------------------------------------------------------------

TEST_F(ClosingTest, FolderBox_CleanInstallOnlyForAnExistingFolder_FrozenWhileInstalling) {
    app::TfrmMain& form = OpenWithPayload();
    form.cmbFolder->UserEditText(target_.Path() + "\\missing");
    EXPECT_FALSE(form.chbClean->Visible());
    form.cmbFolder->UserEditText(target_.Path());
    EXPECT_TRUE(form.chbClean->Visible());
    form.cmbFolder->SetEnabled(false);  // as during an installation
    // The handler is called directly with the text unchanged. The folder still exists, so the box
    // can be hidden only because the folder box is disabled.
    form.cmbFolderChange(form);
    EXPECT_FALSE(form.chbClean->Visible());
}

TEST_F(ClosingTest, CleanInstall_QuestionOnCheckingOnly) {
    app::TfrmMain& form = OpenWithPayload();
    // The answer is queued first because the question comes up inside UserToggle. A no must leave
    // the box unchecked.
    script_->AnswerDialog(mrNo);
    form.chbClean->UserToggle();
    EXPECT_FALSE(form.chbClean->Checked());
    ASSERT_EQ(script_->Dialogs().size(), 1u);
    EXPECT_EQ(script_->Dialogs()[0].text,
              "Your files and settings in the destination folder will be removed.\r\nAre you "
              "sure?");
    EXPECT_EQ(script_->Dialogs()[0].type, mtWarning);
    EXPECT_EQ(script_->Dialogs()[0].buttons, (TMsgDlgButtons{mbYes, mbNo}));
    script_->AnswerDialog(mrYes);
    form.chbClean->UserToggle();
    EXPECT_TRUE(form.chbClean->Checked());
    form.chbClean->UserToggle();
    EXPECT_FALSE(form.chbClean->Checked());
    EXPECT_EQ(script_->Dialogs().size(), 2u) << "unchecking asks nothing";
}

TEST_F(ClosingTest, Portable_MovesFolderAndShortcut_Browse_AppendsTitle) {
    app::TfrmMain& form = OpenWithPayload();
    // Unchecked beforehand so that the last check of this box proves that leaving portable mode
    // sets it, rather than finding it still set.
    form.chbShortCut->SetChecked(false);
    form.chbPortable->UserToggle();
    EXPECT_EQ(form.cmbFolder->Text(), "C:\\Users\\user\\Desktop\\Sample Synth");
    EXPECT_FALSE(form.chbShortCut->Checked());
    // Switching back gives the default program folder, not the Destination() text that was in the
    // box before the switch.
    form.chbPortable->UserToggle();
    EXPECT_EQ(form.cmbFolder->Text(), "C:\\Users\\user\\AppData\\Local\\Programs\\Sample Synth");
    EXPECT_TRUE(form.chbShortCut->Checked()) << "checked again, whatever it was before";

    script_->AnswerFolderDialog("D:\\Apps");
    form.btnFolder->UserClick();
    // The dialog picks a parent folder, so "D:\Apps" gains the title as its last part.
    EXPECT_EQ(form.cmbFolder->Text(), "D:\\Apps\\Sample Synth");
    ASSERT_EQ(script_->FolderDialogs().size(), 1u);
    EXPECT_EQ(script_->FolderDialogs()[0].caption, "Select Parent Folder");
    EXPECT_EQ(script_->FolderDialogs()[0].initial_dir, "");
    script_->AnswerFolderDialog(std::nullopt);
    form.btnFolder->UserClick();
    EXPECT_EQ(form.cmbFolder->Text(), "D:\\Apps\\Sample Synth") << "cancelled: unchanged";
}

// --- closing ----------------------------------------------------------------------------

TEST_F(ClosingTest, Close_BeforeInstall_NoThenYes_NothingRemoved) {
    app::TfrmMain& form = OpenWithPayload();
    script_->AnswerDialog(mrNo);
    form.Close();
    EXPECT_FALSE(application_->Terminated());
    script_->AnswerDialog(mrYes);
    form.Close();
    EXPECT_TRUE(application_->Terminated());
    // Two quit questions and no removal question: without a run there is nothing to offer for
    // removal.
    EXPECT_EQ(DialogTexts(), (std::vector<std::string>{kQuitQuestion, kQuitQuestion}));
}

TEST_F(ClosingTest, Close_AfterInstall_NoQuestionNothingRemoved) {
    app::TfrmMain& form = OpenWithPayload();
    form.lblInstallClick(form);
    // Guards the rest: after an unfinished run the close would ask questions, and the checks below
    // would fail for another reason.
    ASSERT_TRUE(form.InstallDone);
    form.Close();
    EXPECT_TRUE(application_->Terminated());
    EXPECT_TRUE(script_->Dialogs().empty());
    EXPECT_TRUE(rtl::FileExists(Destination() + "\\data\\file0.bin"));
}

TEST_F(ClosingTest, QuitAndRemoveDuringExtraction_LeavesExactlyWhatWasThereBefore) {
    // The folder exists with files of its own; the run replaces one of them.
    rtl::ForceDirectories(Destination() + "\\data");
    test_common::WriteFile(Fs(Destination() + "\\keep.txt"), "mine");
    test_common::WriteFile(Fs(Destination() + "\\data\\notes.txt"), "mine too");
    test_common::WriteFile(Fs(Destination() + "\\data\\file0.bin"), "old version");
    // Six items, file0 to file5, leave work to do at the fourth progress report. file0 collides
    // with the old file written above.
    app::TfrmMain& form = OpenWithPayload(6);
    int progress_reports = 0;
    // Takes the place of the form's own handler, so it has to pass each report on at its end;
    // otherwise the form would miss the progress of its own run.
    form.UnZipper->OnArchiveProgress = [&](zip::TAbObject& sender, std::uint8_t progress,
                                           bool& abort) {
        // Testing for equality posts the close once; with "at least 4" later reports would post
        // more closes and queue more answers.
        if (++progress_reports == 4) {  // in the middle of the run, inside the message pump
            script_->Post([&] {
                // The first yes answers the quit question, the second the removal question.
                script_->AnswerDialog(mrYes);
                script_->AnswerDialog(mrYes);
                form.Close();
            });
        }
        form.UnZipperArchiveProgress(sender, progress, abort);
    };
    // Returns only after the posted close has been handled and the run has ended, so the checks
    // below see the final state.
    form.lblInstallClick(form);
    EXPECT_TRUE(script_->Errors().empty()) << "a quit ends the run without an error report";
    EXPECT_EQ(DialogTexts(), (std::vector<std::string>{kQuitQuestion, kRemovalQuestion}));
    EXPECT_TRUE(application_->Terminated());
    EXPECT_FALSE(rtl::FileExists(Destination() + "\\uninstall.bat"));
    // An unfinished run must leave no registry entry that points to an installation which is not
    // there.
    EXPECT_TRUE(os_.registry.empty());
    // Starts at 1 because file0 was there before the run and is checked separately below.
    for (int i = 1; i < 6; ++i) {
        EXPECT_FALSE(rtl::FileExists(Destination() + "\\data\\file" + std::to_string(i) + ".bin"))
            << i;
    }
    EXPECT_EQ(test_common::ReadFile(Fs(Destination() + "\\data\\file0.bin")), "old version")
        << "the file the run replaced is put back";
    EXPECT_EQ(test_common::ReadFile(Fs(Destination() + "\\keep.txt")), "mine");
    EXPECT_EQ(test_common::ReadFile(Fs(Destination() + "\\data\\notes.txt")), "mine too");
    EXPECT_TRUE(rtl::DirectoryExists(Destination())) << "it was there before the run";
}

TEST_F(ClosingTest, QuitDuringExtractionAndKeep_WhatWasInstalledStays_NothingSetAsideIsLeft) {
    rtl::ForceDirectories(Destination() + "\\data");
    // Gives the run a file to replace, so that there is an old version to set aside and later
    // discard.
    test_common::WriteFile(Fs(Destination() + "\\data\\file0.bin"), "old version");
    app::TfrmMain& form = OpenWithPayload(6);
    int progress_reports = 0;
    form.UnZipper->OnArchiveProgress = [&](zip::TAbObject& sender, std::uint8_t progress,
                                           bool& abort) {
        if (++progress_reports == 4) {
            script_->Post([&] {
                script_->AnswerDialog(mrYes);  // quit
                script_->AnswerDialog(mrNo);   // keep what was installed
                form.Close();
            });
        }
        form.UnZipperArchiveProgress(sender, progress, abort);
    };
    form.lblInstallClick(form);
    EXPECT_EQ(DialogTexts(), (std::vector<std::string>{kQuitQuestion, kRemovalQuestion}));
    // Keeping the files means that the replacement stays too: the old version is put back only on
    // removal.
    EXPECT_NE(test_common::ReadFile(Fs(Destination() + "\\data\\file0.bin")), "old version");
    // Goes by name: any entry below the destination with "VMS" in its name counts as a leftover of
    // the replacement.
    for (const auto& [name, entry] : test_common::Snapshot(Fs(Destination()))) {
        EXPECT_EQ(name.find("VMS"), std::string::npos) << "nothing set aside is left: " << name;
    }
}

TEST_F(ClosingTest, RemoveAfterFailedRun_FolderTheRunMadeIsGone_AskedOnce) {
    // A damaged item: the run ends in its installing state.
    std::vector<TZipEntry> entries = {{"Info.txt", "Title=Sample Synth\r\n"},
                                      {"sub/", ""},
                                      {"sub/a.txt", "a"},
                                      {"b.txt", "b", -1, true}};
    test_common::WriteFile(Fs(BesideProgram("Setup.dat")), app_test::StoredZip(entries));
    app::TfrmMain& form = Open();
    form.cmbFolder->SetText(Destination());
    // The failed run shows a dialog of its own. The answers are queued after this call so that
    // they go to the quit and removal questions instead.
    form.lblInstallClick(form);
    ASSERT_FALSE(form.InstallDone);
    ASSERT_TRUE(rtl::FileExists(Destination() + "\\sub\\a.txt"));

    script_->AnswerDialog(mrYes);
    script_->AnswerDialog(mrYes);
    form.Close();
    EXPECT_FALSE(rtl::DirectoryExists(Destination())) << "the run made it; now it is gone";
    // The removal also takes the parent folder, not just the destination, but stops at target_,
    // which existed before.
    EXPECT_FALSE(rtl::DirectoryExists(target_.Path() + "\\Apps"));
    EXPECT_TRUE(rtl::DirectoryExists(target_.Path())) << "nothing outside what the run made";
    // If the finished removal were not remembered, this call would ask again and the count below
    // would exceed 3.
    form.Close();  // another close request: no question, no second removal
    EXPECT_EQ(script_->Dialogs().size(), 3u) << "failed items, quit question, removal offer";
}

TEST_F(ClosingTest, Removal_NeverRunsAScriptFoundInTheFolder_ItStaysByteForByte) {
    // Somebody else's (or an earlier installation's) script lies in the folder: the removal of
    // this unfinished run deletes what the run made and never starts anything it finds.
    rtl::ForceDirectories(Destination());
    const std::string script = Destination() + "\\uninstall.bat";
    // The planted script has the name the removal test above checks for, and its content differs
    // from anything this run writes, so a change or an overwrite shows up.
    test_common::WriteFile(Fs(script), "echo planted > C:\\outside.txt\r\n");
    std::vector<TZipEntry> entries = {
        {"Info.txt", "Title=Sample Synth\r\n"}, {"a.txt", "a"}, {"b.txt", "b", -1, true}};
    test_common::WriteFile(Fs(BesideProgram("Setup.dat")), app_test::StoredZip(entries));
    app::TfrmMain& form = Open();
    form.cmbFolder->SetText(Destination());
    form.lblInstallClick(form);
    ASSERT_FALSE(form.InstallDone);
    // Without a file made by the run, the later check that it is gone would prove nothing.
    ASSERT_TRUE(rtl::FileExists(Destination() + "\\a.txt"));

    script_->AnswerDialog(mrYes);
    script_->AnswerDialog(mrYes);
    form.Close();
    // Both ways of starting something are recorded by the fake, so two empty lists show that the
    // script was not run directly or through the shell.
    EXPECT_TRUE(os_.processes.empty() && os_.shell_requests.empty()) << "nothing was started";
    EXPECT_EQ(test_common::ReadFile(Fs(script)), "echo planted > C:\\outside.txt\r\n");
    EXPECT_FALSE(rtl::FileExists(Destination() + "\\a.txt")) << "what the run made is gone";
    form.Close();  // another close request: no question, no second removal
    EXPECT_EQ(script_->Dialogs().size(), 3u) << "failed items, quit question, removal offer";
}

}  // namespace
