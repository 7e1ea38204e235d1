// The installation run without its window: the extraction of the payload into the
// destination with a journal of what it creates and the items that failed, and the steps
// after it (program file, plug-in links, web pages, the failure message). The window's
// handlers and the unattended mode call these; none of them knows a control.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/earlier_installation.h"
#include "rtl/callback.h"
#include "support/os_services.h"

namespace zip {
class TAbUnZipper;
struct TAbItemOutcome;
}  // namespace zip

namespace app {

// What an extraction created and what failed, recorded from each item's outcome once the
// item is settled: the folders its placement made (also for an item that then failed), the
// file it wrote. A path that existed before the run is not recorded, except a file that an
// item replaced (an item that fails leaves the old file as it was and leaves no file).
struct TInstallJournal {
    std::vector<std::string> created_folders;  // outermost first
    std::vector<std::string> created_files;
    std::vector<std::string> replaced_files;  // existed before and were written again
    // Files that existed before and were moved aside under temporary names in their own
    // folders, oldest first: the old files of replaced_files when the component keeps replaced
    // files (TAbCustomUnZipper::SetKeepReplacedFiles; off unless the caller turns it on), and
    // whatever else the run set aside (SetAside).
    std::vector<TSetAside> set_aside;
};

// An item whose file could not be replaced because another program holds it (opened without
// sharing after the check for files in use, or while the extraction ran): extracting it again
// once the program let go installs it.
struct TLockedItem {
    int index = -1;           // the catalog index
    std::string output_path;  // the file that is held
};

struct TExtractionReport {
    std::vector<std::string> failed_items;  // stored names, in catalog order
    // Failed only because another program holds their file; not in failed_items.
    std::vector<TLockedItem> locked_items;
    std::uint64_t installed_bytes = 0;  // uncompressed size of the items written
    bool aborted = false;               // a quit request stopped the run
};

// Extracts every item of the open payload but the manifest, and in portable mode the
// uninstaller, below `folder` (the component's BaseDirectory) with the progress handlers
// the component has. An item that cannot be installed (a decoder or write error, a CRC
// mismatch, a stored path the extraction refuses, a file where one of its folders must go,
// a name Windows cannot hold, a folder that cannot be made) is recorded and the next item
// follows; the engine deletes its partial or corrupt file. An invalid stored date of an item whose
// content was written is not a failure. When `quit_requested` answers true the extraction stops at
// the next progress report and the report says `aborted`. Any other error of the extraction passes
// through. An item that fails leaves a file it was to replace byte for byte as it was. Appends what
// it creates to `journal`. `on_item` (optional) hears of every item written (with an empty reason)
// or failed (with the reason).
using TItemEvent = rtl::TCallbackRef<void(const std::string& item, const std::string& failure)>;
TExtractionReport ExtractPayload(zip::TAbUnZipper& unzipper, const std::string& folder,
                                 bool portable, rtl::TCallbackRef<bool()> quit_requested,
                                 TInstallJournal& journal, TItemEvent on_item = {});

// Whether an item's outcome is a failure because another program holds its file (a sharing
// or lock violation when the file was replaced).
bool HeldByAnotherProgram(const zip::TAbItemOutcome& outcome);

// The item at catalog `index` once more, below the folder the last ExtractPayload used, through
// the same writer and outcome as there: recorded in `journal` and `report` (written, failed,
// or locked again) as ExtractPayload records each item. Errors pass through as there.
void ExtractPayloadItem(zip::TAbUnZipper& unzipper, int index,
                        rtl::TCallbackRef<bool()> quit_requested, TInstallJournal& journal,
                        TExtractionReport& report, TItemEvent on_item = {});

// The disk space an installation of the open payload needs: 1 MiB and the uncompressed
// size of every item that is not a folder, the manifest and the uninstaller included,
// whatever the options. Declared sizes are taken as they are; the sum stops at the largest
// 64-bit value, which a size of 2^63 or more reaches at once.
std::int64_t RequiredSpace(const zip::TAbUnZipper& unzipper);

// Removes what an unfinished installation into `folder` created, as `journal` recorded it:
// the files it wrote (created or replaced; read-only ones too), then puts back the files it
// set aside (last first), then removes the folders it created when they are empty, innermost
// first. Everything that was there before and was not written by the run stays or comes back,
// and so does everything outside `folder`. Nothing happens for a refused destination (a root
// or a well-known folder). Failures are ignored: what cannot be deleted or put back stays.
void RemoveInstallation(const std::string& folder, const TInstallJournal& journal);

// The message for failed items: how many, the first few names, and that Setup is not
// complete. Lines are separated by one carriage return.
std::string FailedItemsMessage(const std::vector<std::string>& failed_items);

// The program file of this machine below `folder` (`win64_exe` on 64-bit Windows, else
// `win32_exe`); empty when that entry is empty or would lie outside `folder`.
std::string ProgramFile(const std::string& folder, const std::string& win32_exe,
                        const std::string& win64_exe);

// The command text that links `folder` into the three VST plug-in folders below
// `program_files` (with a trailing "\"): "/c D: & " and, for each plug-in folder V,
// 'mkdir "V" & cd "V" & mklink /D "<link_name>" "<folder>"', joined by " & ". Empty when
// the name or a path holds a character cmd.exe does not carry inside double quotes ('"',
// '%', '!', control characters) or `program_files` has no drive.
std::string PluginLinksCommand(const std::string& link_name, const std::string& folder,
                               const std::string& program_files);

// Starts the plug-in links command through the system's cmd.exe (by its full path, with /d
// so that no AutoRun command runs) with the rights it needs, hidden and without waiting.
// False when the command could not be made or started.
bool MakePluginLinks(support::TWindowHandle window, const std::string& command);

// Whether `address` is an http:// or https:// address (the scheme in any case).
bool IsWebAddress(std::string_view address);

}  // namespace app
