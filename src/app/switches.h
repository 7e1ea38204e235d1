// The installer's command line. A first argument that does not begin with "/" is the
// destination folder, as it always was; one that begins with "/" and a name makes every
// argument a switch (a Windows folder never begins with "/"; a POSIX one has a second "/").
// Switches ignore case; the usual aliases of other installers are accepted (/SILENT and /VERYSILENT
// for /S, /DIR= for /D=).
//
//   Setup.exe [FOLDER]
//   Setup.exe /S [/D=FOLDER] [/PORTABLE] [/NOSHORTCUT] [/LAUNCH] [/VST] [/CLEAN] [/LOG=FILE]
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
    std::string error;                  // the first switch not understood, as given
};

// Reads the arguments after the program's name.
TSwitches ParseSwitches(const std::vector<std::string>& arguments);

// The text of the /? box.
std::string SwitchesHelpText();

// Exit codes of a silent installation (a window's paths always end with 0).
constexpr int kExitInstalled = 0;
constexpr int kExitCannotStart = 1;  // no payload, a damaged payload or manifest, a bad switch
constexpr int kExitDestination = 2;  // the destination was refused or could not be created
constexpr int kExitFailed = 4;       // an item, the uninstall script or the registry entry
constexpr int kExitInterrupted = 5;  // the process was asked to end

}  // namespace app
