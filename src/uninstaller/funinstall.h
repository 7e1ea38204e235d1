// The uninstaller's one window, TfrmUninstall, in the installer's look (a white borderless
// window with an orange frame, the title in bold, the orange and silver shape buttons):
// "Remove <Title> <version>?" with the folder, Remove and Cancel, and while it runs the current
// step and a progress bar; at the end a message says that everything is gone or lists what
// stayed and why. Without a person (/S) the window is made but never shown and the removal
// runs at once. The removal itself is uninstaller/removal.h; the form is its host.
#pragma once

#include <string>
#include <vector>

#include "app/install_log.h"
#include "rtl/callback.h"
#include "ui/forms.h"
#include "uninstaller/install_record.h"
#include "uninstaller/removal.h"

namespace uninstaller {

// Names the programs that hold a file open (may answer none).
using TProgramsHolding = rtl::TCallback<std::vector<std::string>(const std::string& file)>;

class TfrmUninstall : public ui::TForm, private IRemovalHost {
  public:
    explicit TfrmUninstall(ui::TApplication& application);

    // --- controls, in stacking order
    ui::TShape* Shape1 = nullptr;
    ui::TShape* shpRemove = nullptr;
    ui::TShape* shpCancel = nullptr;
    ui::TLabel* lblRemove = nullptr;
    ui::TLabel* lblCancel = nullptr;
    ui::TLabel* lblTitle = nullptr;
    ui::TLabel* lblFolder = nullptr;
    ui::TLabel* lblProgress = nullptr;
    ui::TProgressBar* prbProgress = nullptr;

    // --- state
    bool Removing = false;
    bool Finished = false;
    bool StopRequested = false;  // Cancel or a close request while the removal runs
    // /CLOSEAPPLICATIONS: without a person, the programs that hold files of the installation
    // are asked to close (once) instead of ending with kExitFilesInUse.
    bool CloseApplications = false;
    // The exit code: kExitInterrupted until a removal has run (Cancel before it is a stop).
    int ExitCode = kExitInterrupted;
    TRemovalResult Result;

    // What the window removes, where it logs, who names the programs that hold a file, and
    // whether nobody is there (/S). Set once, before the window is shown or RunSilent runs.
    void Prepare(const TInstallRecord& record, app::TInstallLog& log,
                 TProgramsHolding programs_holding, bool silent);

    // The removal without a person: no box, no control read. Returns the exit code.
    int RunSilent();

    // --- handlers
    void lblRemoveClick(ui::TComponent& sender);
    void lblCancelClick(ui::TComponent& sender);
    void shpRemoveMouseUp(ui::TComponent& sender, ui::TMouseButton button, ui::TShiftState shift,
                          int x, int y);
    void shpCancelMouseUp(ui::TComponent& sender, ui::TMouseButton button, ui::TShiftState shift,
                          int x, int y);
    void FormCloseQuery(ui::TComponent& sender, bool& can_close);

    // The message that ends a removal: everything gone, or what stayed and why (the first
    // kMostListed entries; the log has all). Lines are separated by one carriage return.
    static std::string ResultText(const TInstallRecord& record, const TRemovalResult& result);
    static constexpr std::size_t kMostListed = 12;

  private:
    void LoadFormDescription();
    void RunRemoval();
    // Before anything is removed: the files of the installation that are in use. The window
    // asks Retry or Cancel until none is; without a person, /CLOSEAPPLICATIONS asks their
    // programs to close once, else (or when they stay) ExitCode becomes kExitFilesInUse. False
    // when the removal must not begin (nothing was removed).
    bool FilesFree();
    // IRemovalHost
    void Progress(std::size_t done, std::size_t total) override;
    bool QuitRequested() override { return StopRequested; }
    std::vector<std::string> ProgramsHolding(const std::string& file) override;

    TInstallRecord record_;
    app::TInstallLog* log_ = nullptr;
    TProgramsHolding programs_holding_;
    bool silent_ = false;
};

}  // namespace uninstaller
