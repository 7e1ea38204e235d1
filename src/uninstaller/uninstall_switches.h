// The uninstaller's command line, as the installer's: switches by name, ASCII case ignored,
// the usual aliases of other uninstallers accepted (/SILENT, /VERYSILENT for /S).
//
//   uninstall.exe [/S] [/LOG=FILE] [/CLOSEAPPLICATIONS]
//   uninstall.exe /?
//
// Two switches are the program's own and are not for people: /ELEVATED marks the run that an
// elevation prompt started (it never asks again), /CLEANUP=... the copy in the temporary
// folder that deletes the uninstaller's file once it has ended (main_win32.cc).
#pragma once

#include <string>
#include <vector>

namespace uninstaller {

struct TUninstallSwitches {
    bool silent = false;    // /S: no window, no message box
    bool help = false;      // /?
    bool elevated = false;  // /ELEVATED
    // /CLOSEAPPLICATIONS: with /S, ask the programs that hold files of the installation to close
    bool close_applications = false;
    std::string log_file;  // /LOG=
    std::string error;     // the first argument not understood, as given
};

TUninstallSwitches ParseUninstallSwitches(const std::vector<std::string>& arguments);

// The arguments of the elevated restart: the same switches, each quoted for a command line
// (support::QuoteArgument), and /ELEVATED.
std::string ElevatedParameters(const std::vector<std::string>& arguments);

// The text of the /? box.
std::string UninstallSwitchesHelpText();

}  // namespace uninstaller
