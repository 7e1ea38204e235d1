// The installer's one window, TfrmMain: its controls (laid out by the form description in
// fmain_form.cc), its state, and its handlers named control plus event. Like the form it was
// designed as, it overrides nothing of TForm: all behaviour is in handlers wired by the form
// description. The controls and the state are public members, as a form's published fields.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "app/app_identity.h"
#include "app/install_log.h"
#include "app/install_run.h"
#include "app/installation.h"
#include "app/manifest.h"
#include "app/switches.h"
#include "rtl/strings.h"
#include "ui/forms.h"

namespace zip {
class TAbArchiveItem;
class TAbObject;
class TAbUnZipper;
}  // namespace zip

namespace app {

class TfrmMain : public ui::TForm {
  public:
    // Builds the window from its form description; the handlers run later (OnCreate when the
    // application has inserted and realised the window).
    explicit TfrmMain(ui::TApplication& application);

    // --- controls, in stacking order of the form description
    ui::TShape* Shape1 = nullptr;
    ui::TShape* shpInstall2 = nullptr;
    ui::TProgressBar* prbProgress = nullptr;
    ui::TLabel* lblProgress = nullptr;
    ui::TShape* shpInstall1 = nullptr;
    ui::TShape* shpClose1 = nullptr;
    ui::TShape* shpClose2 = nullptr;
    ui::TLabel* lblInstall = nullptr;
    ui::TLabel* lblClose = nullptr;
    ui::TLabel* lblTitle = nullptr;
    ui::TLabel* lblVersion = nullptr;
    ui::TButton* btnFolder = nullptr;
    ui::TCheckBox* chbShortCut = nullptr;
    ui::TCheckBox* chbLaunch = nullptr;
    ui::TLabel* lblFolder = nullptr;
    ui::TLabel* lblSite = nullptr;
    ui::TLabel* lblSpace = nullptr;
    ui::TImage* imgOk = nullptr;
    ui::TComboBox* cmbFolder = nullptr;
    ui::TCheckBox* chbPortable = nullptr;
    ui::TCheckBox* chbVST = nullptr;
    ui::TLabel* lblVST = nullptr;
    ui::TCheckBox* chbClean = nullptr;
    ui::TImage* Image1 = nullptr;

    // --- state (all zero, false or empty when the window object is made)
    // The open payload archive, owned by the application object; null without a payload.
    zip::TAbUnZipper* UnZipper = nullptr;
    bool InfoLoaded = false;
    // A payload was there ("Setup.dat", or an archive behind the marker of the program), so
    // one without a usable manifest is damaged rather than missing.
    bool PayloadFound = false;
    bool InstallStarted = false;  // never cleared
    bool InstallDone = false;
    bool QuitRequested = false;  // never cleared; the Abort answer of the progress handlers
    std::uint64_t LastProgressPumpMs = 0;  // rtl::GetTickCount64Ms of the handlers' last pump
    bool Dragging = false;
    std::int32_t DragX = 0;  // pointer at the press, client coordinates of the pressed control
    std::int32_t DragY = 0;
    std::string AppTitle;
    std::string SetupFile;
    std::string Win32Exe;
    std::string Win64Exe;
    std::string AppId;           // the manifest's AppId; empty without one
    std::string VersionCaption;  // "v" + the manifest's version + " "; empty without one
    // The earlier installation of AppId that the window offers to update (found: its folder is
    // the preselected destination, the version line and the Install caption say so).
    TInstalledEntry Installed;
    bool SetupFileIsTemp = false;
    std::unique_ptr<rtl::TStringList> WebPages;  // owned by the window
    std::int64_t RequiredSpace = 0;
    // The installation run (made by the first Install with a payload; null before) and the
    // hosts through which it asks and tells: the window's, or the unattended mode's.
    std::unique_ptr<IInstallRunHost> RunHost;
    std::unique_ptr<TInstallRun> Installation;
    // The removal question was answered (it is asked once).
    bool RemovalAnswered = false;
    // The command line (read when the window is created), the log of /LOG=, and the outcome
    // of a silent installation (kExit...).
    TSwitches Switches;
    TInstallLog Log;
    int ExitCode = kExitInstalled;

    // Frees the run before the hosts it talks to.
    ~TfrmMain() override;

    // The installation without a person (/S): the window is made but never shown, the run
    // gets its options from the switches (no control is read or set) and a host that gives
    // every question the answer that is safe without a person; a close request (the process
    // asked to end) quits and removes the unfinished installation. Returns the exit code.
    int RunSilent();

    // --- window handlers
    void FormCreate(ui::TComponent& sender);
    void FormShow(ui::TComponent& sender);
    void FormCloseQuery(ui::TComponent& sender, bool& can_close);
    void FormClose(ui::TComponent& sender, ui::TCloseAction& close_action);
    void FormDestroy(ui::TComponent& sender);

