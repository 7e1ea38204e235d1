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
    Switches = ParseSwitches(Application().Arguments());
    if (!Switches.log_file.empty()) {
        Log = TInstallLog(Switches.log_file);
    }
    ApplyAdministratorColors();

    // "Setup.dat" beside the program first; else the archive appended to the program, opened
    // in place. A program that cannot be read ends creation here: the error is reported.
    SetupFile = support::AddPath(FolderOf(Application().ExeName()), kPayloadFileName);
    SetupFileIsTemp = false;
    std::int64_t appended_at = -1;
    if (!rtl::FileExists(SetupFile)) {
        appended_at = FindPayloadIn(Application().ExeName());
        if (appended_at >= 0) {
            SetupFile = Application().ExeName();
        }
    }

    PayloadFound = rtl::FileExists(SetupFile);
    if (PayloadFound) {
        if (appended_at >= 0) {
            Log.Line(
                {"payload: ", SetupFile, " (appended at byte ", std::to_string(appended_at), ")"});
        } else {
            Log.Line({"payload: ", SetupFile});
        }
        try {
            OpenPayload(appended_at);
            if (const std::optional<TManifest> manifest = ReadManifest(*UnZipper)) {
                ApplyManifest(*manifest);
                InfoLoaded = true;
            }
            FillFolderList();
            if (!Switches.silent) {
                ApplySwitchesToControls();
            }
            ShowRequiredSpace();
        } catch (const std::exception& error) {
            // A payload that cannot be read: FormShow says so once the window is shown.
            Log.Line({"the payload cannot be read: ", error.what()});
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

void TfrmMain::ApplyManifest(const TManifest& manifest) {
    if (manifest.title) {
        const std::string& title = *manifest.title;
        lblTitle->SetCaption(title);
        chbLaunch->SetCaption(support::Concat({"Launch ", title, " after install"}));
        chbPortable->SetCaption(support::Concat({"Install ", title, " as portable"}));
        AppTitle = title;
    }
    if (manifest.version) {
        VersionCaption = support::Concat({"v", *manifest.version, " "});
        lblVersion->SetCaption(VersionCaption);
    }
    AppId = manifest.app_id;
    Win32Exe = manifest.win32_exe;
    Win64Exe = manifest.win64_exe;
    for (const std::string& page : manifest.web_pages) {
        WebPages->Add(page);
    }
    if (manifest.vst_plugin) {
        chbVST->SetVisible(true);
        lblVST->SetVisible(!support::IsAdmin());
    }
}

void TfrmMain::FillFolderList() {
    const std::vector<std::string> suggestions =
        FolderSuggestions(FolderOf(Application().ExeName()), FolderName(AppTitle));
    for (int i = 0; i < kProgramFilesSuggestion; ++i) {
        cmbFolder->AddItem(suggestions[static_cast<std::size_t>(i)]);
    }
    // For everybody: under Program Files; for the current user (and by default): the user's
    // Programs folder.
    cmbFolder->SetText(suggestions[static_cast<std::size_t>(
        Switches.all_users ? kProgramFilesSuggestion : kPreselectedSuggestion)]);
    Installed = FindInstalledEntry(AppId);
    if (Installed.found) {
        // The earlier installation's folder comes first, for the window and for /S alike.
        Log.Line({"installed: ", Installed.version, "in ", Installed.folder});
        cmbFolder->SetText(Installed.folder);
        ShowInstalledVersion();
    }
    if (Switches.folder) {
        cmbFolder->SetText(*Switches.folder);
    }
    cmbFolderChange(*this);
    // Added after the preselection, so the portable choice stays at its index.
    cmbFolder->AddItem(suggestions[kProgramFilesSuggestion]);
}

void TfrmMain::ShowInstalledVersion() {
    const std::string offered = VersionCaption.empty() ? lblVersion->Caption() : VersionCaption;
    std::string installed = Installed.version;
    while (!installed.empty() && installed.back() == ' ') {
        installed.pop_back();
    }
    if (installed.empty()) {
        installed = "a version";
    }
    const char* caption = "Update";
    std::string note = installed + " installed";
    switch (CompareVersions(Installed.version, offered)) {
        case TVersionOrder::voNewer:
            break;
        case TVersionOrder::voSame:
            caption = "Reinstall";
            note += ", reinstall";
            break;
        case TVersionOrder::voOlder:
            caption = "Downgrade";
            note += ", downgrade";
            break;
    }
    lblVersion->SetCaption(support::Concat({offered, "\xC2\xB7 ", note}));
    lblInstall->SetCaption(caption);
    Log.Line({caption, ": ", offered, "over ", installed});
}

void TfrmMain::ApplySwitchesToControls() {
    if (Switches.portable) {
        chbPortable->SetChecked(true);  // selects the portable suggestion...
        if (Switches.folder) {
            cmbFolder->SetText(*Switches.folder);  // ...unless a folder was named
            cmbFolderChange(*this);
        }
    }
    if (Switches.no_shortcut) {
        chbShortCut->SetChecked(false);
    }
    if (Switches.launch) {
        chbLaunch->SetChecked(true);
    }
    if (Switches.vst && chbVST->Visible()) {
        chbVST->SetChecked(true);
    }
    if (Switches.clean && chbClean->Visible()) {
        chbClean->SetChecked(true);  // asks its question again
    }
}

std::vector<std::string> TfrmMain::ChosenSwitches() const {
    std::vector<std::string> chosen;
    const auto add = [&chosen](bool on, const char* name) {
        if (on) {
            chosen.emplace_back(name);
        }
    };
    add(chbPortable->Checked(), "/PORTABLE");
    add(!chbShortCut->Checked(), "/NOSHORTCUT");
    add(chbLaunch->Checked(), "/LAUNCH");
    add(chbVST->Visible() && chbVST->Checked(), "/VST");
    add(chbClean->Visible() && chbClean->Checked(), "/CLEAN");
    add(Switches.all_users, "/ALLUSERS");
    add(Switches.current_user, "/CURRENTUSER");
    add(Switches.close_applications, "/CLOSEAPPLICATIONS");
    if (!Switches.log_file.empty()) {
        chosen.push_back("/LOG=" + Switches.log_file);
    }
    return chosen;
}

void TfrmMain::ApplyScope(TInstallOptions& options) {
    options.scope = Switches.all_users      ? TInstallScope::isAllUsers
                    : Switches.current_user ? TInstallScope::isCurrentUser
                                            : TInstallScope::isAutomatic;
    // The desktop named by the restart must be a folder that exists; else the run's own.
    const std::string& desktop = Switches.user_desktop;
    if (desktop.empty()) {
        return;
    }
    const bool absolute =
        (desktop.size() >= 3 && desktop[1] == ':' && (desktop[2] == '\\' || desktop[2] == '/')) ||
        desktop.front() == '\\' || desktop.front() == '/';
    if (absolute && rtl::DirectoryExists(desktop)) {
        options.user_desktop = desktop;
        Log.Line({"desktop of the shortcut: ", desktop});
    } else {
        Log.Line({"/USERDESKTOP: not a folder, the own desktop is used: ", desktop});
    }
}

void TfrmMain::ShowRequiredSpace() {
    RequiredSpace = app::RequiredSpace(*UnZipper);
    lblSpace->SetCaption(
        support::Concat({"At least ", UpperCase(support::SizeToText(1, RequiredSpace)),
                         " of free disk space is required."}));
}

std::string TfrmMain::PayloadMissingText() const {
    const std::string setup_dat =
        support::AddPath(FolderOf(Application().ExeName()), kPayloadFileName);
    // Damaged also when the payload was appended: a marker was found, the archive behind it
    // or its manifest cannot be read.
    const char* what =
        PayloadFound || rtl::FileExists(setup_dat) ? " is corrupted!" : " not found!";
    return support::Concat({"File \"", kPayloadFileName, "\"", what,
                            "\rYou might need to download the Setup file again."});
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

// The run's host in the window: message boxes, the controls of the installing and success
// states, the check boxes read after the extraction, and the window's progress handlers.
class TWindowRunHost final : public IInstallRunHost {
  public:
    explicit TWindowRunHost(TfrmMain& form) : form_(form) {}

    bool Tell(TMessage message, const std::string& text) override {
        using Q = TfrmMain::TQuestion;
        switch (message) {
            case TMessage::rmRestartAsAdmin:
                return form_.Ask(Q::qRestartAsAdmin, text, mtWarning, {mbYes, mbCancel}) == mrYes;
            case TMessage::rmInvalidFolder:
                form_.Ask(Q::qInvalidFolder, text, mtError, {mbOK});
                break;
            case TMessage::rmFailedItems:
                form_.Ask(Q::qFailedItems, text, mtError, {mbOK});
                break;
            case TMessage::rmLinksRefused:
                form_.Ask(Q::qLinksRefused, text, mtWarning, {mbOK});
                break;
            case TMessage::rmNothingToClean:
                form_.Ask(Q::qNothingToClean, text, mtInformation, {mbOK});
                break;
        }
        return true;
    }
    TInUseAnswer FileInUse(const std::string& text) override {
        return form_.Ask(TfrmMain::TQuestion::qFileInUse, text, mtWarning, {mbRetry, mbCancel}) ==
                       mrRetry
                   ? TInUseAnswer::iaRetry
                   : TInUseAnswer::iaCancel;
    }
    void Cancelled() override {
        // A cancelled run: everything is undone, so neither the quit question nor the
        // removal offer has anything to ask.
        form_.QuitRequested = true;
        form_.Close();
    }
    void FolderChanged(const std::string& folder) override { form_.cmbFolder->SetText(folder); }
    bool RestartElevated(const std::string& folder) override {
        // The chosen options along, and this person's desktop for the shortcut.
        const std::string parameters = ElevatedRestartParameters(
            form_.ChosenSwitches(), folder, support::OsServices().DesktopFolder());
        form_.Log.Line({"restart as administrator: ", parameters});
        if (!support::RunAsAdmin(form_.Handle(), form_.Application().ExeName(), parameters,
                                 support::TShowMode::smNormal, support::TWaitMode::wmNoWait)) {
            return false;
        }
        form_.Application().Terminate();
        return true;
    }
    void Installing() override {
        form_.InstallStarted = true;
        form_.InstallDone = false;
        form_.lblInstall->SetCaption("Installing . . .");
        form_.lblInstall->Font().SetStyle({});
        for (TControl* control :
             {static_cast<TControl*>(form_.lblInstall), static_cast<TControl*>(form_.shpInstall1),
              static_cast<TControl*>(form_.shpInstall2)}) {
            control->SetCursor(crDefault);
        }
        for (TControl* control :
             {static_cast<TControl*>(form_.lblFolder), static_cast<TControl*>(form_.cmbFolder),
              static_cast<TControl*>(form_.btnFolder), static_cast<TControl*>(form_.chbPortable)}) {
            control->SetEnabled(false);
        }
        form_.lblProgress->SetVisible(true);
        form_.prbProgress->SetVisible(true);
    }
    void Installed() override {
        form_.lblInstall->SetCaption("Successfully Installed");
        form_.lblProgress->SetCaption("Complete");
        form_.chbShortCut->SetEnabled(false);
        form_.chbLaunch->SetEnabled(false);
        form_.imgOk->SetVisible(true);
        form_.InstallDone = true;
    }
    TFinishOptions FinishOptions() override {
        return {form_.chbShortCut->Checked(), form_.chbLaunch->Checked(),
                form_.chbVST->Visible() && form_.chbVST->Checked()};
    }
    void Launched() override { form_.Close(); }  // takes effect once the handler has returned
    void OpenWebPage(const std::string& address) override { form_.OpenURL(address); }
    bool QuitRequested() override { return form_.QuitRequested; }
    support::TWindowHandle OwnerWindow() override { return form_.Handle(); }

  private:
    TfrmMain& form_;
};

TInstallRun& TfrmMain::Run(std::unique_ptr<IInstallRunHost> host) {
    if (!Installation) {
        RunHost = std::move(host);
        Installation = std::make_unique<TInstallRun>(*UnZipper, *RunHost, Log);
    }
    return *Installation;
}

TApplicationFacts TfrmMain::ApplicationFacts() const {
    TApplicationFacts facts;
    facts.title = AppTitle;
    // Shown in the list of installed programs: no override may make it read otherwise.
    facts.display_name = ReplaceInvisibleFormatting(lblTitle->Caption());
    facts.version_caption = VersionCaption.empty() ? lblVersion->Caption() : VersionCaption;
    facts.app_id = AppId;
    facts.win32_exe = Win32Exe;
    facts.win64_exe = Win64Exe;
    for (std::size_t i = 0; WebPages && i < WebPages->Count(); ++i) {
        facts.web_pages.push_back((*WebPages)[i]);
    }
    facts.offers_plugin_links = chbVST->Visible();
    return facts;
}

TfrmMain::~TfrmMain() {
    Installation.reset();  // it refers to its host
    RunHost.reset();
}

void TfrmMain::lblInstallClick(TComponent&) {
    if (UnZipper == nullptr) {
        return;
    }
    TInstallOptions options;
    options.folder_text = cmbFolder->Text();
    options.portable = chbPortable->Checked();
    options.clean = chbClean->Visible() && chbClean->Checked();
    ApplyScope(options);
    Run(std::make_unique<TWindowRunHost>(*this)).Install(ApplicationFacts(), options);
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
        lblProgress->SetCaption(support::Concat({"Extracting ", item.FileName(), " . . ."}));
        Application().ProcessMessages();
    }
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
    if (!Installation || !Installation->Started() || Installation->Done() || RemovalAnswered) {
        return;
    }
    RemovalAnswered = true;
    if (Ask(TQuestion::qRemoval,
            "Setup is incomplete,\rDo you want to remove the destination folder?", mtWarning,
            {mbYes, mbNo}) != mrYes) {
        Installation->KeepUnfinished();
        return;
    }
    Installation->RequestRemoval();
}

// --- questions and the silent installation ----------------------------------------------

TModalResult TfrmMain::Ask(TQuestion question, const std::string& text, TMsgDlgType type,
                           TMsgDlgButtons buttons) {
    Log.Line({"message: ", text});
    if (!Switches.silent) {
        return MessageDlg(text, type, buttons);
    }
    switch (question) {
        case TQuestion::qRestartAsAdmin:
        case TQuestion::qFileInUse:
            return mrCancel;            // nobody could answer the elevation prompt
        case TQuestion::qCleanInstall:  // asked only for /CLEAN
        case TQuestion::qQuit:          // the process was asked to end
        case TQuestion::qRemoval:       // nothing unfinished is left behind
            return mrYes;
        case TQuestion::qPayloadMissing:
        case TQuestion::qInvalidFolder:
        case TQuestion::qFailedItems:
        case TQuestion::qLinksRefused:
        case TQuestion::qNothingToClean:
            break;
    }
    return mrOk;
}

// The run's host without a person (/S): no box, no control; the safe answer to every question
// and everything in the log. A destination that needs administrator rights restarts the
// program elevated with the same switches (the system's prompt is the consent) and waits for
// it; files in use are closed with /CLOSEAPPLICATIONS, else the run gives up. The hidden
// window's progress handlers keep pumping messages, so a request to end the process (the
// window's close) is seen.
class TSilentRunHost final : public IInstallRunHost {
  public:
    TSilentRunHost(TfrmMain& form, TFinishOptions finish) : form_(form), finish_(finish) {}

    bool Tell(TMessage, const std::string& text) override {
        form_.Log.Line({"message: ", text});
        return true;  // the restart offer too: the system's elevation prompt asks the person
    }
    TInUseAnswer FileInUse(const std::string& text) override {
        form_.Log.Line({"message: ", text});
        return form_.Switches.close_applications ? TInUseAnswer::iaCloseThem
                                                 : TInUseAnswer::iaCancel;
    }
    void Cancelled() override {}
    void FolderChanged(const std::string&) override {}
    bool RestartElevated(const std::string& folder) override {
        const std::string parameters = ElevatedRestartParameters(
            form_.Application().Arguments(), folder,
            form_.Switches.user_desktop.empty() ? support::OsServices().DesktopFolder()
                                                : form_.Switches.user_desktop);
        form_.Log.Line({"restart as administrator: ", parameters});
        elevated_exit_code_ =
            support::RunAsAdminAndWait(form_.Handle(), form_.Application().ExeName(), parameters,
                                       support::TShowMode::smNormal);
        if (elevated_exit_code_ < 0) {
            form_.Log.Line("the elevation was refused or failed");
            return false;
        }
        form_.Log.Line(
            {"the elevated run ended with exit code ", std::to_string(elevated_exit_code_)});
        return true;
    }
    int ElevatedExitCode() const { return elevated_exit_code_; }
    void Installing() override {
        form_.InstallStarted = true;
        form_.InstallDone = false;
    }
    void Installed() override { form_.InstallDone = true; }
    TFinishOptions FinishOptions() override { return finish_; }
    void Launched() override {}
    void OpenWebPage(const std::string&) override {}
    bool QuitRequested() override { return form_.QuitRequested; }
    support::TWindowHandle OwnerWindow() override { return form_.Handle(); }

  private:
    TfrmMain& form_;
    TFinishOptions finish_;
    int elevated_exit_code_ = -1;
};

int TfrmMain::RunSilent() {
    if (!InfoLoaded) {
        Ask(TQuestion::qPayloadMissing, PayloadMissingText(), mtError, {mbOK});
        ExitCode = kExitCannotStart;
        Log.Line({"end: exit code ", std::to_string(ExitCode)});
        return ExitCode;
    }
    TInstallOptions options;
    if (Switches.folder) {
        options.folder_text = *Switches.folder;
    } else if (Installed.found && !Switches.portable) {
        options.folder_text = Installed.folder;  // an update goes where the earlier one is
    } else {
        // The window's preselection: the portable choice for /PORTABLE, Program Files for
        // /ALLUSERS.
        const std::vector<std::string> suggestions =
            FolderSuggestions(FolderOf(Application().ExeName()), FolderName(AppTitle));
        options.folder_text =
            suggestions[static_cast<std::size_t>(Switches.portable    ? kPortableSuggestion
                                                 : Switches.all_users ? kProgramFilesSuggestion
                                                                      : kPreselectedSuggestion)];
    }
    ApplyScope(options);
    options.portable = Switches.portable;
    // Clean install is offered for an existing folder only, as in the window.
    options.clean = Switches.clean && rtl::DirectoryExists(options.folder_text);
    options.open_web_pages = false;
    options.undo_when_incomplete = true;
    TFinishOptions finish;
    finish.shortcut = !Switches.no_shortcut && !Switches.portable;
    finish.launch = Switches.launch;
    const TApplicationFacts application = ApplicationFacts();
    finish.plugin_links = Switches.vst && application.offers_plugin_links;
    if (Switches.vst && !application.offers_plugin_links) {
        Log.Line("/VST: the application offers no plug-in links");
    }

    auto silent_host = std::make_unique<TSilentRunHost>(*this, finish);
    const TSilentRunHost& host = *silent_host;
    TInstallRun& run = Run(std::move(silent_host));
    TRunResult result = TRunResult::rrItemsFailed;
    try {
        result = run.Install(application, options);
    } catch (const std::exception& error) {
        Log.Line({"the installation failed: ", error.what()});
    }
    if (result == TRunResult::rrItemsFailed) {
        // Nothing may be left that nothing can remove: no script or entry names these files.
        Log.Line("the installation failed: removing what it made");
        run.RequestRemoval();
    }
    switch (result) {
        case TRunResult::rrRefused:
            ExitCode = kExitDestination;
            break;
        case TRunResult::rrRestarting:
            ExitCode = host.ElevatedExitCode();  // the elevated run's
            break;
        case TRunResult::rrFilesInUse:
            ExitCode = kExitFilesInUse;
            break;
        case TRunResult::rrInstalled:
            ExitCode =
                options.portable || run.UninstallEntryWritten() ? kExitInstalled : kExitFailed;
            break;
        case TRunResult::rrAlreadyStarted:
        case TRunResult::rrItemsFailed:
        case TRunResult::rrIncomplete:
            ExitCode = kExitFailed;
            break;
        case TRunResult::rrInterrupted:
        case TRunResult::rrRemoved:
            ExitCode = kExitInterrupted;
            break;
    }
    if (QuitRequested && !run.Done()) {
        ExitCode = kExitInterrupted;
    }
    Log.Line({"end: exit code ", std::to_string(ExitCode)});
    return ExitCode;
}

}  // namespace app
