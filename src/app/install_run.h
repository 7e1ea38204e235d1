// The installation run as an object of its own: plain options in, the steps in their order
// (destination, clean install, extraction with the journal, shortcut, plug-in links, launch,
// web pages, uninstall script and registry entry), and everything the run needs to ask or
// show through a small host interface that the window and the unattended mode each implement.
// The run knows no control; the window's handlers fill its options from their controls and
// the unattended mode from the switches, so the flow exists once.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/earlier_installation.h"
#include "app/install_log.h"
#include "app/installation.h"
#include "support/os_services.h"

namespace zip {
class TAbUnZipper;
}

namespace app {

// What the run installs, from the manifest and the window's labels as the manifest set them.
struct TApplicationFacts {
    std::string title;            // AppTitle: the manifest's title, empty without one
    std::string display_name;     // the title caption ("DisplayName")
    std::string version_caption;  // the version caption ("v2.4.1 ")
    std::string win32_exe;
    std::string win64_exe;
    std::vector<std::string> web_pages;
    bool offers_plugin_links = false;  // the manifest's VSTPlugin
    // The manifest's AppId (registry-form GUID): the entry's key for every version, and an
    // earlier installation of it in the folder is updated. Empty: a new key per run.
    std::string app_id;
};

// For whom the run installs: the root of the registry entry, and whether the run needs
// administrator rights.
enum class TInstallScope {
    isAutomatic,    // the machine's root for an administrator, else the user's
    isAllUsers,     // /ALLUSERS: the machine's root; administrator rights are needed
    isCurrentUser,  // /CURRENTUSER: the user's root; never elevated
};

// The options known when Install is pressed.
struct TInstallOptions {
    TInstallScope scope = TInstallScope::isAutomatic;
    // The desktop folder of the shortcut; empty for the current user's (an elevated restart
    // names the desktop of the person who started Setup).
    std::string user_desktop;
    std::string folder_text;  // the folder box's text (the title is appended when missing)
    bool portable = false;
    // Clean install asked for and offered (the window offers it only for an existing folder).
    bool clean = false;
    bool open_web_pages = true;  // the window opens them; the unattended mode never does
    // A run whose script or registry entry cannot be written removes what it made and puts
    // back what it replaced (the unattended mode: nothing may be left that nothing can
    // remove); else it stays installed without them (the window).
    bool undo_when_incomplete = false;
};

// The options that the run reads only once the extraction is done: the person may still
// change them while it runs.
struct TFinishOptions {
    bool shortcut = false;
    bool launch = false;
    bool plugin_links = false;  // asked for and offered by the manifest
};

// What the run asks and tells. The window shows message boxes and sets its controls; the
// unattended mode answers without a person and logs. Every call comes on the thread that runs
// the run. The extraction's percentages reach whoever handles the component's progress events
// (the window's handlers, which pump messages: any of the window's handlers can then run in the
// middle of the run, a second Install, the close question and the removal among them).
class IInstallRunHost {
  public:
    virtual ~IInstallRunHost() = default;
    enum class TMessage {
        rmRestartAsAdmin,  // the folder is not accessible: restart elevated? (Yes or Cancel)
        rmInvalidFolder,   // the destination was refused (OK)
        rmFailedItems,     // some items could not be installed (OK)
        rmLinksRefused,    // the plug-in links cannot be made (OK)
        rmNothingToClean,  // clean install found no earlier installation to remove (OK)
    };
    // Shows `text`; true for Yes (the questions) and for OK (the messages).
    virtual bool Tell(TMessage message, const std::string& text) = 0;
    // A file the run would replace is in use: `text` names it and its programs ("<file> is in
    // use by <program>. Close it, then press Retry."). The window asks Retry or Cancel; the
    // unattended mode answers Close (/CLOSEAPPLICATIONS, once) or Cancel. Asked before the
    // extraction, and after it for each file that a program took meanwhile.
    enum class TInUseAnswer { iaRetry, iaCloseThem, iaCancel };
    virtual TInUseAnswer FileInUse(const std::string& text) = 0;
    // The run gave up on a file in use after the extraction had begun and has undone
    // everything it did (the earlier files are back): the window closes without a question.
    virtual void Cancelled() = 0;
    // The destination folder text became `folder` (the title appended).
    virtual void FolderChanged(const std::string& folder) = 0;
    // Starts this program again with administrator rights, the destination `folder` and the
    // chosen options (the person agreed; for the unattended mode the system's prompt is the
    // consent); true when it started: this instance then ends (the unattended mode once the
    // elevated run has ended, with its exit code).
    virtual bool RestartElevated(const std::string& folder) = 0;
    // The extraction begins (the window disables its folder controls and shows its progress).
    virtual void Installing() = 0;
    // The extraction succeeded (the window shows its success state).
    virtual void Installed() = 0;
    // Read after the extraction.
    virtual TFinishOptions FinishOptions() = 0;
    // The program was launched (the window closes once the run has returned).
    virtual void Launched() = 0;
    // Opens a web page with the system's handler; may raise (the run skips that page).
    virtual void OpenWebPage(const std::string& address) = 0;
    // Whether the person (or the system, for the unattended mode) asked to quit: the
    // extraction stops at its next progress report.
    virtual bool QuitRequested() = 0;
    // The owner of elevation prompts.
    virtual support::TWindowHandle OwnerWindow() = 0;

