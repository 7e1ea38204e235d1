// The command-line parser: switches by name, ignoring ASCII case; a value switch takes the
// rest of its argument, without quotes that enclose all of it.
#include "app/switches.h"

#include <string_view>

#include "rtl/strings.h"
#include "support/shell.h"
#include "support/text.h"

namespace app {

namespace {

// The value after `prefix` (e.g. "/D=") when `argument` starts with it, ignoring case.
std::optional<std::string> ValueOf(std::string_view argument, std::string_view prefix) {
    if (argument.size() < prefix.size() ||
        !rtl::SameTextAscii(argument.substr(0, prefix.size()), prefix)) {
        return std::nullopt;
    }
    std::string_view value = argument.substr(prefix.size());
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
        value = value.substr(1, value.size() - 2);
    }
    return std::string(value);
}

// Whether `argument` is a switch: "/" and a name without further separators ("/S",
// "/D=C:\\x"), so that a POSIX absolute path ("/home/x") still counts as a folder.
bool IsSwitch(std::string_view argument) {
    if (argument.empty() || argument.front() != '/') {
        return false;
    }
    const std::string_view name = argument.substr(1, argument.find('=') - 1);
    return !name.empty() && name.find_first_of("/\\") == std::string_view::npos;
}

}  // namespace

TSwitches ParseSwitches(const std::vector<std::string>& arguments) {
    TSwitches switches;
    if (arguments.empty()) {
        return switches;
    }
    if (!IsSwitch(arguments.front())) {
        switches.folder = arguments.front();  // the folder; further arguments are ignored
        return switches;
    }
    for (const std::string& argument : arguments) {
        const auto is = [&argument](std::string_view name) {
            return rtl::SameTextAscii(argument, name);
        };
        if (is("/S") || is("/SILENT") || is("/VERYSILENT")) {
            switches.silent = true;
        } else if (is("/?")) {
            switches.help = true;
        } else if (is("/PORTABLE")) {
            switches.portable = true;
        } else if (is("/NOSHORTCUT")) {
            switches.no_shortcut = true;
        } else if (is("/LAUNCH")) {
            switches.launch = true;
        } else if (is("/VST")) {
            switches.vst = true;
        } else if (is("/CLEAN")) {
            switches.clean = true;
        } else if (is("/ALLUSERS")) {
            switches.all_users = true;
        } else if (is("/CURRENTUSER")) {
            switches.current_user = true;
        } else if (is("/CLOSEAPPLICATIONS")) {
            switches.close_applications = true;
        } else if (auto desktop = ValueOf(argument, "/USERDESKTOP=");
                   desktop && !desktop->empty()) {
            switches.user_desktop = std::move(*desktop);
        } else if (auto folder = ValueOf(argument, "/D="); folder && !folder->empty()) {
            switches.folder = std::move(folder);
        } else if (auto dir = ValueOf(argument, "/DIR="); dir && !dir->empty()) {
            switches.folder = std::move(dir);
        } else if (auto log = ValueOf(argument, "/LOG="); log && !log->empty()) {
            switches.log_file = std::move(*log);
        } else if (switches.error.empty()) {
            switches.error = argument;
        }
    }
    if (switches.all_users && switches.current_user && switches.error.empty()) {
        switches.error = "/ALLUSERS with /CURRENTUSER";
    }
    return switches;
}

namespace {

// `argument` in double quotes, read back unchanged by CommandLineToArgvW and the C run time.
std::string AlwaysQuoted(const std::string& argument) {
    const std::string quoted = support::QuoteArgument(argument);
    if (!quoted.empty() && quoted.front() == '"') {
        return quoted;
    }
    // No space, quote or line break: only the backslashes before the closing quote double.
    std::size_t backslashes = 0;
    while (backslashes < argument.size() && argument[argument.size() - 1 - backslashes] == '\\') {
        ++backslashes;
    }
    return support::Concat({"\"", argument, std::string(backslashes, '\\'), "\""});
}

}  // namespace

std::string ElevatedRestartParameters(const std::vector<std::string>& arguments,
                                      const std::string& folder, const std::string& desktop) {
    std::vector<std::string> kept;
    const bool switches = !arguments.empty() && IsSwitch(arguments.front());
    for (const std::string& argument : switches ? arguments : std::vector<std::string>{}) {
        if (ValueOf(argument, "/D=") || ValueOf(argument, "/DIR=") ||
            (!desktop.empty() && ValueOf(argument, "/USERDESKTOP="))) {
            continue;
        }
        kept.push_back(argument);
    }
    kept.push_back("/D=" + folder);
    if (!desktop.empty()) {
        kept.push_back("/USERDESKTOP=" + desktop);
    }
    std::string text;
    for (const std::string& argument : kept) {
        text += (text.empty() ? "" : " ") + AlwaysQuoted(argument);
    }
    return text;
}

std::string SwitchesHelpText() {
    return "Setup.exe [FOLDER]\r"
           "Setup.exe /S [/D=FOLDER] [/PORTABLE] [/NOSHORTCUT] [/LAUNCH] [/VST] [/CLEAN] "
           "[/LOG=FILE] [/ALLUSERS | /CURRENTUSER] [/CLOSEAPPLICATIONS]\r\r"
           "/S\tinstall without a window (also /SILENT, /VERYSILENT)\r"
           "/D=FOLDER\tthe destination folder; the title is appended when missing (also /DIR=)\r"
           "/PORTABLE\tno uninstaller, uninstall script or registry entry\r"
           "/NOSHORTCUT\tno desktop shortcut\r"
           "/LAUNCH\tstart the program afterwards\r"
           "/VST\tlink the folder into the VST plug-in folders\r"
           "/CLEAN\tempty an existing destination first\r"
           "/LOG=FILE\twrite what happens to FILE\r"
           "/ALLUSERS\tfor everybody: under Program Files, needs administrator rights\r"
           "/CURRENTUSER\tfor you only: under your Programs folder, no administrator rights\r"
           "/CLOSEAPPLICATIONS\task programs that hold files to be replaced to close\r\r"
           "Exit codes of /S: 0 installed, 1 could not start, 2 destination or elevation "
           "refused, 3 files in use (nothing changed), 4 installation failed, 5 interrupted.";
}

}  // namespace app
