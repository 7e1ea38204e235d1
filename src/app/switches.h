// The installer's command line. A first argument that does not begin with "/" is the
// destination folder, as it always was; one that begins with "/" and a name makes every
// argument a switch (a Windows folder never begins with "/"; a POSIX one has a second "/").
// Switches ignore case; the usual aliases of other installers are accepted (/SILENT and /VERYSILENT
// for /S, /DIR= for /D=).
//
//   Setup.exe [FOLDER]
//   Setup.exe /S [/D=FOLDER] [/PORTABLE] [/NOSHORTCUT] [/LAUNCH] [/VST] [/CLEAN] [/LOG=FILE]
//             [/ALLUSERS | /CURRENTUSER] [/CLOSEAPPLICATIONS] [/USERDESKTOP=FOLDER]
//   Setup.exe /?
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace app {

struct TSwitches {
    bool silent = false;                // /S: install without window or message box
    bool help = false;                  // /?: a message box listing the switches
    std::optional<std::string> folder;  // argument 1, or /D=
    bool portable = false;              // /PORTABLE
    bool no_shortcut = false;           // /NOSHORTCUT
    bool launch = false;                // /LAUNCH
    bool vst = false;                   // /VST
    bool clean = false;                 // /CLEAN
    std::string log_file;               // /LOG=
    bool all_users = false;             // /ALLUSERS: Program Files, the machine's entry
    bool current_user = false;          // /CURRENTUSER: the user's Programs, the user's entry
    bool close_applications = false;    // /CLOSEAPPLICATIONS: ask the holders of files to close
    // /USERDESKTOP=: the desktop for the shortcut (an elevated restart passes the desktop of
    // the person who started Setup).
    std::string user_desktop;
    std::string error;  // the first switch not understood, as given
};

// Reads the arguments after the program's name.
TSwitches ParseSwitches(const std::vector<std::string>& arguments);

// The text of the /? box.
std::string SwitchesHelpText();

// The parameter text of the elevated restart of a run started with `arguments`: the same
// switches, the destination `folder` as /D= (instead of any folder given before: the elevated
// process has other default folders) and /USERDESKTOP=`desktop` when not empty (instead of any
// given before). Every argument is quoted so that the restart reads it back unchanged.
std::string ElevatedRestartParameters(const std::vector<std::string>& arguments,
                                      const std::string& folder, const std::string& desktop);

// Exit codes of a silent installation (a window's paths always end with 0).
constexpr int kExitInstalled = 0;
constexpr int kExitCannotStart = 1;  // no payload, a damaged payload or manifest, a bad switch
constexpr int kExitDestination = 2;  // the destination was refused or could not be created,
                                     // or the elevation it needs was refused
constexpr int kExitFilesInUse = 3;   // files it would replace are in use (nothing changed)
constexpr int kExitFailed = 4;       // an item, the uninstall script or the registry entry
constexpr int kExitInterrupted = 5;  // the process was asked to end

}  // namespace app
