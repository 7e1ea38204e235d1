// The installation run (see install_run.h). Steps that cannot harm the installation when they
// fail (shortcut, links, launch, pages, the uninstall entry) guard their own errors and log
// them; the extraction's errors pass through to the caller, which reports them.
#include "app/install_run.h"

#include <algorithm>
#include <exception>

#include "app/build_settings.h"
#include "app/destination.h"
#include "app/uninstall.h"
#include "rtl/files.h"
#include "support/shell.h"
#include "support/text.h"
#include "zip/unzipper.h"

namespace app {

namespace {

// Clears a flag when the scope ends, also when an error leaves it.
class TFlagScope {
  public:
    explicit TFlagScope(bool& flag) : flag_(flag) { flag_ = true; }
    ~TFlagScope() { flag_ = false; }
    TFlagScope(const TFlagScope&) = delete;
    TFlagScope& operator=(const TFlagScope&) = delete;

  private:
    bool& flag_;
};

}  // namespace

TInstallRun::TInstallRun(zip::TAbUnZipper& unzipper, IInstallRunHost& host, TInstallLog& log)
    : unzipper_(unzipper), host_(host), log_(log) {}

TRunResult TInstallRun::Install(const TApplicationFacts& application,
                                const TInstallOptions& options) {
    using TMessage = IInstallRunHost::TMessage;
    const std::string folder =
        DestinationFolder(options.folder_text, FolderName(application.title));
    if (folder != options.folder_text) {
        host_.FolderChanged(folder);
    }
    log_.Line("destination: " + folder);
    std::vector<std::string> created;
    switch (CreateDestination(folder, created)) {
        case TDestinationCheck::dcAccepted:
            break;
        case TDestinationCheck::dcInaccessible:
            if (!support::IsAdmin()) {
                if (host_.Tell(TMessage::rmRestartAsAdmin,
                               "The destination folder is not accessible.\rYou may need to run "
                               "the \"Setup.exe\" as Administrator.\r\rDo you want to do it "
                               "now?") &&
                    host_.RestartElevated(folder)) {
                    return TRunResult::rrRestarting;
                }
                return TRunResult::rrRefused;
            }
            [[fallthrough]];
        case TDestinationCheck::dcInvalid:
            host_.Tell(TMessage::rmInvalidFolder,
                       "The destination folder you selected is invalid!");
            return TRunResult::rrRefused;
    }
    if (started_) {
        return TRunResult::rrAlreadyStarted;
    }
    started_ = true;
    done_ = false;
    facts_ = application;
    folder_ = folder;
    for (const std::string& level : created) {
        journal_.created_folders.push_back(level);
    }
    host_.Installing();

    // Clean install: never of a root or a well-known folder (CreateDestination refuses them
    // as destinations; this keeps any other way there from emptying one).
    if (options.clean && !IsRefusedDestination(folder)) {
        log_.Line("clean install: emptying " + folder);
        rtl::DeleteDirectoryContents(folder);
    }
    return Extract(options);
}

TRunResult TInstallRun::Extract(const TInstallOptions& options) {
    TExtractionReport report;
    {
        // An error leaves the run unfinished (closing offers the removal) and reaches the
        // caller, which reports it.
        const TFlagScope extracting(extracting_);
        report = ExtractPayload(
            unzipper_, folder_, options.portable, [this] { return host_.QuitRequested(); },
            journal_,
            [this](const std::string& item, const std::string& failure) {
                log_.Line(failure.empty() ? "installed: " + item
                                          : "failed: " + item + ": " + failure);
            });
    }
    if (removal_pending_) {
        RemoveUnfinished();  // agreed while the extraction ran; its files are closed now
        return TRunResult::rrRemoved;
    }
    if (host_.QuitRequested() || report.aborted) {
        return TRunResult::rrInterrupted;  // the person asked to quit: nothing more to say
    }
    if (!report.failed_items.empty()) {
        // The run stays unfinished, so that closing offers the removal.
        host_.Tell(IInstallRunHost::TMessage::rmFailedItems,
                   FailedItemsMessage(report.failed_items));
        return TRunResult::rrItemsFailed;
    }
    Finish(options, report.installed_bytes);
    return TRunResult::rrInstalled;
}

void TInstallRun::Finish(const TInstallOptions& options, std::uint64_t installed_bytes) {
    done_ = true;
    host_.Installed();
    const TFinishOptions finish = host_.FinishOptions();

    const std::string program = ProgramFile(folder_, facts_.win32_exe, facts_.win64_exe);
    const std::string name = FolderName(facts_.title);
    std::string shortcut;
    if (finish.shortcut && !program.empty()) {
        shortcut = support::CreateDesktopShortcut(program, name, support::IsAdmin());
        log_.Line(shortcut.empty() ? std::string("no shortcut could be made")
                                   : "shortcut: " + shortcut);
    }
    if (finish.plugin_links) {
        const std::string command = PluginLinksCommand(name, folder_, ProgramFilesFolder());
        if (command.empty()) {
            host_.Tell(IInstallRunHost::TMessage::rmLinksRefused,
                       "The links in the VST plug-in folders were not made: the name or the "
                       "folder holds a character (\" % ! or a control character) that the "
                       "command line cannot carry.");
        } else {
            log_.Line(MakePluginLinks(host_.OwnerWindow(), command) ? "plug-in links: started"
                                                                    : "plug-in links: not started");
        }
    }
    if (finish.launch) {
        if (!program.empty()) {
            support::RunProcess(program, "", support::TShowMode::smNormal,
                                support::TWaitMode::wmNoWait);
        }
        host_.Launched();
    }
    if (!support::IsPersianUser() && options.open_web_pages) {
        for (const std::string& page : facts_.web_pages) {
            try {
                if (IsWebAddress(page)) {
                    host_.OpenWebPage(page);
                }
            } catch (...) {
                // A page that cannot be opened is skipped; the next one follows.
            }
        }
    }
    if (!options.portable) {
        try {
            uninstall_entry_written_ = WriteUninstallEntry(shortcut, installed_bytes);
        } catch (const std::exception& error) {
            // The installation is done; the window does not report a missing uninstall entry
            // (a silent installation's exit code does).
            log_.Line(std::string("the uninstall entry could not be written: ") + error.what());
        }
    }
}

bool TInstallRun::WriteUninstallEntry(const std::string& shortcut, std::uint64_t installed_bytes) {
    const std::string guid = support::CreateGuidText();
    if (guid.empty()) {
        log_.Line("no GUID for the uninstall entry");
        return false;
    }
    const std::string key = kUninstallKeyPrefix + guid;
    const support::TRootKey root =
        support::IsAdmin() ? support::TRootKey::rkLocalMachine : support::TRootKey::rkCurrentUser;
    std::vector<TCatalogEntry> catalog;
    for (int i = 0; i < unzipper_.Count(); ++i) {
        const zip::TAbZipItem& item = unzipper_.Items(i);
        catalog.push_back({item.FileName(), item.IsDirectory(), item.NativeFileAttributes()});
    }
    SaveUninstallScript(
        folder_, UninstallScriptBytes(UninstallScriptLines(catalog, folder_, shortcut, root, key)));
    log_.Line("uninstall script: " + support::AddPath(folder_, kUninstallScriptName));

    const bool has_uninstaller = unzipper_.FindItem(kUninstallerName) >= 0 &&
                                 rtl::FileExists(support::AddPath(folder_, kUninstallerName));
    TUninstallFacts facts;
    facts.display_name = facts_.display_name;
    facts.display_icon = ProgramFile(folder_, facts_.win32_exe, facts_.win64_exe);
    facts.version = facts_.version_caption;
    facts.install_date = InstallDateText();
    facts.folder = folder_;
    facts.uninstall_string = UninstallCommand(
        folder_, has_uninstaller ? TUninstaller::unPayloadUninstaller : TUninstaller::unScript);
    facts.quiet_uninstall_string = UninstallCommand(folder_, TUninstaller::unScript);
    facts.installed_bytes = installed_bytes;
    const char* root_name =
        root == support::TRootKey::rkLocalMachine ? "HKEY_LOCAL_MACHINE" : "HKEY_CURRENT_USER";
    if (!WriteUninstallValues(root, key, UninstallRegistryValues(facts))) {
        log_.Line(std::string("the registry key cannot be created: ") + root_name + key);
        return false;
    }
    log_.Line(std::string("registry: ") + root_name + key);
    return true;
}

void TInstallRun::RequestRemoval() {
    if (!started_ || done_) {
        return;
    }
    if (extracting_) {
        // The extraction holds its current file open: it stops at its next progress report,
        // deletes its partial file and unwinds, and the removal runs then (Extract).
        removal_pending_ = true;
        return;
    }
    RemoveUnfinished();
}

void TInstallRun::RemoveUnfinished() {
    removal_pending_ = false;
    log_.Line("removing the unfinished installation in " + folder_);
    try {
        // An earlier installation's uninstall script removes that installation (the person
        // agreed to remove the folder); one this run wrote is not an earlier one.
        const std::string script = support::AddPath(folder_, kUninstallScriptName);
        const auto written = [&script](const std::vector<std::string>& files) {
            return std::find(files.begin(), files.end(), script) != files.end();
        };
        if (!IsRefusedDestination(folder_) && rtl::FileExists(script) &&
            !written(journal_.created_files) && !written(journal_.replaced_files)) {
            RunUninstallScript(host_.OwnerWindow(), script);
            support::Delay(support::TPumpMode::pmPumpMessages, 3);
        }
        RemoveInstallation(folder_, journal_);
    } catch (...) {
        // Whatever cannot be removed stays; the program is ending.
    }
}

}  // namespace app
