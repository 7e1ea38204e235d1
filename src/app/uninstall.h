// The uninstall script "uninstall.bat" and the entry in the list of installed programs. Both
// are built by pure functions from the facts of a finished run (catalog, folder, shortcut,
// key), so tests compare them line by line and value by value, and written through the
// operating-system seam and the file layer.
//
// The script deletes the files, then the folders of the catalog (last item first), the
// shortcut and the registry key, then itself and the folder, on one line after leaving the
// folder: cmd.exe reads a batch file line by line, and once the script is gone it reads no
// further line. It holds lines only for items whose output path lies inside the folder (the
// extraction's own rule), with "%" doubled, and leaves out names that cannot stand inside
// double quotes ('"' and control characters: such items were not installed either). cmd.exe
// reads a batch file in the console's code page, so the script is written in the OEM code
// page when every line fits it, and otherwise in UTF-8 behind "chcp 65001 >nul".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "support/os_services.h"

namespace app {

// The uninstall key below the root, without the GUID: "SOFTWARE\...\Uninstall\".
inline constexpr char kUninstallKeyPrefix[] =
    "\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
inline constexpr char kUninstallScriptName[] = "uninstall.bat";
inline constexpr char kUninstallerName[] = "uninstall.exe";

// One catalog entry as the script sees it.
struct TCatalogEntry {
    std::string stored_name;  // "/" separators, a folder's trailing "/" kept
    bool is_directory = false;
    std::int32_t attributes = 0;  // the attributes the extraction gives the file (fa* bits)
};

// Whether cmd.exe carries `text` unchanged inside double quotes on a command line and in a
// batch file with "%" doubled: no '"', no control character.
bool FitsInCmdQuotes(std::string_view text);

// The script's lines, without line ends: group 1 "del" for the files, group 2 "rd" for the
// folders (each walking `catalog` from last to first), "del" of `shortcut` when not empty,
// "reg delete <root><key> /f", and the last line that leaves the folder and deletes the
// script and the folder. `key` starts with "\" (kUninstallKeyPrefix + GUID). A file whose
// attributes hold read-only, hidden or system gets "del /f /a": del refuses a read-only file
// without /f and does not see a hidden or system one without /a; every other line keeps the
// plain form.
std::vector<std::string> UninstallScriptLines(const std::vector<TCatalogEntry>& catalog,
                                              const std::string& folder,
                                              const std::string& shortcut, support::TRootKey root,
                                              const std::string& key);

// The file's bytes: the lines ended by CR LF, in the OEM code page when every line can be
// written there, else "chcp 65001 >nul" and the lines in UTF-8. No byte-order mark.
std::string UninstallScriptBytes(const std::vector<std::string>& lines);

// What removes an installation: the script this program writes, or the uninstaller the
// payload brought.
enum class TUninstaller { unScript, unPayloadUninstaller };

// "UninstallString": the payload's uninstaller when it was installed (unPayloadUninstaller),
// by its quoted path ("<folder>\uninstall.exe", a command line as Windows runs it), else the
// script through the system's cmd.exe, by its full path and without AutoRun commands:
// "<system>\cmd.exe" /d /c ""<folder>\uninstall.bat"".
std::string UninstallCommand(const std::string& folder, TUninstaller uninstaller);

// "QuietUninstallString": the uninstaller's command with " /S" (it removes without a window),
// else the script's command, which shows none either.
std::string QuietUninstallCommand(const std::string& folder, TUninstaller uninstaller);

// The facts of the registry entry: views of texts that live while the values are made and
// written.
struct TUninstallFacts {
    std::string_view display_name;  // the title caption
    std::string_view display_icon;  // the program file of this machine
    std::string_view version;       // the version caption ("v2.4.1 ")
    std::string_view install_date;  // yymmdd
    std::string_view folder;        // F
    std::string_view uninstall_string;
    std::string_view quiet_uninstall_string;  // for unattended removal
    std::uint64_t installed_bytes = 0;        // for "EstimatedSize", in KiB rounded up
};

struct TRegistryValue {
    std::string_view name;
    std::string_view text;  // a REG_SZ value
    bool is_dword = false;
    std::uint32_t dword = 0;  // a REG_DWORD value
};

// The values in the order they are written: the strings DisplayName, DisplayIcon,
// DisplayVersion, ApplicationVersion, InstallDate, InstallLocation, UninstallString,
// QuietUninstallString, Publisher, URLInfoAbout, Contact, then the DWORDs EstimatedSize,
// NoModify and NoRepair. The texts are the views of `facts` (and constants): the values are
// valid while the texts `facts` refers to live.
std::vector<TRegistryValue> UninstallRegistryValues(const TUninstallFacts& facts);

// The local date as "yymmdd".
std::string InstallDateText();

// Saves `bytes` as "<folder>\uninstall.bat" (created or replaced). Raises the file layer's
// errors.
void SaveUninstallScript(const std::string& folder, const std::string& bytes);

// Opens `key` below `root` (created when missing) and writes `values` in order. False when
// the key cannot be opened; ERegistryException when a value is refused.
bool WriteUninstallValues(support::TRootKey root, const std::string& key,
                          const std::vector<TRegistryValue>& values);

}  // namespace app
