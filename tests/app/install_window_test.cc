// The installer's window from creation to an installed application, on the headless
// widgetset with the recording operating-system fake: the three states creation leaves,
// payload beside or appended, the folder list and space caption, Install with its folder
// checks and the restart offer, a whole installation (files, journal, shortcut, launch, web
// pages, uninstall script and registry entry), failed items, and a quit during extraction.
#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include "app/destination.h"
#include "held_file.h"
#include "main_window.h"
#include "payload_zip.h"
#include "rtl/files.h"
#include "support/shell.h"
#include "zip/unzipper.h"

namespace {

using namespace ui;
using app_test::PayloadWindowTest;
using app_test::StoredZip;
using app_test::TZipEntry;

// The second WebPage is a file: address on purpose: the form is expected to count both pages, but
// an installation opens only the https one. The text ends with a line break, so a test can append
// a further key such as "VSTPlugin=1" to it directly.
const char kManifest[] =
    "Title=Sample Synth\r\nVersion=2.4.1\r\nWin32=SampleSynth.exe\r\nWin64=SampleSynth64.exe\r\n"
    "WebPage=https://example.com/thanks\r\nWebPage=file:///C:/Windows/system32/calc.exe\r\n";

// Tests address entries by position: [0] is the manifest and [2] is SampleSynth64.exe, so new
// entries belong at the end. "data/" has an entry of its own, while "docs" appears only within a
// file's path and has to be created for that file. Six entries are files, and five of them are
// installed because the manifest is not.
std::vector<TZipEntry> SampleEntries() {
    return {
        {"Info.txt", kManifest},
        {"SampleSynth.exe", "32-bit program"},
        {"SampleSynth64.exe", "64-bit program"},
        {"uninstall.exe", "uninstaller"},
        {"data/", ""},
        {"data/presets.dat", "presets"},
        {"docs/Caf\xC3\xA9.txt", "caf\xC3\xA9"},
    };
}

class InstallWindowTest : public PayloadWindowTest {
  protected:
    // Call this before Open, since the form looks for its payload while it is being created.
    void PutPayloadBeside(const std::vector<TZipEntry>& entries) {
        test_common::WriteFile(Fs(BesideProgram("Setup.dat")), StoredZip(entries));
    }

    // The payload and the arguments must be in place before Open, which hands the arguments to the
    // application and then runs FormCreate. The check on InfoLoaded is an EXPECT because
    // GoogleTest's ASSERT macros cannot be used in a function that returns a value.
    app::TfrmMain& OpenReady(const std::vector<TZipEntry>& entries = SampleEntries()) {
        PutPayloadBeside(entries);
        arguments_ = {Destination()};
        app::TfrmMain& form = Open();
        EXPECT_TRUE(form.InfoLoaded);
        // With launching off, a test that leaves the box alone can expect no started process.
        form.chbLaunch->SetChecked(false);
        return form;
    }

