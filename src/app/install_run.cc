// The installation run (see install_run.h). Steps that cannot harm the installation when they
// fail (shortcut, links, launch, pages, the uninstall entry) guard their own errors and log
// them; the extraction's errors pass through to the caller, which reports them.
#include "app/install_run.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "app/app_identity.h"
#include "app/build_settings.h"
#include "app/destination.h"
#include "app/uninstall.h"
#include "app/uninstall_record.h"
#include "rtl/files.h"
#include "rtl/stream.h"
#include "rtl/strings.h"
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

// Keeps the files that items replace (moved aside, named in their outcomes) while it lives.
class TKeepReplaced {
  public:
    explicit TKeepReplaced(zip::TAbUnZipper& unzipper)
        : unzipper_(unzipper), saved_(unzipper.KeepReplacedFiles()) {
        unzipper_.SetKeepReplacedFiles(true);
    }
    ~TKeepReplaced() { unzipper_.SetKeepReplacedFiles(saved_); }
    TKeepReplaced(const TKeepReplaced&) = delete;
    TKeepReplaced& operator=(const TKeepReplaced&) = delete;

  private:
    zip::TAbUnZipper& unzipper_;
    bool saved_;
};

// The relative paths the payload writes below the folder: its files, and its folders (folder
// items and every folder a stored path passes through). Names the extraction refuses are left
// out.
struct TPayloadPaths {
    std::vector<std::string> files;
    std::vector<std::string> folders;
};
TPayloadPaths PayloadPaths(const zip::TAbUnZipper& unzipper) {
    TPayloadPaths paths;
    for (int i = 0; i < unzipper.Count(); ++i) {
        const zip::TAbZipItem& item = unzipper.Items(i);
        std::string relative;
        if (!zip::ContainedItemPath(item, relative)) {
            continue;
        }
        for (std::size_t at = relative.find('\\'); at != std::string::npos;
             at = relative.find('\\', at + 1)) {
            paths.folders.push_back(relative.substr(0, at));
        }
        (item.IsDirectory() ? paths.folders : paths.files).push_back(relative);
    }
    return paths;
}

// The question about a file in use: "<file> is in use by <programs>. Close it, then press
// Retry." (another program, when the system does not name them).
std::string InUseText(const std::string& file, const std::vector<std::string>& holders) {
    std::string programs;
    for (const std::string& program : holders) {
        if (!programs.empty()) {
            programs += ", ";
        }
        programs += program;
    }
    return support::Concat({file, " is in use by ", programs.empty() ? "another program" : programs,
                            ". Close it, then press Retry."});
}