  protected:
    IInstallRunHost() = default;
    IInstallRunHost(const IInstallRunHost&) = delete;
    IInstallRunHost& operator=(const IInstallRunHost&) = delete;
};

// How Install ended.
enum class TRunResult {
    rrRefused,  // the destination was refused or could not be created
    // Files to be replaced are in use and the person or /S gave up: before the extraction
    // (nothing was changed), or after it for a file a program took meanwhile (the run undid
    // itself: nothing is changed).
    rrFilesInUse,
    rrRestarting,      // an elevated instance takes over
    rrAlreadyStarted,  // a run had begun before: only the destination was checked again
    rrInterrupted,     // a quit request stopped the extraction
    rrRemoved,         // the removal, agreed while the extraction ran, has run
    rrItemsFailed,     // some items could not be installed: the run stays unfinished
    rrIncomplete,      // installed, but the script or the registry entry failed
    rrInstalled,       // the success state and the steps after it
};

// One installation of the open payload of `unzipper` (not owned; it must outlive the run).
// One run per window: the state below is kept until the program ends.
class TInstallRun {
  public:
    TInstallRun(zip::TAbUnZipper& unzipper, IInstallRunHost& host, TInstallLog& log);

    // Install, in this order: the folder (the title appended), its validation and creation
    // (refused: a message, or the restart offer when it cannot be created and the person is no
    // administrator, or /ALLUSERS and the person is no administrator); nothing more when a run
    // has begun before; the files it would replace that are in use (Retry, Close or Cancel:
    // Cancel ends with nothing changed and the run not begun); then clean install, the
    // extraction with the progress of the host; each file that another program took after the
    // check is asked about once the pass is over and its item extracted again (Retry, Close;
    // Cancel, or holders that do not close: the run undoes everything, host Cancelled, and ends
    // not begun with rrFilesInUse); after a complete extraction the success state,
    // shortcut, plug-in links, launch, web pages, uninstall script and registry entry (not in
    // portable mode). The component's progress events are left as they are: they report the
    // extraction to whoever set them. An error of the extraction other than the requested stop
    // passes through, the run staying unfinished; the steps after it guard their own errors.
    // `application` is taken as it is when the run begins.
    TRunResult Install(const TApplicationFacts& application, const TInstallOptions& options);

    // The removal of an unfinished run, agreed by the person: at once, or, while the
    // extraction runs (its current file is open), as soon as it has stopped. It deletes what
    // the run created (the journal), puts back what it set aside (files it replaced, an
    // earlier installation's files that clean install removed) and removes the folders it
    // created when they are empty. It never runs anything found in the folder.
    void RequestRemoval();
    // The person keeps what an unfinished run installed: the files it set aside are deleted
    // (the installed ones stay in their place; nothing is put back).
    void KeepUnfinished();

    bool Started() const { return started_; }
    bool Done() const { return done_; }
    bool Extracting() const { return extracting_; }
    // Not portable, the script and the registry entry were written.
    bool UninstallEntryWritten() const { return uninstall_entry_written_; }
    const std::string& Folder() const { return folder_; }
    // What the extraction created, recorded before it was written.
    const TInstallJournal& Journal() const { return journal_; }

  private:
    // The existing files of F that items would replace and that are in use, asked about until
    // none is or the host gives up (false).
    bool FilesFree();
    // After the extraction pass: each item whose file another program held, asked about
    // (FileInUse) and extracted again until it is installed or fails otherwise. False when the
    // host gave up (Cancel, or the holders did not close). `quit_requested` and `on_item` are
    // the extraction's, as Extract made them.
    bool LockedItemsInstalled(TExtractionReport& report, rtl::TCallbackRef<bool()> quit_requested,
                              TItemEvent on_item);
    // Logs what an item did ("installed: ...", "failed: ...: reason").
    void LogItem(const std::string& item, const std::string& failure);
    TRunResult Extract(const TInstallOptions& options);
    TRunResult Finish(const TInstallOptions& options, std::uint64_t installed_bytes);
    // Logs which manifest value chose the program (`program`, empty for none) and the one
    // this Windows ignores.
    void LogProgramChoice(const std::string& program);
    bool WriteUninstallEntry(const std::string& shortcut, std::uint64_t installed_bytes);
    // Before the run writes a file of its own (the script, the record): an earlier one is set
    // aside, and the new one is in the journal, so that Undo puts the earlier one back. False
    // when the earlier one cannot be moved.
    bool PrepareOwnFile(const std::string& file);
    // Clean install: sets aside what the earlier installation's script names in the folder.
    void CleanEarlierInstallation();
    // An update (an AppId, and the folder holds its installation record): after a complete
    // extraction, sets aside the files the earlier record lists that this payload no longer
    // has (inside the folder, through no link), so that Commit deletes them and Undo puts them
    // back; the record's folders that this payload has not are removed at Commit when empty.
    void SetAsideStaleFiles();
    // The run succeeded: what was set aside and the earlier installation's folders that are
    // now empty (and not the payload's) go.
    void Commit();
    // Deletes what the run made and puts back what it set aside.
    void Undo();

    zip::TAbUnZipper& unzipper_;
    TApplicationFacts facts_;
    IInstallRunHost& host_;
    TInstallLog& log_;
    std::string folder_;
    TInstallOptions options_;
    std::vector<std::string> in_use_;  // the files found in use by the last check
    // What the run created and what it set aside (journal_.set_aside: put back by Undo,
    // deleted by Commit).
    TInstallJournal journal_;
    // The folders of an earlier installation that clean install found (innermost first).
    std::vector<std::string> earlier_folders_;
    std::string shortcut_;                   // the shortcut this run made
    std::vector<std::string> plugin_links_;  // the links its command makes, once started
    bool started_ = false;
    bool done_ = false;
    bool extracting_ = false;
    bool removal_pending_ = false;
    bool keep_pending_ = false;
    bool uninstall_entry_written_ = false;
};

}  // namespace app