    // Takes a path with backslashes and reads below Destination(), whatever folder the form shows,
    // so a test that selects another folder cannot use it.
    std::string Installed(const std::string& relative) const {
        return test_common::ReadFile(Fs(Destination() + "\\" + relative));
    }
};

// --- creation ---------------------------------------------------------------------------

TEST_F(InstallWindowTest, Create_NoPayload_EmptyCaptions_ShowSaysNotFound) {
    // Neither "Setup.dat" nor "Setup.exe" has been written here, so there is no payload beside the
    // program and no program file to search for an appended one.
    app::TfrmMain& form = Open();
    EXPECT_EQ(form.UnZipper, nullptr);
    EXPECT_FALSE(form.InfoLoaded);
    EXPECT_EQ(form.lblTitle->Caption(), "");
    EXPECT_EQ(form.lblVersion->Caption(), "");
    form.Show();
    // This is an ASSERT because the next lines index the first dialog.
    ASSERT_EQ(script_->Dialogs().size(), 1u);
    EXPECT_EQ(script_->Dialogs()[0].text,
              "File \"Setup.dat\" not found!\rYou might need to download the Setup file again.");
    EXPECT_EQ(script_->Dialogs()[0].type, mtError);
    EXPECT_TRUE(application_->Terminated());
}

TEST_F(InstallWindowTest, Create_PayloadWithoutManifestOrDamaged_ShowSaysCorrupted) {
    // The first payload is a sound archive that lacks Info.txt, the second is no archive at all;
    // both must end in the same message. Each pass calls Open again, which replaces the
    // application and its widgetset, so the dialog list starts empty and the expected count is 1
    // both times.
    for (const std::string& payload :
         {StoredZip({{"other.txt", "x"}}), std::string("not a zip archive at all")}) {
        test_common::WriteFile(Fs(BesideProgram("Setup.dat")), payload);
        app::TfrmMain& form = Open();
        EXPECT_FALSE(form.InfoLoaded);
        EXPECT_EQ(form.lblTitle->Caption(), "Application Name") << "the form's text stays";
        form.Show();
        ASSERT_EQ(script_->Dialogs().size(), 1u);
        EXPECT_EQ(script_->Dialogs()[0].text,
                  "File \"Setup.dat\" is corrupted!\rYou might need to download the Setup file "
                  "again.");
        EXPECT_TRUE(application_->Terminated());
    }
}

TEST_F(InstallWindowTest, Create_Ready_CaptionsSuggestionsAndSpace) {
    std::vector<TZipEntry> entries = SampleEntries();
    entries.push_back({"VST/", ""});
    // The manifest must grow before the sizes are added up below, or the total would be off by the
    // 13 bytes of this line.
    entries[0].content += "VSTPlugin=1\r\n";
    // 52428800 bytes of files in all (declared; nothing reads them here).
    std::int64_t sum = 0;
    for (const TZipEntry& entry : entries) {
        sum += static_cast<std::int64_t>(entry.content.size());
    }
    // The catalog declares whatever is missing to reach exactly 52428800 bytes, while the entry
    // itself stays empty. That suits this test because it only reads the catalog's sizes and never
    // installs.
    entries.push_back({"big.bin", "", 52428800 - sum});
    PutPayloadBeside(entries);
    app::TfrmMain& form = Open();
    ASSERT_TRUE(form.InfoLoaded);
    EXPECT_EQ(form.SetupFile, BesideProgram("Setup.dat"));
    EXPECT_FALSE(form.SetupFileIsTemp);
    EXPECT_EQ(form.lblTitle->Caption(), "Sample Synth");
    EXPECT_EQ(form.lblVersion->Caption(), "v2.4.1 ");
    EXPECT_EQ(form.chbLaunch->Caption(), "Launch Sample Synth after install");
    EXPECT_EQ(form.chbPortable->Caption(), "Install Sample Synth as portable");
    EXPECT_EQ(form.Win64Exe, "SampleSynth64.exe");
    EXPECT_EQ(form.WebPages->Count(), 2u);
    EXPECT_TRUE(form.chbVST->Visible());
    EXPECT_TRUE(form.lblVST->Visible()) << "not an administrator";
    EXPECT_EQ(form.cmbFolder->Items().size(), 6u);
    // For a user who is not an administrator the preselection is the fake's local application data
    // folder (28), followed by "Programs" and the title.
    EXPECT_EQ(form.cmbFolder->Text(), "C:\\Users\\user\\AppData\\Local\\Programs\\Sample Synth");
    EXPECT_EQ(form.cmbFolder->Items()[0], BesideProgram("Sample Synth"));
    // The fake supplies only "C:\Program Files (x86)", as folder 38; on its 64-bit Windows the
    // form is expected to offer the folder without that suffix.
    EXPECT_EQ(form.cmbFolder->Items()[5], "C:\\Program Files\\Sample Synth");
    EXPECT_FALSE(form.chbClean->Visible()) << "no such folder";
    // The files' 50 MB plus a reserve of 1 MB: 52428800 + 1048576 = 53477376 bytes, which is 51 *
    // 1048576 and gives the caption's "51.0 MB".
    EXPECT_EQ(form.RequiredSpace, 52428800 + 1048576);
    EXPECT_EQ(form.lblSpace->Caption(), "At least 51.0 MB of free disk space is required.");
}

TEST_F(InstallWindowTest, Create_CommandLineFolder_ReplacesPreselection) {
    PutPayloadBeside(SampleEntries());
    arguments_ = {target_.Path(), "ignored"};
    app::TfrmMain& form = Open();
    // The argument is taken as it stands, without the title being appended, and the six
    // suggestions remain unchanged beside it.
    EXPECT_EQ(form.cmbFolder->Text(), target_.Path());
    EXPECT_EQ(form.cmbFolder->Items().size(), 6u);
    EXPECT_TRUE(form.chbClean->Visible()) << "an existing folder";
}

TEST_F(InstallWindowTest, Create_AppendedPayload_OpenedInPlace_SetupDatWins) {
    // The program part contains the marker once itself, so a search that stopped at the first
    // match would take program bytes for the payload.
    test_common::WriteFile(Fs(ProgramPath()),
                           app_test::ProgramWithPayload(StoredZip(SampleEntries())));
    {
        app::TfrmMain& form = Open();
        EXPECT_TRUE(form.InfoLoaded);
        EXPECT_EQ(form.SetupFile, ProgramPath()) << "the program itself, not a copy";
        EXPECT_FALSE(form.SetupFileIsTemp);
        EXPECT_EQ(form.lblTitle->Caption(), "Sample Synth");
        // Destroys the window together with its application before the second one is opened. The
        // block ends here so that the reference to the destroyed form cannot be used further down.
        application_.reset();
    }
    // With "Setup.dat" beside it, an appended payload is ignored.
    PutPayloadBeside({{"Info.txt", "Title=Beside"}});
    // "Setup.exe" still carries the payload titled "Sample Synth", so the caption "Beside" shows
    // which of the two was read.
    app::TfrmMain& form = Open();
    EXPECT_EQ(form.lblTitle->Caption(), "Beside");
}

// A payload that is there but cannot be used is damaged, not missing: an appended archive
// behind a marker that cannot be read, and a manifest whose CRC-32 is wrong.
TEST_F(InstallWindowTest, Create_DamagedAppendedPayloadOrManifest_ShowSaysCorrupted) {
    const std::string marker(zip::kAbPayloadMarker, zip::kAbPayloadMarkerBytes);
    std::vector<TZipEntry> damaged_manifest = SampleEntries();
    damaged_manifest[0].damaged = true;
    ASSERT_EQ(damaged_manifest[0].name, "Info.txt");
    struct TCase {
        const char* why;
        std::string program;
        std::string setup_dat;  // none when empty
    };
    const std::vector<TCase> cases = {
        {"appended bytes that are no archive", "MZ " + marker + " " + marker + "not a zip", ""},
        {"an appended archive cut short",
         "MZ " + marker + " " + marker + StoredZip(SampleEntries()).substr(0, 60), ""},
        {"an appended manifest with a wrong CRC-32",
         "MZ " + marker + " " + marker + StoredZip(damaged_manifest), ""},
        {"Setup.dat with a manifest whose CRC-32 is wrong", "MZ", StoredZip(damaged_manifest)},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.why);
        test_common::WriteFile(Fs(ProgramPath()), c.program);
        if (!c.setup_dat.empty()) {
            test_common::WriteFile(Fs(BesideProgram("Setup.dat")), c.setup_dat);
        }
        app::TfrmMain& form = Open();
        EXPECT_FALSE(form.InfoLoaded);
        const std::size_t shown = script_->Dialogs().size();
        form.Show();
        ASSERT_EQ(script_->Dialogs().size(), shown + 1);
        EXPECT_EQ(script_->Dialogs().back().text,
                  "File \"Setup.dat\" is corrupted!\rYou might need to download the Setup file "
                  "again.");
    }
}

