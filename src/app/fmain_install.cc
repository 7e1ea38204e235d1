// The handlers of TfrmMain that install: window creation with the payload and the manifest,
// the check when the window is shown, Install with its two progress handlers and the steps
// after the extraction (shortcut, plug-in links, launch, web pages, uninstall script and
// registry entry), and the quit question. The logic that is not about controls lives in
// destination, manifest, installation and uninstall; these handlers read and write controls.
#include <algorithm>
#include <cstdint>
#include <exception>
#include <string>
#include <vector>

#include "app/build_settings.h"
#include "app/destination.h"
#include "app/fmain.h"
#include "app/uninstall.h"
#include "rtl/files.h"
#include "rtl/stream.h"
#include "rtl/strings.h"
#include "rtl/system.h"
#include "support/shell.h"
#include "support/text.h"
#include "zip/payload.h"
#include "zip/unzipper.h"

namespace app {

namespace {

using namespace ui;

constexpr char kPayloadFileName[] = "Setup.dat";

// The folder part of a program path, up to and including its last "\", "/" or ":".
std::string FolderOf(const std::string& path) {
    // The separator stays in the result: "C:\Temp\Setup.exe" gives "C:\Temp\". A bare "Setup.exe"
    // gives an empty string, not an error.
    const std::size_t separator = path.find_last_of("\\/:");
    return separator == std::string::npos ? std::string() : path.substr(0, separator + 1);
}

// The start of the payload appended to `program`, or -1 when there is none. The program is
// searched in blocks and never held in memory.
std::int64_t FindPayloadIn(const std::string& program) {
    if (!rtl::FileExists(program)) {
        return -1;
    }
    // Other processes may go on reading the program during the search, but none may open it for
    // writing, so the offset found fits the bytes that were searched.
    rtl::TFileStream file(program, rtl::fmOpenRead | rtl::fmShareDenyWrite);
    return zip::FindAppendedPayload(file);
}

std::string UpperCase(std::string text) {
    for (char& c : text) {
        c = rtl::UpperCaseAscii(c);
    }
    return text;
}

}  // namespace

// --- creation ---------------------------------------------------------------------------

void TfrmMain::FormCreate(TComponent&) {
    InfoLoaded = false;
    InstallStarted = false;
    InstallDone = false;
    QuitRequested = false;
    WebPages = std::make_unique<rtl::TStringList>();
    // The switches are parsed before anything is logged, because they name the log file; the
    // payload steps below already write to it.
    Switches = ParseSwitches(Application().Arguments());
    if (!Switches.log_file.empty()) {
        Log = TInstallLog(Switches.log_file);
    }
    ApplyAdministratorColors();

    // "Setup.dat" beside the program first; else the archive appended to the program, opened
    // in place. A program that cannot be read ends creation here: the error is reported.
    SetupFile = support::AddPath(FolderOf(Application().ExeName()), kPayloadFileName);
    SetupFileIsTemp = false;
    // -1 stands for "not appended" from here on, and OpenPayload takes it as the sign to open a
    // separate file. Offset 0 would count as a valid start.
    std::int64_t appended_at = -1;
    if (!rtl::FileExists(SetupFile)) {
        appended_at = FindPayloadIn(Application().ExeName());
        if (appended_at >= 0) {
            SetupFile = Application().ExeName();
        }
    }

    // When neither source was found, SetupFile still holds the path of the absent "Setup.dat", so
    // this test fails and the captions are cleared below.
    if (rtl::FileExists(SetupFile)) {
        Log.Line("payload: " + SetupFile +
                 (appended_at >= 0 ? " (appended at byte " + std::to_string(appended_at) + ")"
                                   : std::string()));
        // The order matters: the manifest sets AppTitle, which FillFolderList turns into folder
        // names, and ReadManifest and ShowRequiredSpace need the opened archive. A manifest that
        // is absent throws nothing: the list is still filled, but InfoLoaded stays false and
        // FormShow ends the program.
        try {
            OpenPayload(appended_at);
            if (const std::optional<TManifest> manifest = ReadManifest(*UnZipper)) {
                ApplyManifest(*manifest);
                InfoLoaded = true;
            }
            FillFolderList();
            ShowRequiredSpace();
        } catch (const std::exception& error) {
            // A payload that cannot be read: FormShow says so once the window is shown.
            Log.Line(std::string("the payload cannot be read: ") + error.what());
        }
        if (!InfoLoaded) {
            Log.Line("the payload has no readable manifest");
        }
    } else {
        Log.Line("no payload found");
        lblTitle->SetCaption("");
        lblVersion->SetCaption("");
    }
    ApplyDarkThemeColors();
}

// Application owns the unzipper and UnZipper only points to it. The pointer is set before the
// archive is opened, so a non-null UnZipper means that a payload was found, not that it could be
// read; InfoLoaded tells the latter.
void TfrmMain::OpenPayload(std::int64_t appended_at) {
    UnZipper = &Application().Own(std::make_unique<zip::TAbUnZipper>());
    UnZipper->SetArchiveType(zip::atZip);
    UnZipper->SetPassword(kArchivePassword);
    if (appended_at >= 0) {
        UnZipper->OpenEmbedded(SetupFile, appended_at);
    } else {
        UnZipper->SetFileName(SetupFile);
    }
    UnZipper->SetExtractOptions({zip::eoCreateDirs, zip::eoRestorePath});
    // Both handlers capture this form, so it has to exist for as long as an extraction can report
    // progress.
    UnZipper->OnArchiveItemProgress = [this](zip::TAbObject& sender, zip::TAbArchiveItem& item,
                                             std::uint8_t progress, bool& abort) {
        UnZipperArchiveItemProgress(sender, item, progress, abort);
    };
    UnZipper->OnArchiveProgress = [this](zip::TAbObject& sender, std::uint8_t progress,
                                         bool& abort) {
        UnZipperArchiveProgress(sender, progress, abort);
    };
}

// Each manifest value is optional in effect: without a title or version the captions and AppTitle
// keep what they had, and without a plug-in the VST box is not shown.
void TfrmMain::ApplyManifest(const TManifest& manifest) {
    if (manifest.title) {
        const std::string& title = *manifest.title;
        lblTitle->SetCaption(title);
        chbLaunch->SetCaption("Launch " + title + " after install");
        chbPortable->SetCaption("Install " + title + " as portable");
        AppTitle = title;
    }
    if (manifest.version) {
        // WriteUninstallEntry reads this caption back as the version, so a manifest version of
        // "1.2" arrives there as "v1.2 ", with the prefix and the trailing space.
        lblVersion->SetCaption("v" + *manifest.version + " ");
    }
    Win32Exe = manifest.win32_exe;
    Win64Exe = manifest.win64_exe;
    for (const std::string& page : manifest.web_pages) {
        WebPages->Add(page);
    }
    if (manifest.vst_plugin) {
        // The visibility of this box doubles as the record that the payload offers plug-in links;
        // FinishInstallation and RunSilent both test it.
        chbVST->SetVisible(true);
        lblVST->SetVisible(!support::IsAdmin());
    }
}

void TfrmMain::FillFolderList() {
    const std::vector<std::string> suggestions =
        FolderSuggestions(FolderOf(Application().ExeName()), FolderName(AppTitle));
    // Items go in by their index in the suggestions, up to but not including
    // kProgramFilesSuggestion. chbPortableChange selects by the same constants, so inserting or
    // reordering items here would make it pick a different folder.
    for (int i = 0; i < kProgramFilesSuggestion; ++i) {
        cmbFolder->AddItem(suggestions[static_cast<std::size_t>(i)]);
    }
    cmbFolder->SetText(suggestions[kPreselectedSuggestion]);
    // A folder given on the command line replaces the preselected text but is not added to the
    // list.
    if (Switches.folder) {
        cmbFolder->SetText(*Switches.folder);
    }
    cmbFolderChange(*this);
    // Added after the preselection, so the portable choice stays at its index.
    cmbFolder->AddItem(suggestions[kProgramFilesSuggestion]);
}

void TfrmMain::ShowRequiredSpace() {
    // The qualifier is needed: inside the class the plain name finds the member that receives the
    // result, not the free function that computes it.
    RequiredSpace = app::RequiredSpace(*UnZipper);
    lblSpace->SetCaption("At least " + UpperCase(support::SizeToText(1, RequiredSpace)) +
                         " of free disk space is required.");
}

std::string TfrmMain::PayloadMissingText() const {
    const std::string setup_dat =
        support::AddPath(FolderOf(Application().ExeName()), kPayloadFileName);
    // The wording depends only on a separate "Setup.dat" beside the program: if that file exists
    // it is called corrupted, otherwise it is reported as not found.
    const char* what = rtl::FileExists(setup_dat) ? " is corrupted!" : " not found!";
    return std::string("File \"") + kPayloadFileName + "\"" + what +
           "\rYou might need to download the Setup file again.";
}

void TfrmMain::FormShow(TComponent&) {
    // FormCreate only records whether the manifest was loaded; the message and the end of the
    // program wait until here, when there is a window to show them.
    if (InfoLoaded) {
        return;
    }
    Ask(TQuestion::qPayloadMissing, PayloadMissingText(), mtError, {mbOK});
    Application().Terminate();
}

// --- installation -----------------------------------------------------------------------

void TfrmMain::lblInstallClick(TComponent&) {
    // No payload was found at creation, so there is nothing to extract.
    if (UnZipper == nullptr) {
        return;
    }
    const std::string folder = DestinationFolder(cmbFolder->Text(), FolderName(AppTitle));
    // The corrected folder is written back so that the person sees where the files go, and so that
    // the restart as administrator below passes on the same path.
    if (folder != cmbFolder->Text()) {
        cmbFolder->SetText(folder);
    }
    Log.Line("destination: " + folder);
    // Receives the folder levels that CreateDestination had to make. They join the Journal once
    // the run starts, so that a later removal knows about them.
    std::vector<std::string> created;
    switch (CreateDestination(folder, created)) {
        case TDestinationCheck::dcAccepted:
            break;
        case TDestinationCheck::dcInaccessible:
            ExitCode = kExitDestination;
            if (!support::IsAdmin()) {
                // The elevated copy gets the folder as one quoted argument, so a path with spaces
                // stays whole. This instance ends only when the answer was yes and RunAsAdmin
                // returned true; otherwise the window stays open for another choice. An
                // administrator has nothing to gain from a restart and falls through to the
                // invalid-folder message.
                if (Ask(TQuestion::qRestartAsAdmin,
                        "The destination folder is not accessible.\rYou may need to run the "
                        "\"Setup.exe\" as Administrator.\r\rDo you want to do it now?",
                        mtWarning, {mbYes, mbCancel}) == mrYes &&
                    support::RunAsAdmin(
                        Handle(), Application().ExeName(), "\"" + cmbFolder->Text() + "\"",
                        support::TShowMode::smNormal, support::TWaitMode::wmNoWait)) {
                    Application().Terminate();
                }
                return;
            }
            [[fallthrough]];
        case TDestinationCheck::dcInvalid:
            ExitCode = kExitDestination;
            Ask(TQuestion::qInvalidFolder, "The destination folder you selected is invalid!",
                mtError, {mbOK});
            return;
    }
    // The progress handlers pump messages, so a second click can enter this method while the first
    // is still extracting; it stops here. The flag is not cleared afterwards, so a failed run
    // cannot be repeated in the same window.
    if (InstallStarted) {
        return;
    }
    InstallStarted = true;
    InstallDone = false;
    for (const std::string& level : created) {
        Journal.created_folders.push_back(level);
    }

    lblInstall->SetCaption("Installing . . .");
    lblInstall->Font().SetStyle({});
    // Only the look changes here. The label stays enabled, and the InstallStarted test above is
    // what holds off a second run.
    for (TControl* control :
         {static_cast<TControl*>(lblInstall), static_cast<TControl*>(shpInstall1),
          static_cast<TControl*>(shpInstall2)}) {
        control->SetCursor(crDefault);
    }
    // These inputs must not change under a running installation: chbPortable is read for the
    // extraction and again in FinishInstallation. Disabling cmbFolder also makes cmbFolderChange
    // hide the clean-install box.
    for (TControl* control :
         {static_cast<TControl*>(lblFolder), static_cast<TControl*>(cmbFolder),
          static_cast<TControl*>(btnFolder), static_cast<TControl*>(chbPortable)}) {
        control->SetEnabled(false);
    }
    lblProgress->SetVisible(true);
    prbProgress->SetVisible(true);

    // Clean install: never of a root or a well-known folder (the check above refuses them as
    // destinations; this keeps any other way there from emptying one).
    if (chbClean->Visible() && chbClean->Checked() && !IsRefusedDestination(folder)) {
        rtl::DeleteDirectoryContents(folder);
    }

    // Stored before the extraction, because closing the window can lead to
    // RemoveUnfinishedInstallation, which takes the folder from this member.
    InstallFolder = folder;
    TExtractionReport report;
    Extracting = true;
    try {
        // The extraction asks the first callback whether to stop, records its work in Journal and
        // reports items through the second callback, where an empty failure text means success.
        report = ExtractPayload(
            *UnZipper, folder, chbPortable->Checked(), [this] { return QuitRequested; }, Journal,
            [this](const std::string& item, const std::string& failure) {
                Log.Line(failure.empty() ? "installed: " + item
                                         : "failed: " + item + ": " + failure);
            });
    } catch (...) {
        // The run ends in its installing state; the error is reported, and closing offers the
        // removal.
        Extracting = false;
        // RunSilent catches the exception and turns it into kExitFailed.
        throw;
    }
    Extracting = false;
    // Tested before QuitRequested: FormCloseQuery sets that flag before FormClose can set
    // RemovalPending, so with the tests swapped the method would return without the removal the
    // person agreed to.
    if (RemovalPending) {
        RemoveUnfinishedInstallation();  // agreed while the extraction ran; its files are closed
        return;
    }
    if (QuitRequested || report.aborted) {
        return;  // the person asked to quit: nothing more to say
    }
    if (!report.failed_items.empty()) {
        // The run stays in its installing state, so that closing offers the removal.
        ExitCode = kExitFailed;
        Ask(TQuestion::qFailedItems, FailedItemsMessage(report.failed_items), mtError, {mbOK});
        return;
    }
    FinishInstallation(folder, report.installed_bytes);
}

// Runs only after an extraction without failed items. InstallDone is set before the extra steps,
// so a close request from then on neither asks for confirmation nor offers to remove the folder,
// even if a later step fails.
void TfrmMain::FinishInstallation(const std::string& folder, std::uint64_t installed_bytes) {
    lblInstall->SetCaption("Successfully Installed");
    lblProgress->SetCaption("Complete");
    chbShortCut->SetEnabled(false);
    chbLaunch->SetEnabled(false);
    imgOk->SetVisible(true);
    InstallDone = true;

    const std::string program = ProgramFile(folder, Win32Exe, Win64Exe);
    const std::string name = FolderName(AppTitle);
    // Stays empty when no shortcut was wanted or none could be made; the uninstall script receives
    // it in that form.
    std::string shortcut;
    if (chbShortCut->Checked() && !program.empty()) {
        shortcut = support::CreateDesktopShortcut(program, name, support::IsAdmin());
        Log.Line(shortcut.empty() ? std::string("no shortcut could be made")
                                  : "shortcut: " + shortcut);
    }
    // A tick on the hidden box has no effect, which is how a silent run with /VST passes over a
    // payload without a plug-in.
    if (chbVST->Visible() && chbVST->Checked()) {
        const std::string command = PluginLinksCommand(name, folder, ProgramFilesFolder());
        if (command.empty()) {
            Ask(TQuestion::qLinksRefused,
                "The links in the VST plug-in folders were not made: the name or the "
                "folder holds a character (\" % ! or a control character) that the "
                "command line cannot carry.",
                mtWarning, {mbOK});
        } else {
            Log.Line(MakePluginLinks(Handle(), command) ? "plug-in links: started"
                                                        : "plug-in links: not started");
        }
    }
    // The window closes even when there is no program to start. FormCloseQuery lets it pass
    // without a question because InstallDone is set, and the web pages and the uninstall entry
    // below are still handled first.
    if (chbLaunch->Checked()) {
        if (!program.empty()) {
            support::RunProcess(program, "", support::TShowMode::smNormal,
                                support::TWaitMode::wmNoWait);
        }
        Close();  // takes effect once this handler has returned
    }
    if (!support::IsPersianUser() && !Switches.silent) {
        for (std::size_t i = 0; i < WebPages->Count(); ++i) {
            try {
                // The entries come from the manifest as plain text; one that IsWebAddress rejects
                // is skipped silently and not handed to OpenURL.
                if (IsWebAddress((*WebPages)[i])) {
                    OpenURL((*WebPages)[i]);
                }
            } catch (...) {
                // A page that cannot be opened is skipped; the next one follows.
            }
        }
    }
    // A portable installation gets neither script nor registry entry. RunSilent repeats this
    // condition when it judges the result, so the two must change together.
    if (!chbPortable->Checked()) {
        try {
            UninstallEntryWritten = WriteUninstallEntry(folder, shortcut, installed_bytes);
        } catch (const std::exception& error) {
            // The installation is done; the window does not report a missing uninstall entry
            // (a silent installation's exit code does).
            Log.Line(std::string("the uninstall entry could not be written: ") + error.what());
        }
    }
}

// Writes the uninstall script first and the registry values second, both under one key made from a
// fresh GUID. False means that no GUID or no registry key could be had; in the second case the
// script is already in the folder. A failure can also leave as an exception, which the caller
// logs.
bool TfrmMain::WriteUninstallEntry(const std::string& folder, const std::string& shortcut,
                                   std::uint64_t installed_bytes) {
    const std::string guid = support::CreateGuidText();
    if (guid.empty()) {
        Log.Line("no GUID for the uninstall entry");
        return false;
    }
    const std::string key = kUninstallKeyPrefix + guid;
    // An administrator's entry goes to the machine-wide root; without those rights only the user's
    // own root can be relied on to be writable. The script gets the same root and key, so that it
    // can address this entry.
    const support::TRootKey root =
        support::IsAdmin() ? support::TRootKey::rkLocalMachine : support::TRootKey::rkCurrentUser;
    std::vector<TCatalogEntry> catalog;
    // The script's list comes from the archive's catalog and not from Journal, so it covers the
    // whole payload whatever this run created or replaced.
    for (int i = 0; i < UnZipper->Count(); ++i) {
        const zip::TAbZipItem& item = UnZipper->Items(i);
        catalog.push_back({item.FileName(), item.IsDirectory(), item.NativeFileAttributes()});
    }
    // Saved before the registry is touched: if saving throws, no entry is left that points to a
    // script which was not written.
    SaveUninstallScript(
        folder, UninstallScriptBytes(UninstallScriptLines(catalog, folder, shortcut, root, key)));
    Log.Line("uninstall script: " + support::AddPath(folder, kUninstallScriptName));

    // Both tests are needed. A file of that name in the folder may stem from something else, and
    // an entry in the payload may not have reached the disk.
    const bool has_uninstaller = UnZipper->FindItem(kUninstallerName) >= 0 &&
                                 rtl::FileExists(support::AddPath(folder, kUninstallerName));
    TUninstallFacts facts;
    facts.display_name = lblTitle->Caption();
    facts.display_icon = ProgramFile(folder, Win32Exe, Win64Exe);
    facts.version = lblVersion->Caption();
    facts.install_date = InstallDateText();
    facts.folder = folder;
    // The ordinary command prefers the uninstaller that came with the payload; the quiet one uses
    // the script in either case.
    facts.uninstall_string = UninstallCommand(
        folder, has_uninstaller ? TUninstaller::unPayloadUninstaller : TUninstaller::unScript);
    facts.quiet_uninstall_string = UninstallCommand(folder, TUninstaller::unScript);
    facts.installed_bytes = installed_bytes;
    const char* root_name =
        root == support::TRootKey::rkLocalMachine ? "HKEY_LOCAL_MACHINE" : "HKEY_CURRENT_USER";
    if (!WriteUninstallValues(root, key, UninstallRegistryValues(facts))) {
        Log.Line(std::string("the registry key cannot be created: ") + root_name + key);
        return false;
    }
    Log.Line(std::string("registry: ") + root_name + key);
    return true;
}

// Limits how often the progress handlers repaint and pump messages. With the last pump at tick
// 5000, a running report is refused until tick 5000 + kProgressPumpMs. A stored 0 means no pump
// yet, and a finished stage passes at once. True also stamps the time, so call it only when the
// pump follows. Both handlers share the stamp, so a pump by one delays the other.
bool TfrmMain::ProgressPumpDue(TProgressStage stage) {
    const std::uint64_t now = rtl::GetTickCount64Ms();
    if (stage != TProgressStage::psFinished && LastProgressPumpMs != 0 &&
        now - LastProgressPumpMs < kProgressPumpMs) {
        return false;
    }
    LastProgressPumpMs = now;
    return true;
}

void TfrmMain::UnZipperArchiveItemProgress(zip::TAbObject&, zip::TAbArchiveItem& item, std::uint8_t,
                                           bool& abort) {
    if (ProgressPumpDue(TProgressStage::psRunning)) {
        // Files that pass between two pumps are not named on screen.
        lblProgress->SetCaption("Extracting " + item.FileName() + " . . .");
        Application().ProcessMessages();
    }
    // Read after ProcessMessages, because a close request handled there sets QuitRequested; this
    // way the same report already stops the extraction. It is assigned on reports without a pump
    // as well.
    abort = QuitRequested;
}

void TfrmMain::UnZipperArchiveProgress(zip::TAbObject&, std::uint8_t progress, bool& abort) {
    prbProgress->SetPosition(progress);  // changes at most 101 times
    // Position 100 counts as finished and skips the time limit, so the full bar is shown even if
    // the last pump was a moment ago.
    if (ProgressPumpDue(progress == 100 ? TProgressStage::psFinished : TProgressStage::psRunning)) {
        Application().ProcessMessages();
    }
    abort = QuitRequested;
}

// --- options and closing ----------------------------------------------------------------

void TfrmMain::cmbFolderChange(TComponent&) {
    // There is something to clean only in a folder that exists, and the offer ends once the
    // installation has disabled the folder box.
    chbClean->SetVisible(cmbFolder->Enabled() && rtl::DirectoryExists(cmbFolder->Text()));
}

void TfrmMain::chbCleanChange(TComponent&) {
    if (chbClean->Checked() &&
        Ask(TQuestion::qCleanInstall,
            "Your files and settings in the destination folder will be removed.\r\nAre you sure?",
            mtWarning, {mbYes, mbNo}) == mrNo) {
        // If this raises the change event again, the box is found unticked and no second question
        // follows. In a silent run Ask answers yes and the tick stays.
        chbClean->SetChecked(false);
    }
}

// Switching the mode replaces the folder text and resets the shortcut box, including a choice made
// by hand before. RunSilent therefore sets the portable box first and the others after it.
void TfrmMain::chbPortableChange(TComponent&) {
    const bool portable = chbPortable->Checked();
    const int item = portable ? kPortableSuggestion : kPreselectedSuggestion;
    // The list is empty when the payload could not be read, and then there is no item to select.
    if (static_cast<std::size_t>(item) < cmbFolder->Items().size()) {
        cmbFolder->SetItemIndex(item);
    }
    chbShortCut->SetChecked(!portable);
    cmbFolderChange(*this);
}

void TfrmMain::btnFolderClick(TComponent&) {
    std::string parent;
    if (SelectDirectory("Select Parent Folder", "", parent)) {
        // The dialog picks the parent, so choosing "D:\Apps" for an application folder named
        // "Demo" gives "D:\Apps\Demo". Cancelling leaves the text as it was.
        cmbFolder->SetText(support::AddPath(parent, FolderName(AppTitle)));
        cmbFolderChange(*this);
    }
}

// QuitRequested is both the answer to this question and the stop signal for the extraction, whose
// progress handlers copy it into abort. Once it is set, further close requests pass without
// asking.
void TfrmMain::FormCloseQuery(TComponent&, bool& can_close) {
    if (InstallDone) {
        QuitRequested = true;
    } else if (!QuitRequested &&
               Ask(TQuestion::qQuit,
                   "Setup is not complete. If you exit now, the program will not be "
                   "installed.\r\rYou may run Setup again at another time to complete the "
                   "installation.\r\rExit Setup?",
                   mtConfirmation, {mbYes, mbNo}) == mrYes) {
        QuitRequested = true;
    }
    can_close = QuitRequested;
}

void TfrmMain::FormClose(TComponent&, TCloseAction& close_action) {
    close_action = caFree;
    // Asked once: a close request during the removal (whose waits pump messages) asks no more.
    if (!InstallStarted || InstallDone || RemovalAnswered) {
        return;
    }
    // Set before the question, since the dialog handles messages while it is open and another
    // close request could otherwise ask a second time.
    RemovalAnswered = true;
    if (Ask(TQuestion::qRemoval,
            "Setup is incomplete,\rDo you want to remove the destination folder?", mtWarning,
            {mbYes, mbNo}) != mrYes) {
        return;
    }
    if (Extracting) {
        // The extraction holds its current file open: it stops at its next progress report,
        // deletes its partial file and unwinds, and the removal runs then (lblInstallClick).
        RemovalPending = true;
        return;
    }
    // No extraction is running, for example after items have failed, so the removal can start at
    // once.
    RemoveUnfinishedInstallation();
}

void TfrmMain::RemoveUnfinishedInstallation() {
    RemovalPending = false;
    Log.Line("removing the unfinished installation in " + InstallFolder);
    try {
        // An earlier installation's uninstall script removes that installation (the person
        // agreed to remove the folder); one this run wrote is not an earlier one.
        const std::string script = support::AddPath(InstallFolder, kUninstallScriptName);
        // Looks for the script's full path in one of the journal's lists. Both lists are checked
        // below, because this run may have created the script or replaced an older one.
        const auto written = [&script](const std::vector<std::string>& files) {
            return std::find(files.begin(), files.end(), script) != files.end();
        };
        if (!IsRefusedDestination(InstallFolder) && rtl::FileExists(script) &&
            !written(Journal.created_files) && !written(Journal.replaced_files)) {
            // The earlier script runs before RemoveInstallation, which may take the script away,
            // and the delay gives it time to work while the window still handles messages.
            RunUninstallScript(Handle(), script);
            support::Delay(support::TPumpMode::pmPumpMessages, 3);
        }
        RemoveInstallation(InstallFolder, Journal);
    } catch (...) {
        // Whatever cannot be removed stays; the program is ending.
    }
}

// --- questions and the silent installation ----------------------------------------------

TModalResult TfrmMain::Ask(TQuestion question, const std::string& text, TMsgDlgType type,
                           TMsgDlgButtons buttons) {
    // Logged before the silent test, so the log shows each question whether a person or the switch
    // below answers it.
    Log.Line("message: " + text);
    if (!Switches.silent) {
        return MessageDlg(text, type, buttons);
    }
    // In a silent run no dialog opens and each question has a fixed answer. The switch has no
    // default, so a compiler with that warning enabled points out a new question without one.
    switch (question) {
        case TQuestion::qRestartAsAdmin:
            return mrCancel;            // nobody could answer the elevation prompt
        case TQuestion::qCleanInstall:  // asked only for /CLEAN
        case TQuestion::qQuit:          // the process was asked to end
        case TQuestion::qRemoval:       // nothing unfinished is left behind
            return mrYes;
        case TQuestion::qPayloadMissing:
        case TQuestion::qInvalidFolder:
        case TQuestion::qFailedItems:
        case TQuestion::qLinksRefused:
            break;
    }
    return mrOk;
}

// Drives the same controls and the same lblInstallClick as the window does, then derives the exit
// code from the flags that the run leaves behind.
int TfrmMain::RunSilent() {
    if (!InfoLoaded) {
        Ask(TQuestion::qPayloadMissing, PayloadMissingText(), mtError, {mbOK});
        ExitCode = kExitCannotStart;
    } else {
        if (Switches.portable) {
            chbPortable->SetChecked(true);  // the portable folder and no shortcut
        }
        // Set again although FillFolderList has done so, because ticking the portable box has put
        // the portable suggestion in its place.
        if (Switches.folder) {
            cmbFolder->SetText(*Switches.folder);
        }
        // Decides whether the clean-install box is visible. lblInstallClick wants it visible and
        // ticked, so /CLEAN does nothing for a folder that does not exist yet.
        cmbFolderChange(*this);
        chbShortCut->SetChecked(!Switches.no_shortcut && !Switches.portable);
        chbLaunch->SetChecked(Switches.launch);
        chbVST->SetChecked(Switches.vst);
        if (Switches.vst && !chbVST->Visible()) {
            Log.Line("/VST: the application offers no plug-in links");
        }
        chbClean->SetChecked(Switches.clean);
        // Assumed at first; lblInstallClick overwrites it where the destination is refused or
        // items fail.
        ExitCode = kExitInstalled;
        try {
            lblInstallClick(*this);
        } catch (const std::exception& error) {
            Log.Line(std::string("the installation failed: ") + error.what());
            ExitCode = kExitFailed;
        }
        // An interruption outranks other codes. After that, a code still at kExitInstalled is
        // checked against the facts: if no GUID could be made for a non-portable installation,
        // InstallDone is true but UninstallEntryWritten is false, and the result becomes
        // kExitFailed. A code such as kExitDestination is kept.
        if (QuitRequested && !InstallDone) {
            ExitCode = kExitInterrupted;
        } else if (ExitCode == kExitInstalled &&
                   (!InstallDone || (!chbPortable->Checked() && !UninstallEntryWritten))) {
            ExitCode = kExitFailed;
        }
    }
    Log.Line("end: exit code " + std::to_string(ExitCode));
    return ExitCode;
}

}  // namespace app
