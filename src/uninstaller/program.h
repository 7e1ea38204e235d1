// The uninstaller's program from start to end on a given widgetset (the Windows program runs
// it on the Win32 one, the tests on the headless one): the switches, the record beside the
// program, the elevated restart where the installation is machine-wide, the window or the
// removal without one (/S), and after a complete removal the program's own file and its folder.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/install_log.h"
#include "rtl/callback.h"
#include "ui/forms.h"
#include "ui/widgetset.h"
#include "uninstaller/funinstall.h"

namespace uninstaller {

// What only the platform's program does.
class IUninstallerPlatform {
  public:
    virtual ~IUninstallerPlatform() = default;
    // The programs that hold `file` open, where the system can say (the Restart Manager).
    virtual std::vector<std::string> ProgramsHolding(const std::string& file) = 0;
    // The last step of a complete removal: the running program's own file `program` and then
    // `folder` when it is empty (a running program cannot delete its own file: see
    // main_win32.cc). Logs what it does; never throws.
    virtual void RemoveProgramAndFolder(const std::string& program, const std::string& folder,
                                        app::TInstallLog& log) = 0;

  protected:
    IUninstallerPlatform() = default;
    IUninstallerPlatform(const IUninstallerPlatform&) = delete;
    IUninstallerPlatform& operator=(const IUninstallerPlatform&) = delete;
};

// Whether removing the installation of `record` from `folder` needs administrator rights that
// this process lacks: a machine-wide entry (HKEY_LOCAL_MACHINE) or a folder it cannot write.
bool NeedsElevation(const TInstallRecord& record, const std::string& folder);

// Runs the uninstaller: /? shows the switches (0); a switch not understood (1, a box unless
// /S); the record of the program's folder is loaded and checked (1 with a message when it
// cannot be used; nothing is deleted); when NeedsElevation, the program starts itself again
// through the elevation prompt with the same switches and /ELEVATED, waits, and returns that
// run's exit code (1 when the prompt was declined); else the window (or /S, the removal at
// once); after a complete removal `platform` removes the program and its folder. `configure`
// (optional) sees the application before anything runs (tests set the program's path and
// arguments there). Returns the exit code (kExit... of removal.h).
int RunUninstaller(std::unique_ptr<ui::TWidgetSet> widgetset, IUninstallerPlatform& platform,
                   rtl::TCallbackRef<void(ui::TApplication&)> configure = {});

}  // namespace uninstaller