    // --- dragging (the window, Shape1, lblTitle, lblVersion, Image1)
    void FormMouseDown(ui::TComponent& sender, ui::TMouseButton button, ui::TShiftState shift,
                       int x, int y);
    void FormMouseMove(ui::TComponent& sender, ui::TShiftState shift, int x, int y);
    void FormMouseUp(ui::TComponent& sender, ui::TMouseButton button, ui::TShiftState shift, int x,
                     int y);

    // --- hover styles
    void lblInstallMouseEnter(ui::TComponent& sender);
    void lblInstallMouseLeave(ui::TComponent& sender);
    void lblCloseMouseEnter(ui::TComponent& sender);
    void lblCloseMouseLeave(ui::TComponent& sender);
    void lblSiteMouseEnter(ui::TComponent& sender);
    void lblSiteMouseLeave(ui::TComponent& sender);

    // --- shape buttons, captions and links
    void shpInstall1MouseUp(ui::TComponent& sender, ui::TMouseButton button, ui::TShiftState shift,
                            int x, int y);
    void shpClose1MouseUp(ui::TComponent& sender, ui::TMouseButton button, ui::TShiftState shift,
                          int x, int y);
    void lblInstallClick(ui::TComponent& sender);
    void lblCloseClick(ui::TComponent& sender);
    void lblSiteClick(ui::TComponent& sender);

    // --- the installation's progress (the unzipper's OnArchiveItemProgress and
    // OnArchiveProgress); both answer Abort with QuitRequested. The item's name is shown and
    // messages are pumped at most every kProgressPumpMs (and at 100 %): thousands of small
    // items a second would otherwise spend more time drawing than extracting, while a click
    // on Close still gets its answer within that time.
    void UnZipperArchiveItemProgress(zip::TAbObject& sender, zip::TAbArchiveItem& item,
                                     std::uint8_t progress, bool& abort);
    void UnZipperArchiveProgress(zip::TAbObject& sender, std::uint8_t progress, bool& abort);
    static constexpr std::uint64_t kProgressPumpMs = 40;
    // Whether the handlers draw and pump now: always for psFinished, else when kProgressPumpMs
    // have passed since the last time; notes the time if so.
    enum class TProgressStage { psRunning, psFinished };
    bool ProgressPumpDue(TProgressStage stage);

    // --- options
    void cmbFolderChange(ui::TComponent& sender);
    void chbCleanChange(ui::TComponent& sender);
    void chbPortableChange(ui::TComponent& sender);
    void btnFolderClick(ui::TComponent& sender);

  private:
    // The window's questions and messages.
    enum class TQuestion {
        qPayloadMissing,  // FormShow
        qRestartAsAdmin,  // the folder is not accessible
        qInvalidFolder,
        qFailedItems,
        qLinksRefused,
        qNothingToClean,
        qCleanInstall,
        qQuit,
        qRemoval,
        qFileInUse,  // a file to be replaced is in use (Retry or Cancel)
    };
    // Shows the message box; in silent mode answers without one (the restart offer Cancel,
    // messages OK, every other question Yes). Either way the text goes to the log.
    ui::TModalResult Ask(TQuestion question, const std::string& text, ui::TMsgDlgType type,
                         ui::TMsgDlgButtons buttons);

    void LoadFormDescription();
    // FormShow's message for a missing or damaged payload.
    std::string PayloadMissingText() const;
    // The steps of window creation that need the payload (see fmain_install.cc).
    void OpenPayload(std::int64_t appended_at);
    void ApplyManifest(const TManifest& manifest);
    void FillFolderList();
    // With an earlier installation of AppId: the version line names it and the Install
    // caption becomes "Update", "Reinstall" or "Downgrade".
    void ShowInstalledVersion();
    // A window started with switches (the elevated restart passes the chosen options): the
    // check boxes as they name them.
    void ApplySwitchesToControls();
    // The run's scope and desktop from the switches.
    void ApplyScope(TInstallOptions& options);
    // The switches that repeat the window's choices, for the elevated restart.
    std::vector<std::string> ChosenSwitches() const;
    void ShowRequiredSpace();
    // What the run installs: the manifest's values as the window holds them.
    TApplicationFacts ApplicationFacts() const;
    // The run, made on first use with `host`.
    TInstallRun& Run(std::unique_ptr<IInstallRunHost> host);
    friend class TWindowRunHost;
    friend class TSilentRunHost;
    // The colour adjustments of window creation.
    void ApplyAdministratorColors();
    void ApplyDarkThemeColors();
};

}  // namespace app