TEST_F(InstallWindowTest, Create_MarkerOnlyInProgramOrAtTheVeryEnd_NotFound) {
    const std::string marker(zip::kAbPayloadMarker, zip::kAbPayloadMarkerBytes);
    // In the first program text follows the only marker, but it is the program's own. In the
    // second the last marker ends the file, leaving no bytes for a payload.
    for (const std::string& program :
         {"MZ " + marker + " only its own text", "MZ " + marker + "x" + marker}) {
        test_common::WriteFile(Fs(ProgramPath()), program);
        app::TfrmMain& form = Open();
        EXPECT_FALSE(form.InfoLoaded);
        form.Show();
        EXPECT_NE(script_->Dialogs().at(0).text.find("not found!"), std::string::npos);
    }
}

// --- Install: folder checks -------------------------------------------------------------

TEST_F(InstallWindowTest, Install_InvalidFolder_MessageAndNothingStarts) {
    app::TfrmMain& form = OpenReady();
    // With an empty title the folder text itself is the destination: roots and well-known
    // folders (which the removal of an unfinished installation would then empty) are refused.
    const struct {
        const char* title;
        const char* text;
    } cases[] = {
        {"Sample Synth", "no drive at all"},
        {"Sample Synth", "C:\\Windows\\..\\Windows"},
        {"", "C:\\"},
        {"", "\\\\server\\share"},
        {"", "C:\\Users\\user\\AppData\\Local\\Programs\\"},
        {"", "C:\\Users\\user\\Desktop"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // The title decides whether the folder text is itself the destination, so it has to be set
        // for each case before the click.
        form.AppTitle = c.title;
        form.cmbFolder->SetText(c.text);
        // One form serves all the cases and its dialogs accumulate, so each case checks for
        // exactly one more than before.
        const std::size_t before = script_->Dialogs().size();
        form.lblInstallClick(form);
        ASSERT_EQ(script_->Dialogs().size(), before + 1);
        EXPECT_EQ(script_->Dialogs().back().text,
                  "The destination folder you selected is invalid!");
        EXPECT_EQ(script_->Dialogs().back().type, mtError);
        EXPECT_FALSE(form.InstallStarted);
    }
}

TEST_F(InstallWindowTest, Install_InaccessibleFolder_OffersRestartAsAdministrator) {
    app::TfrmMain& form = OpenReady();
    // A name the file system cannot hold (ending with the title), in an existing folder.
    const std::string parent = Destination();
    rtl::ForceDirectories(parent);
    form.cmbFolder->SetText(parent + "\\" + std::string(300, 'n') + "Sample Synth");
    // The chosen options go along, with this person's desktop for the shortcut.
    form.chbShortCut->SetChecked(false);
    form.chbLaunch->SetChecked(true);
    script_->AnswerDialog(mrYes);
    form.lblInstallClick(form);
    ASSERT_EQ(script_->Dialogs().size(), 1u);
    EXPECT_EQ(script_->Dialogs()[0].text,
              "The destination folder is not accessible.\rYou may need to run the \"Setup.exe\" "
              "as Administrator.\r\rDo you want to do it now?");
    EXPECT_EQ(script_->Dialogs()[0].type, mtWarning);
    EXPECT_EQ(script_->Dialogs()[0].buttons, (TMsgDlgButtons{mbYes, mbCancel}));
    ASSERT_EQ(os_.shell_requests.size(), 1u);
    const support::TShellExecuteRequest& request = os_.shell_requests[0];
    EXPECT_EQ(request.verb, "runas");
    EXPECT_EQ(request.file, ProgramPath());
    EXPECT_EQ(request.parameters, "\"/NOSHORTCUT\" \"/LAUNCH\" \"/D=" + form.cmbFolder->Text() +
                                      "\" \"/USERDESKTOP=" + os_.desktop_folder + "\"");
    EXPECT_EQ(request.show, support::TShowMode::smNormal);
    EXPECT_TRUE(application_->Terminated());
    EXPECT_FALSE(form.InstallStarted);
}

// --- a whole installation ---------------------------------------------------------------

TEST_F(InstallWindowTest, Install_InstallsRegistersAndWritesTheScript) {
    app::TfrmMain& form = OpenReady();
    form.lblInstallClick(form);
    ASSERT_TRUE(script_->Errors().empty()) << script_->Errors().front();
    EXPECT_TRUE(form.InstallStarted && form.InstallDone);
    EXPECT_EQ(form.lblInstall->Caption(), "Successfully Installed");
    EXPECT_EQ(form.lblProgress->Caption(), "Complete");
    EXPECT_TRUE(form.imgOk->Visible());
    EXPECT_FALSE(form.cmbFolder->Enabled() || form.chbShortCut->Enabled());
    EXPECT_EQ(form.prbProgress->Position(), 100);

    const std::string f = Destination();
    EXPECT_EQ(form.cmbFolder->Text(), f);
    EXPECT_EQ(Installed("SampleSynth64.exe"), "64-bit program");
    EXPECT_EQ(Installed("data\\presets.dat"), "presets");
    EXPECT_EQ(Installed("docs\\Caf\xC3\xA9.txt"), "caf\xC3\xA9");
    EXPECT_EQ(Installed("uninstall.exe"), "uninstaller");
    EXPECT_FALSE(rtl::FileExists(f + "\\Info.txt")) << "the manifest is not installed";
    EXPECT_EQ(form.Installation->Journal().created_folders.back(), f + "\\docs");
    EXPECT_EQ(form.Installation->Journal().created_files.size(), 7u)
        << "five items, the script and the record";

    ASSERT_EQ(os_.links.size(), 1u);
    EXPECT_EQ(os_.links[0].target, f + "\\SampleSynth64.exe");
    EXPECT_EQ(os_.links[0].link_file, "C:\\Users\\user\\Desktop\\Sample Synth.lnk");
    EXPECT_FALSE(os_.links[0].run_as_administrator);
    EXPECT_TRUE(os_.processes.empty()) << "launch unchecked, no VST option";
    EXPECT_EQ(script_->OpenedUrls(), (std::vector<std::string>{"https://example.com/thanks"}))
        << "only web addresses are opened";

    const std::string key =
        "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\"
        "{0A1B2C3D-4E5F-4061-8293-A4B5C6D7E8F9}";
    const auto& values = os_.registry[{support::TRootKey::rkCurrentUser, key}];
    EXPECT_EQ(values.at("DisplayName"), "Sample Synth");
    EXPECT_EQ(values.at("DisplayIcon"), f + "\\SampleSynth64.exe");
    EXPECT_EQ(values.at("InstallLocation"), f);
    EXPECT_EQ(values.at("UninstallString"), "\"" + f + "\\uninstall.exe\"");
    EXPECT_EQ(values.at("EstimatedSize"), "dword:1");
    EXPECT_EQ(values.at("QuietUninstallString"), "\"" + f + "\\uninstall.exe\" /S");
    EXPECT_EQ(os_.value_log.size(), 14u);

    // Code page 437 holds "é" (0x82): the script is in the OEM code page.
    EXPECT_EQ(Installed("uninstall.bat"),
              "del \"" + f +
                  "\\docs\\Caf\x82.txt\"\r\n"
                  "del \"" +
                  f +
                  "\\data\\presets.dat\"\r\n"
                  "del \"" +
                  f +
                  "\\uninstall.exe\"\r\n"
                  "del \"" +
                  f +
                  "\\SampleSynth64.exe\"\r\n"
                  "del \"" +
                  f +
                  "\\SampleSynth.exe\"\r\n"
                  "del \"" +
                  f +
                  "\\Info.txt\"\r\n"
                  "rd \"" +
                  f +
                  "\\data\\\"\r\n"
                  "del \"C:\\Users\\user\\Desktop\\Sample Synth.lnk\"\r\n"
                  "reg delete HKEY_CURRENT_USER\\" +
                  key +
                  " /f\r\n"
                  "cd /d \"%TEMP%\" & del \"" +
                  f + "\\uninstall.bat\" & rd \"" + f + "\"\r\n");
}

TEST_F(InstallWindowTest, Install_AdministratorPortablePersianLaunch) {
    // The fake must be changed before OpenReady, because the form is created there.
    os_.is_admin = true;
    os_.layout_names = {"English (United States)", "Persian"};
    // The fixture's constructor has already evaluated the layouts when there were none, so the
    // answer must be worked out again after they change.
    support::InitIsPersianUser();
    std::vector<TZipEntry> entries = SampleEntries();
    entries[0].content += "VSTPlugin=1\r\n";
    app::TfrmMain& form = OpenReady(entries);
    form.chbLaunch->SetChecked(true);
    // The portable box comes first: ticking it suggests another folder, so the shortcut box and
    // the folder are set explicitly afterwards.
    form.chbPortable->SetChecked(true);
    form.chbShortCut->SetChecked(true);
    form.cmbFolder->SetText(Destination());  // not the desktop the portable choice suggests
    form.lblInstallClick(form);
    ASSERT_TRUE(form.InstallDone);
    EXPECT_FALSE(rtl::FileExists(Destination() + "\\uninstall.exe")) << "portable";
    EXPECT_FALSE(rtl::FileExists(Destination() + "\\uninstall.bat")) << "portable";
    EXPECT_TRUE(os_.registry.empty()) << "portable";
    EXPECT_TRUE(script_->OpenedUrls().empty()) << "no web pages for a Persian user";
    EXPECT_TRUE(os_.links.at(0).run_as_administrator);
    // The order matters as well as the number: the hidden command that links the plugin runs
    // first, and the installed program is launched after it.
    ASSERT_EQ(os_.processes.size(), 2u);
    EXPECT_EQ(os_.processes[0].command_line,
              "C:\\Windows\\system32\\cmd.exe /d " +
                  app::PluginLinksCommand("Sample Synth", Destination(), "C:\\Program Files\\"))
        << "cmd.exe by its full path, without AutoRun";
    EXPECT_EQ(os_.processes[0].show, support::TShowMode::smHidden);
    EXPECT_NE(os_.processes[1].command_line.find(Destination() + "\\SampleSynth64.exe"),
              std::string::npos);
    EXPECT_FALSE(form.Visible()) << "launching closes the window";
    EXPECT_TRUE(script_->Dialogs().empty()) << "no question after a finished installation";
    support::InitIsPersianUser();
}

TEST_F(InstallWindowTest, Install_FailedItems_ToldAndNoSuccessState) {
    std::vector<TZipEntry> entries = SampleEntries();
    // The stored checksum differs from the content's in one bit, so the mismatch shows only once
    // the data has been extracted.
    entries[2].damaged = true;                           // SampleSynth64.exe: CRC mismatch
    entries.push_back({"../outside.txt", "escape"});     // refused by the extraction
    // This must come after "data/presets.dat", which by then exists as a file and blocks the
    // folder of the same name.
    entries.push_back({"data/presets.dat/x", "clash"});  // a file where a folder must go
    entries.push_back({"bad?name.txt", "windows refuses it"});
    app::TfrmMain& form = OpenReady(entries);
    form.lblInstallClick(form);
    EXPECT_TRUE(script_->Errors().empty());
    ASSERT_EQ(script_->Dialogs().size(), 1u);
    EXPECT_EQ(script_->Dialogs()[0].type, mtError);
    // Compares only the part before the first blank line: the count and the names, in archive
    // order and spelled as in the archive.
    EXPECT_EQ(script_->Dialogs()[0].text.substr(0, script_->Dialogs()[0].text.find("\r\r")),
              "4 files could not be installed:\rSampleSynth64.exe\r../outside.txt\r"
              "data/presets.dat/x\rbad?name.txt");
    EXPECT_TRUE(form.InstallStarted);
    EXPECT_FALSE(form.InstallDone);
    EXPECT_EQ(form.lblInstall->Caption(), "Installing . . .");
    EXPECT_EQ(Installed("data\\presets.dat"), "presets") << "the other items are installed";
    EXPECT_FALSE(rtl::FileExists(Destination() + "\\SampleSynth64.exe"))
        << "no corrupt file is left as if complete";
    EXPECT_FALSE(rtl::FileExists(target_.Path() + "\\outside.txt"));
    // The script, the registry entry and the shortcut belong to a complete installation, so a
    // single failed item must leave out all three.
    EXPECT_FALSE(rtl::FileExists(Destination() + "\\uninstall.bat"));
    EXPECT_TRUE(os_.registry.empty());
    EXPECT_TRUE(os_.links.empty());
}

TEST_F(InstallWindowTest, Install_QuitDuringExtraction_EndsQuietly) {
    app::TfrmMain& form = OpenReady();
    bool asked = false;
    // The posted call runs while the installation processes messages, so Close reaches the form in
    // the middle of lblInstallClick. Capturing by reference works because the call runs before
    // this test returns.
    script_->Post([&] {
        asked = true;
        // The answers are queued in the order of the two questions, the quit question first and
        // then the offer to remove the folder.
        script_->AnswerDialog(mrYes);  // quit
        script_->AnswerDialog(mrNo);   // keep what was installed
        form.Close();
    });
    form.lblInstallClick(form);
    // Shows that the posted call really ran during the click; without it the remaining checks
    // would not be about a quit.
    EXPECT_TRUE(asked);
    EXPECT_TRUE(form.QuitRequested);
    EXPECT_FALSE(form.InstallDone);
    EXPECT_TRUE(script_->Errors().empty()) << "no \"Process aborted by user\" after a quit";
    ASSERT_EQ(script_->Dialogs().size(), 2u) << "the quit question and the removal offer only";
    EXPECT_EQ(script_->Dialogs()[0].type, mtConfirmation);
    EXPECT_EQ(script_->Dialogs()[1].text,
              "Setup is incomplete,\rDo you want to remove the destination folder?");
    EXPECT_FALSE(rtl::FileExists(Destination() + "\\uninstall.bat"));
    EXPECT_TRUE(os_.registry.empty());
    EXPECT_TRUE(application_->Terminated());

    // A second press after the run changes nothing but the folder checks.
    form.lblInstallClick(form);
    EXPECT_FALSE(form.InstallDone);
}

// A program takes a file of the earlier installation after the check: once the extraction pass
// is over the window asks about it; Retry while it is held asks again; Cancel ends the run as a
// cancelled one: everything undone, the earlier files byte for byte, the window closed without
// the quit question or the removal offer. Retry once it is released installs.
TEST_F(InstallWindowTest, Install_FileTakenAfterTheCheck_RetryOrCancel) {
    const std::string held = Destination() + "\\SampleSynth64.exe";
    const std::string question =
        held + " is in use by Sample Host (process 7). Close it, then press Retry.";
    for (const bool cancel : {true, false}) {
        SCOPED_TRACE(cancel ? "cancel" : "retry once released");
        std::filesystem::remove_all(rtl_test::FsPath(Destination()));
        rtl::ForceDirectories(Destination() + "\\data");
        test_common::WriteFile(Fs(held), "earlier 64-bit program");
        test_common::WriteFile(Fs(Destination() + "\\data\\presets.dat"), "earlier presets");
        os_.files_in_use.clear();
        os_.registry.clear();
        app::TfrmMain& form = OpenReady();
        form.UnZipper->ZipArchive()->ExtractHelper =
            app_test::HoldingExtractHelper(os_, "SampleSynth64.exe", {"Sample Host (process 7)"});
        script_->AnswerDialog(mrRetry);  // still held: asked again
        if (cancel) {
            script_->AnswerDialog(mrCancel);
        } else {
            script_->AnswerDialog(mrRetry, [this] { os_.files_in_use.clear(); });
        }
        form.lblInstallClick(form);
        EXPECT_TRUE(script_->Errors().empty());
        ASSERT_EQ(script_->Dialogs().size(), 2u) << "no quit question, no removal offer";
        for (const auto& dialog : script_->Dialogs()) {
            EXPECT_EQ(dialog.text, question);
            EXPECT_EQ(dialog.type, mtWarning);
            EXPECT_EQ(dialog.buttons, (TMsgDlgButtons{mbRetry, mbCancel}));
        }
        if (cancel) {
            EXPECT_FALSE(form.InstallDone);
            EXPECT_TRUE(application_->Terminated()) << "the window closes";
            EXPECT_EQ(Installed("SampleSynth64.exe"), "earlier 64-bit program");
            EXPECT_EQ(Installed("data\\presets.dat"), "earlier presets");
            EXPECT_FALSE(rtl::FileExists(Destination() + "\\SampleSynth.exe"));
            EXPECT_FALSE(rtl::FileExists(Destination() + "\\uninstall.exe"));
            EXPECT_FALSE(rtl::FileExists(Destination() + "\\uninstall.bat"));
            EXPECT_EQ(
                std::distance(std::filesystem::directory_iterator(rtl_test::FsPath(Destination())),
                              std::filesystem::directory_iterator()),
                2)
                << "nothing set aside is left";
            EXPECT_TRUE(os_.registry.empty());
        } else {
            EXPECT_TRUE(form.InstallDone);
            EXPECT_EQ(form.lblInstall->Caption(), "Successfully Installed");
            EXPECT_EQ(Installed("SampleSynth64.exe"), "64-bit program");
            EXPECT_EQ(os_.registry.size(), 1u);
        }
    }
}

}  // namespace

