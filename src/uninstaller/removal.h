// The removal of an installation from its record, without a window: loading and checking the
// record, then deleting what the installation made, in this order: its files (last written
// first), its folders when empty (innermost first), the desktop shortcut, the plug-in links,
// the registry entry, uninstall.bat and the record. uninstall.exe itself and the folder F are
// the program's last steps (main_win32.cc), since a running program cannot delete its own file.
//
// The record is untrusted (the person may change F): nothing outside F is deleted but the
// shortcut and the plug-in links, and those only where the installer puts them and only as a
// shortcut file and as links; no path through a link or junction is followed; a file whose
// size or CRC-32 differs from the record is the person's and stays, as does a folder that
// still holds something.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "app/install_log.h"
#include "uninstaller/install_record.h"

namespace uninstaller {

// Exit codes of uninstall.exe.
constexpr int kExitRemoved = 0;      // everything the installation made is gone
constexpr int kExitCannotStart = 1;  // no record, a damaged or refused one, a bad switch
// Files of the installation are in use and the holders did not close (nothing was removed),
// or some of its files could not be removed (named).
constexpr int kExitFilesInUse = 3;
constexpr int kExitInterrupted = 5;  // stopped by a request to end (or Cancel)

// Reads and checks the record of `folder` ("<folder>\uninstall.dat"): false with a message
// for the person when there is none, it cannot be read, it is damaged (ParseInstallRecord),
// it names another folder than `folder` (ASCII case ignored), `folder` is a link or a
// refused destination (a root or a well-known folder: app::IsRefusedDestination). Nothing is
// deleted either way.
bool LoadInstallRecord(const std::string& folder, TInstallRecord& record, std::string& error);

// A file of the installation that another program holds, and the question about it:
// "<file> is in use by <programs>. Close it, then press Retry." (another program, when the
// system does not name them).
struct TFileInUse {
    std::string path;
    std::string text;
};

// The files `record` lists that exist in its folder (through no link) and are in use, asked of
// support::OsServices().FileUse (the Restart Manager names the programs), in the record's
// order. The uninstaller itself is left out: the running program holds it.
std::vector<TFileInUse> RecordedFilesInUse(const TInstallRecord& record);

// What the removal asks and tells while it runs.
class IRemovalHost {
  public:
    virtual ~IRemovalHost() = default;
    // `done` of `total` steps are behind (the window moves its bar and pumps messages).
    virtual void Progress(std::size_t done, std::size_t total) = 0;
    // Whether the person or the system asked to stop: checked before every step.
    virtual bool QuitRequested() = 0;
    // The programs that hold `file` open, by name, where the system can say (may be none).
    virtual std::vector<std::string> ProgramsHolding(const std::string& file) = 0;

  protected:
    IRemovalHost() = default;
    IRemovalHost(const IRemovalHost&) = delete;
    IRemovalHost& operator=(const IRemovalHost&) = delete;
};

enum class TStepOutcome {
    soRemoved,  // deleted
    soMissing,  // was not there (not a failure)
    soKept,     // the person's now (changed, or a folder that holds other things): stays
    soRefused,  // not where or what the installer makes it, or through a link: left alone
    soFailed,   // could not be deleted (in use, no rights): the removal is incomplete
    soSkipped,  // kept so that the removal can run again (after a failure or a stop)
    soLast,     // the uninstaller itself (top-level uninstall.exe): the program's last step
};

struct TRemovalStep {
    std::string path;
    TStepOutcome outcome = TStepOutcome::soRemoved;
    std::string reason;  // for every outcome but soRemoved and soMissing
};

struct TRemovalResult {
    int exit_code = kExitRemoved;
    std::vector<TRemovalStep> steps;  // in the order they ran
    // Nothing failed and nothing stopped the run: uninstall.exe and F may go.
    bool complete() const { return exit_code == kExitRemoved; }
    // The steps that left something behind, as "path: reason" lines.
    std::vector<std::string> Stayed() const;
};

// Removes what `record` names (see the file comment), each step logged to `log`. A failed
// file (or shortcut, link or registry entry) makes the exit code kExitFilesInUse and keeps the
// registry entry, uninstall.bat and the record, so the removal can run again; a stop before a
// step makes it kExitInterrupted and keeps them likewise. Never throws.
TRemovalResult RemoveRecordedInstallation(const TInstallRecord& record, IRemovalHost& host,
                                          app::TInstallLog& log);

// What `folder` holds, for a message: its entries' names sorted, separated by ", ", the first
// kMostNamed and then "and N more"; empty when it holds nothing or cannot be listed.
std::string FolderContentsText(const std::string& folder);
constexpr std::size_t kMostNamed = 10;

// Whether the file `path` still holds what the installation wrote: `size_bytes` bytes with
// CRC-32 `crc32` (read in blocks). fcUnreadable when it cannot be opened or read (a program
// holds it without sharing, or no rights): then nobody knows whose it is.
enum class TFileCheck { fcSame, fcChanged, fcUnreadable };
TFileCheck CheckFile(const std::string& path, std::uint64_t size_bytes, std::uint32_t crc32);

}  // namespace uninstaller
