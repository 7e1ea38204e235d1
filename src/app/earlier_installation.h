// What an earlier installation of the application put into a folder, read from the uninstall
// script it left there, and the moving aside of files so that a run can put them back. The
// script lies in a folder the person (or anybody who may write there) can change, so it is
// untrusted: only paths inside the folder, made of plain names and reached through no link or
// junction, are taken; everything else it names is left alone.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace app {

struct TEarlierInstallation {
    bool found = false;                // an uninstall script was there
    std::vector<std::string> files;    // in the script's order, inside the folder
    std::vector<std::string> folders;  // in the script's order (innermost first)
    std::vector<std::string> ignored;  // named by the script but not taken: outside, or a link
};

// The items that the uninstall script `script_bytes` (as UninstallScriptBytes writes it: the
// OEM code page, or UTF-8 behind "chcp 65001 >nul") names inside `folder`: its "del" lines as
// files, its "rd" lines as folders; the script's own last line, the shortcut and the registry
// key are not items of the folder. A path is taken when it lies below `folder` (ASCII case
// ignored) and the rest is a plain stored path (the extraction's rule); whether it passes
// through a link is not asked here.
TEarlierInstallation EarlierInstallationOfScript(std::string_view script_bytes,
                                                 const std::string& folder);

// The same for the "uninstall.bat" found in `folder`, and only the items that are reached
// through no link or junction (the item itself neither). Nothing found: `found` false.
TEarlierInstallation ReadEarlierInstallation(const std::string& folder);

// Whether the path `relative` below `folder` passes through a link or junction, the last
// component included.
bool PassesThroughLink(const std::string& folder, std::string_view relative);

// A file moved aside in its own folder, to be put back or deleted when the run ends.
struct TSetAside {
    std::string original;
    std::string aside;
};

// Moves `file` to a new name beside it ("VMS<hex>.tmp", made exclusively): a rename, so the
// content is never copied and nothing is lost if the process ends. False when it cannot, and
// then `file` is as it was.
bool SetAside(const std::string& file, TSetAside& set_aside);

// Deletes a file the run is entitled to delete, clearing read-only first where the system
// refuses it (Windows deletes no read-only file). False when it stays.
bool DeleteOwnFile(const std::string& file);

}  // namespace app