namespace {

TEST_F(InstallWindowTest, Create_EarlierInstallationOfTheAppId_OfferedAsUpdate) {
    constexpr char kAppId[] = "{C4E168C0-C549-5E4B-A3F6-B71C38411115}";
    const std::string key =
        "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + std::string(kAppId);
    struct TCase {
        const char* name;
        bool app_id_in_manifest;
        const char* installed_version;  // nullptr: no entry
        bool folder_exists;
        const char* install_caption;
        const char* version_caption;
    };
    const TCase cases[] = {
        {"older installed", true, "v1.0 ", true, "Update", "v2.4.1 \xC2\xB7 v1.0 installed"},
        {"same installed", true, "v2.4.1 ", true, "Reinstall",
         "v2.4.1 \xC2\xB7 v2.4.1 installed, reinstall"},
        {"newer installed", true, "v3.0 ", true, "Downgrade",
         "v2.4.1 \xC2\xB7 v3.0 installed, downgrade"},
        {"its folder is gone", true, "v1.0 ", false, "Install", "v2.4.1 "},
        {"no entry", true, nullptr, true, "Install", "v2.4.1 "},
        {"no AppId in the manifest", false, "v1.0 ", true, "Install", "v2.4.1 "},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        os_.registry.clear();
        std::filesystem::remove_all(rtl_test::FsPath(Destination()));
        if (c.folder_exists) {
            std::filesystem::create_directories(rtl_test::FsPath(Destination()));
        }
        if (c.installed_version != nullptr) {
            auto& values = os_.registry[{support::TRootKey::rkCurrentUser, key}];
            values["InstallLocation"] = Destination();
            values["DisplayVersion"] = c.installed_version;
        }
        std::vector<TZipEntry> entries = SampleEntries();
        if (c.app_id_in_manifest) {
            entries[0].content += "AppId=" + std::string(kAppId) + "\r\n";
        }
        PutPayloadBeside(entries);
        arguments_.clear();
        app::TfrmMain& form = Open();
        ASSERT_TRUE(form.InfoLoaded);
        const bool offered = std::string(c.install_caption) != "Install";
        EXPECT_EQ(
            form.cmbFolder->Text(),
            offered ? Destination() : "C:\\Users\\user\\AppData\\Local\\Programs\\Sample Synth");
        EXPECT_EQ(form.lblInstall->Caption(), c.install_caption);
        EXPECT_EQ(form.lblVersion->Caption(), c.version_caption);
        // The entry keeps the plain version caption.
        EXPECT_EQ(form.VersionCaption, "v2.4.1 ");
        EXPECT_EQ(form.AppId, c.app_id_in_manifest ? kAppId : "");
        if (offered) {
            // A folder on the command line still wins.
            arguments_ = {target_.Path()};
            EXPECT_EQ(Open().cmbFolder->Text(), target_.Path());
        }
    }
}

}  // namespace