// Whether `list` holds `relative` (ASCII case ignored, as Windows compares names).
bool Listed(const std::vector<std::string>& list, const std::string& relative) {
    return std::any_of(list.begin(), list.end(), [&relative](const std::string& own) {
        return rtl::SameTextAscii(own, relative);
    });
}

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
    log_.Line({"destination: ", folder});
    const std::string restart_question =
        "The destination folder is not accessible.\rYou may need to run the \"Setup.exe\" as "
        "Administrator.\r\rDo you want to do it now?";
    if (options.scope == TInstallScope::isAllUsers && !support::IsAdmin() && !started_) {
        // For everybody: the machine's entry needs administrator rights before anything is made.
        log_.Line("installing for all users needs administrator rights");
        if (host_.Tell(TMessage::rmRestartAsAdmin,
                       "Installing for all users needs administrator rights.\r\rDo you want to "
                       "run the \"Setup.exe\" as Administrator now?") &&
            host_.RestartElevated(folder)) {
            return TRunResult::rrRestarting;
        }
        return TRunResult::rrRefused;
    }
    std::vector<std::string> created;
    switch (CreateDestination(folder, created)) {
        case TDestinationCheck::dcAccepted:
            break;
        case TDestinationCheck::dcInaccessible:
            // Installing for the current user never asks for administrator rights.
            if (options.scope != TInstallScope::isCurrentUser && !support::IsAdmin()) {
                if (host_.Tell(TMessage::rmRestartAsAdmin, restart_question) &&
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
    folder_ = folder;
    if (!FilesFree()) {
        for (auto level = created.rbegin(); level != created.rend(); ++level) {
            rtl::RemoveDir(*level);  // only when empty
        }
        return TRunResult::rrFilesInUse;
    }
    started_ = true;
    done_ = false;
    facts_ = application;
    options_ = options;
    for (const std::string& level : created) {
        journal_.created_folders.push_back(level);
    }
    host_.Installing();

    // Clean install: never of a root or a well-known folder (CreateDestination refuses them
    // as destinations; this keeps any other way there from emptying one).
    if (options.clean && !IsRefusedDestination(folder)) {
        CleanEarlierInstallation();
    }
    return Extract(options);
}

bool TInstallRun::FilesFree() {
    bool closed = false;
    for (;;) {
        std::string first;
        for (int i = 0; i < unzipper_.Count(); ++i) {
            const zip::TAbZipItem& item = unzipper_.Items(i);
            std::string relative;
            if (item.IsDirectory() || !zip::ContainedItemPath(item, relative)) {
                continue;
            }
            const std::string file = support::Concat({folder_, "\\", relative});
            if (!rtl::FileExists(file)) {
                continue;
            }
            const support::TFileUse use = support::OsServices().FileUse(file);
            if (!use.in_use) {
                continue;
            }
            const std::string text = InUseText(file, use.programs);
            log_.Line({"in use: ", text});
            if (first.empty()) {
                first = text;
            }
            in_use_.push_back(file);
        }
        if (first.empty()) {
            in_use_.clear();
            return true;
        }
        if (closed) {
            log_.Line("the programs that hold the files did not close");
            return false;
        }
        switch (host_.FileInUse(first)) {
            case IInstallRunHost::TInUseAnswer::iaRetry:
                break;
            case IInstallRunHost::TInUseAnswer::iaCloseThem:
                closed = true;
                log_.Line(support::OsServices().CloseProgramsUsing(in_use_)
                              ? "asked the programs that hold the files to close"
                              : "the programs that hold the files cannot be closed");
                break;
            case IInstallRunHost::TInUseAnswer::iaCancel:
                log_.Line("files in use: nothing was changed");
                return false;
        }
        in_use_.clear();
    }
}

bool TInstallRun::LockedItemsInstalled(TExtractionReport& report,
                                       rtl::TCallbackRef<bool()> quit_requested,
                                       TItemEvent on_item) {
    const std::vector<TLockedItem> locked = std::move(report.locked_items);
    report.locked_items.clear();
    for (const TLockedItem& item : locked) {
        bool closed = false;
        for (;;) {
            if (host_.QuitRequested()) {
                return true;  // the quit request ends the run as any other quit does
            }
            const std::string text = InUseText(
                item.output_path, support::OsServices().FileUse(item.output_path).programs);
            log_.Line({"in use: ", text});
            if (closed) {
                log_.Line("the programs that hold the files did not close");
                return false;
            }
            switch (host_.FileInUse(text)) {
                case IInstallRunHost::TInUseAnswer::iaRetry:
                    break;
                case IInstallRunHost::TInUseAnswer::iaCloseThem:
                    closed = true;
                    log_.Line(support::OsServices().CloseProgramsUsing({item.output_path})
                                  ? "asked the programs that hold the file to close"
                                  : "the programs that hold the file cannot be closed");
                    break;
                case IInstallRunHost::TInUseAnswer::iaCancel:
                    return false;
            }
            if (host_.QuitRequested()) {
                return true;
            }
            ExtractPayloadItem(unzipper_, item.index, quit_requested, journal_, report, on_item);
            if (report.locked_items.empty()) {
                break;  // installed, or failed for another reason (then in failed_items)
            }
            report.locked_items.clear();
        }
    }
    return true;
}

void TInstallRun::LogItem(const std::string& item, const std::string& failure) {
    if (failure.empty()) {
        log_.Line({"installed: ", item});
    } else {
        log_.Line({"failed: ", item, ": ", failure});
    }
}

TRunResult TInstallRun::Extract(const TInstallOptions& options) {
    TExtractionReport report;
    bool gave_up = false;
    {
        // An error leaves the run unfinished (closing offers the removal) and reaches the
        // caller, which reports it. A file an item replaces is kept aside until the run ends.
        // The questions about files in use come while the flag is up, so that a removal agreed
        // meanwhile waits for their answers.
        const TFlagScope extracting(extracting_);
        const TKeepReplaced keep(unzipper_);
        // Named, since the extraction only refers to them.
        const auto quit_requested = [this] { return host_.QuitRequested(); };
        const auto on_item = [this](const std::string& item, const std::string& failure) {
            LogItem(item, failure);
        };
        report =
            ExtractPayload(unzipper_, folder_, options.portable, quit_requested, journal_, on_item);
        if (!report.aborted && !removal_pending_ && !host_.QuitRequested()) {
            gave_up = !LockedItemsInstalled(report, quit_requested, on_item);
        }
    }
    if (gave_up && !removal_pending_) {
        // Nothing of this run may stay: the earlier files come back, and the run is not begun.
        log_.Line("files in use: the installation is undone, nothing was changed");
        Undo();
        journal_ = {};
        earlier_folders_.clear();
        keep_pending_ = false;
        started_ = false;
        host_.Cancelled();
        return TRunResult::rrFilesInUse;
    }
    if (removal_pending_) {
        removal_pending_ = false;
        Undo();  // agreed while the extraction ran; its files are closed now
        return TRunResult::rrRemoved;
    }
    if (keep_pending_) {
        keep_pending_ = false;
        Commit();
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
    if (!options.portable && !facts_.app_id.empty()) {
        SetAsideStaleFiles();
    }
    return Finish(options, report.installed_bytes);
}

void TInstallRun::LogProgramChoice(const std::string& program) {
    const bool windows64 = support::IsWindows64();
    const std::string& used = windows64 ? facts_.win64_exe : facts_.win32_exe;
    const std::string& other = windows64 ? facts_.win32_exe : facts_.win64_exe;
    const char* used_key = windows64 ? "Win64" : "Win32";
    const char* other_key = windows64 ? "Win32" : "Win64";
    if (!program.empty()) {
        log_.Line({"program: ", program, " (the ", used_key, " value)"});
    } else if (used.empty()) {
        log_.Line({"program: none (no ", used_key, " value)"});
    } else {
        log_.Line(
            {"program: none (the ", used_key, " value leaves the folder or names none): ", used});
    }
    if (!other.empty()) {
        log_.Line({"program: the ", other_key, " value is ignored on ", (windows64 ? "64" : "32"),
                   "-bit Windows: ", other});
    }
}

TRunResult TInstallRun::Finish(const TInstallOptions& options, std::uint64_t installed_bytes) {
    done_ = true;
    host_.Installed();
    const TFinishOptions finish = host_.FinishOptions();

    const std::string program = ProgramFile(folder_, facts_.win32_exe, facts_.win64_exe);
    LogProgramChoice(program);
    const std::string name = FolderName(facts_.title);
    std::string shortcut;
    if (finish.shortcut && program.empty()) {
        log_.Line("no shortcut: no program to point at");
    }
    if (finish.shortcut && !program.empty()) {
        shortcut =
            support::CreateDesktopShortcut(program, name, support::IsAdmin(), options.user_desktop);
        if (shortcut.empty()) {
            log_.Line("no shortcut could be made");
        } else {
            log_.Line({"shortcut: ", shortcut});
        }
        shortcut_ = shortcut;
    }
    if (finish.plugin_links) {
        const std::string command = PluginLinksCommand(name, folder_, ProgramFilesFolder());
        if (command.empty()) {
            host_.Tell(IInstallRunHost::TMessage::rmLinksRefused,
                       "The links in the VST plug-in folders were not made: the name or the "
                       "folder holds a character (\" % ! or a control character) that the "
                       "command line cannot carry.");
        } else {
            const bool started = MakePluginLinks(host_.OwnerWindow(), command);
            log_.Line(started ? "plug-in links: started" : "plug-in links: not started");
            if (started) {
                plugin_links_ = uninstaller::PluginLinkPaths(name, ProgramFilesFolder());
            }
        }
    }
    if (finish.launch) {
        if (program.empty()) {
            log_.Line("launch: skipped, no program");
        } else if (!rtl::FileExists(program)) {
            log_.Line({"launch: skipped, the program is not there: ", program});
        } else {
            const bool started = support::RunProcess(program, "", support::TShowMode::smNormal,
                                                     support::TWaitMode::wmNoWait) != -1;
            log_.Line({(started ? "launch: started " : "launch: could not start "), program});
        }
        host_.Launched();
    } else {
        log_.Line("launch: not asked for");
    }
    if (facts_.web_pages.empty()) {
        log_.Line("web pages: none");
    } else if (support::IsPersianUser()) {
        log_.Line("web pages: not opened (Persian keyboard layout)");
    } else if (!options.open_web_pages) {
        log_.Line("web pages: not opened (switched off)");
    } else {
        for (const std::string& page : facts_.web_pages) {
            if (!IsWebAddress(page)) {
                log_.Line({"web page: not opened, not a web address: ", page});
                continue;
            }
            try {
                host_.OpenWebPage(page);
                log_.Line({"web page: opened ", page});
            } catch (const std::exception& error) {
                // A page that cannot be opened is skipped; the next one follows.
                log_.Line({"web page: could not be opened: ", page, ": ", error.what()});
            }
        }
    }
    if (!options.portable) {
        try {
            uninstall_entry_written_ = WriteUninstallEntry(shortcut, installed_bytes);
        } catch (const std::exception& error) {
            // The installation is done; the window does not report a missing uninstall entry
            // (a silent installation's exit code does).
            log_.Line({"the uninstall entry could not be written: ", error.what()});
        }
        if (!uninstall_entry_written_) {
            if (options.undo_when_incomplete) {
                log_.Line("the installation is incomplete: removing what it made");
                Undo();
            } else {
                Commit();
            }
            return TRunResult::rrIncomplete;
        }
    }
    Commit();
    return TRunResult::rrInstalled;
}

bool TInstallRun::PrepareOwnFile(const std::string& file) {
    if (rtl::FileExists(file)) {
        TSetAside earlier;
        if (!SetAside(file, earlier)) {
            log_.Line({"the earlier file cannot be replaced: ", file});
            return false;
        }
        journal_.set_aside.push_back(std::move(earlier));
    }
    journal_.created_files.push_back(file);
    return true;
}

bool TInstallRun::WriteUninstallEntry(const std::string& shortcut, std::uint64_t installed_bytes) {
    // With an AppId the key is the application's for good, and an update rewrites the entry
    // below the root where the earlier one is (one entry); without one a new GUID per run.
    const std::string guid = facts_.app_id.empty() ? support::CreateGuidText() : facts_.app_id;
    if (guid.empty()) {
        log_.Line("no GUID for the uninstall entry");
        return false;
    }
    const std::string key = kUninstallKeyPrefix + guid;
    support::TRootKey root = options_.scope == TInstallScope::isAllUsers
                                 ? support::TRootKey::rkLocalMachine
                             : options_.scope == TInstallScope::isCurrentUser || !support::IsAdmin()
                                 ? support::TRootKey::rkCurrentUser
                                 : support::TRootKey::rkLocalMachine;
    // Without a scope asked for, an update writes where the earlier entry is (one entry).
    if (options_.scope == TInstallScope::isAutomatic) {
        if (const TInstalledEntry earlier = FindInstalledEntry(facts_.app_id);
            earlier.found && !earlier.in_64bit_view) {
            root = earlier.root;
        }
    }
    std::vector<TCatalogEntry> catalog;
    for (int i = 0; i < unzipper_.Count(); ++i) {
        const zip::TAbZipItem& item = unzipper_.Items(i);
        catalog.push_back({item.FileName(), item.IsDirectory(), item.NativeFileAttributes()});
    }
    const std::string script = support::AddPath(folder_, kUninstallScriptName);
    if (!PrepareOwnFile(script)) {
        return false;
    }
    SaveUninstallScript(
        folder_, UninstallScriptBytes(UninstallScriptLines(catalog, folder_, shortcut, root, key)));
    log_.Line({"uninstall script: ", script});
    const bool has_uninstaller = unzipper_.FindItem(kUninstallerName) >= 0 &&
                                 rtl::FileExists(support::AddPath(folder_, kUninstallerName));
    // The record is the uninstaller's input: written when the payload's uninstall.exe was
    // installed (a payload without one is removed by the script, which does not know it).
    if (has_uninstaller) {
        const std::string record_file = support::AddPath(folder_, uninstaller::kInstallRecordName);
        if (!PrepareOwnFile(record_file)) {
            return false;
        }
        uninstaller::TInstallRecord record;
        record.title = facts_.title;
        record.display_name = facts_.display_name;
        record.version = facts_.version_caption;
        record.folder = folder_;
        record.root = root;
        record.key = key;
        record.shortcut = shortcut;
        record.plugin_links = plugin_links_;
        AddRunItems(unzipper_, record);
        SaveInstallRecord(folder_, record);
        log_.Line({"installation record: ", record_file});
    }
    const TUninstaller uninstaller =
        has_uninstaller ? TUninstaller::unPayloadUninstaller : TUninstaller::unScript;
    const std::string display_icon = ProgramFile(folder_, facts_.win32_exe, facts_.win64_exe);
    const std::string install_date = InstallDateText();
    const std::string uninstall_string = UninstallCommand(folder_, uninstaller);
    const std::string quiet_uninstall_string = QuietUninstallCommand(folder_, uninstaller);
    TUninstallFacts facts;
    facts.display_name = facts_.display_name;
    facts.display_icon = display_icon;
    facts.version = facts_.version_caption;
    facts.install_date = install_date;
    facts.folder = folder_;
    facts.uninstall_string = uninstall_string;
    facts.quiet_uninstall_string = quiet_uninstall_string;
    facts.installed_bytes = installed_bytes;
    const char* root_name =
        root == support::TRootKey::rkLocalMachine ? "HKEY_LOCAL_MACHINE" : "HKEY_CURRENT_USER";
    if (!WriteUninstallValues(root, key, UninstallRegistryValues(facts))) {
        log_.Line({"the registry key cannot be created: ", root_name, key});
        return false;
    }
    log_.Line({"registry: ", root_name, key});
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
    Undo();
}

void TInstallRun::KeepUnfinished() {
    if (!started_ || done_) {
        return;
    }
    if (extracting_) {
        keep_pending_ = true;  // the extraction is still writing: once it has stopped
        return;
    }
    Commit();
}

void TInstallRun::CleanEarlierInstallation() {
    const TEarlierInstallation earlier = ReadEarlierInstallation(folder_);
    if (!earlier.found) {
        const std::string text =
            "No earlier installation was found in the destination folder (it holds no "
            "uninstall script of this installer): nothing was removed.";
        log_.Line({"clean install: ", text});
        host_.Tell(IInstallRunHost::TMessage::rmNothingToClean, text);
        return;
    }
    for (const std::string& path : earlier.ignored) {
        log_.Line({"clean install: left alone (outside the folder or through a link): ", path});
    }
    std::size_t removed = 0;
    for (const std::string& file : earlier.files) {
        TSetAside moved;
        if (!rtl::FileExists(file)) {
            continue;  // gone already
        }
        if (SetAside(file, moved)) {
            journal_.set_aside.push_back(std::move(moved));
            ++removed;
        } else {
            log_.Line({"clean install: cannot remove ", file});
        }
    }
    TSetAside script;
    if (SetAside(support::AddPath(folder_, kUninstallScriptName), script)) {
        journal_.set_aside.push_back(std::move(script));
    }
    earlier_folders_ = earlier.folders;
    log_.Line({"clean install: ", std::to_string(removed),
               " files of the earlier installation removed from ", folder_});
}

void TInstallRun::SetAsideStaleFiles() {
    const std::string path = support::AddPath(folder_, uninstaller::kInstallRecordName);
    if (!rtl::FileExists(path) || rtl::IsLink(path) || rtl::IsLink(folder_)) {
        return;  // no earlier installation with a record here: nothing is stale
    }
    uninstaller::TInstallRecord record;
    try {
        std::string bytes;
        rtl::TFileStream file(path, rtl::fmOpenRead | rtl::fmShareDenyWrite);
        const std::int64_t size = file.Size();
        if (size < 0 || size > uninstaller::kInstallRecordMaxBytes) {
            log_.Line("update: the earlier record is too large; nothing stale is removed");
            return;
        }
        bytes.resize(static_cast<std::size_t>(size));
        file.ReadBuffer(bytes.data(), bytes.size());
        std::string why;
        if (!uninstaller::ParseInstallRecord(bytes, record, why)) {
            log_.Line(
                {"update: the earlier record is damaged (", why, "); nothing stale is removed"});
            return;
        }
    } catch (const std::exception& error) {
        log_.Line({"update: the earlier record cannot be read: ", error.what()});
        return;
    }
    // Only a record of this application in this folder says what the update may remove.
    if (record.key != UninstallKeyOfAppId(facts_.app_id) ||
        !rtl::SameTextAscii(record.folder, folder_)) {
        log_.Line(
            "update: the record in the folder is another installation's; nothing stale "
            "is removed");
        return;
    }
    const TPayloadPaths payload = PayloadPaths(unzipper_);
    const std::vector<std::string>& payload_files = payload.files;
    const std::vector<std::string>& payload_folders = payload.folders;
    std::size_t removed = 0;
    for (const uninstaller::TRecordedFile& file : record.files) {
        // The record's paths are plain (the parser refuses others): always inside the folder.
        const std::string full = support::Concat({folder_, "\\", file.relative});
        if (Listed(payload_files, file.relative) || !rtl::FileExists(full)) {
            continue;
        }
        if (PassesThroughLink(folder_, file.relative)) {
            log_.Line({"update: left alone (through a link): ", full});
            continue;
        }
        TSetAside moved;
        if (SetAside(full, moved)) {
            journal_.set_aside.push_back(std::move(moved));
            log_.Line({"update: no longer in the payload: ", full});
            ++removed;
        } else {
            log_.Line({"update: cannot remove ", full});
        }
    }
    // Innermost first, so that a folder emptied by its inner ones goes too.
    for (auto at = record.folders.rbegin(); at != record.folders.rend(); ++at) {
        if (!Listed(payload_folders, *at)) {
            earlier_folders_.push_back(support::Concat({folder_, "\\", *at}));
        }
    }
    log_.Line({"update: ", std::to_string(removed), " files of ", record.version, "removed from ",
               folder_});
}

void TInstallRun::Commit() {
    for (const TSetAside& moved : journal_.set_aside) {
        if (!DeleteOwnFile(moved.aside)) {
            log_.Line({"cannot delete ", moved.aside});
        }
    }
    journal_.set_aside.clear();
    if (earlier_folders_.empty()) {
        return;
    }
    // The payload's folders stay, empty or not; the earlier installation's others go when empty.
    const std::vector<std::string> payload_folders = PayloadPaths(unzipper_).folders;
    for (const std::string& folder : earlier_folders_) {
        const bool below = folder.size() > folder_.size() + 1 &&
                           folder.compare(0, folder_.size(), folder_) == 0 &&
                           folder[folder_.size()] == '\\';
        if (!below || !Listed(payload_folders, folder.substr(folder_.size() + 1))) {
            rtl::RemoveDir(folder);  // only when empty
        }
    }
    earlier_folders_.clear();
}

void TInstallRun::Undo() {
    log_.Line({"removing what this run made in ", folder_});
    try {
        if (!shortcut_.empty() && DeleteOwnFile(shortcut_)) {
            shortcut_.clear();
        }
        RemoveInstallation(folder_, journal_);
        for (const TSetAside& moved : journal_.set_aside) {
            if (rtl::FileExists(moved.aside)) {
                log_.Line({"cannot put back ", moved.original, " (it is ", moved.aside, ")"});
            }
        }
        journal_.set_aside.clear();
    } catch (...) {
        // Whatever cannot be removed or put back stays; the log names it where it can.
    }
}

}  // namespace app
