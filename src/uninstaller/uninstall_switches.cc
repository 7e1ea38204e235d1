// The uninstaller's command line (see uninstall_switches.h).
#include "uninstaller/uninstall_switches.h"

#include <string_view>

#include "rtl/strings.h"
#include "support/shell.h"
#include "support/text.h"
#include "uninstaller/removal.h"

namespace uninstaller {

TUninstallSwitches ParseUninstallSwitches(const std::vector<std::string>& arguments) {
    TUninstallSwitches switches;
    for (const std::string& argument : arguments) {
        const auto is = [&argument](std::string_view name) {
            return rtl::SameTextAscii(argument, name);
        };
        constexpr std::string_view kLog = "/LOG=";
        if (is("/S") || is("/SILENT") || is("/VERYSILENT")) {
            switches.silent = true;
        } else if (is("/?")) {
            switches.help = true;
        } else if (is("/ELEVATED")) {
            switches.elevated = true;
        } else if (is("/CLOSEAPPLICATIONS")) {
            switches.close_applications = true;
        } else if (argument.size() > kLog.size() &&
                   rtl::SameTextAscii(std::string_view(argument).substr(0, kLog.size()), kLog)) {
            std::string_view value = std::string_view(argument).substr(kLog.size());
            if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
                value = value.substr(1, value.size() - 2);
            }
            switches.log_file = value;
        } else if (switches.error.empty()) {
            switches.error = argument;
        }
    }
    return switches;
}

std::string ElevatedParameters(const std::vector<std::string>& arguments) {
    std::string parameters;
    for (const std::string& argument : arguments) {
        parameters += support::QuoteArgument(argument) + " ";
    }
    return parameters + "/ELEVATED";
}

std::string UninstallSwitchesHelpText() {
    return support::Concat(
        {"uninstall.exe [/S] [/LOG=FILE] [/CLOSEAPPLICATIONS]\r\r"
         "/S\tremove without a window (also /SILENT, /VERYSILENT)\r"
         "/LOG=FILE\twrite what happens to FILE\r"
         "/CLOSEAPPLICATIONS\task programs that hold files of the installation to close\r\r"
         "Exit codes: ",
         std::to_string(kExitRemoved), " removed, ", std::to_string(kExitCannotStart),
         " could not start (no or a damaged installation record), ",
         std::to_string(kExitFilesInUse),
         " files in use (nothing removed) or some files could not be removed, ",
         std::to_string(kExitInterrupted), " interrupted."});
}

}  // namespace uninstaller
