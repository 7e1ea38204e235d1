// Process, elevation and shell helpers: the rules that combine the seam's calls. Command
// lines are built here (quoting by the C run time's rules, which CommandLineToArgvW shares),
// so that a path with spaces reaches a program as one argument and a fake sees the exact text.
// Every helper but IsAdmin catches everything and answers with its failure value.
#include "support/shell.h"

#include <algorithm>
#include <cstdio>

#include "support/text.h"

namespace support {

namespace {

bool persian_user_flag = false;

// Keyboard layouts asked for: the system fills a list with room for this many.
constexpr std::size_t kMaxKeyboardLayouts = 10;

// ShellExecuteEx mask of RunAsAdmin: no error dialogs, work done before returning.
constexpr std::uint32_t kRunAsAdminMask = kSeeMaskFlagNoUi | kSeeMaskNoAsync;

bool HasSpaceOrTab(std::string_view text) {
    return text.find_first_of(" \t") != std::string_view::npos;
}

// The folder part of a path: up to and including its last "\", "/" or ":"; empty if none.
std::string_view FolderPart(std::string_view path) {
    const std::size_t last = path.find_last_of("\\/:");
    return last == std::string_view::npos ? std::string_view() : path.substr(0, last + 1);
}

// A name that stays a single file inside the folder it is joined to.
bool IsPlainFileName(std::string_view name) {
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of(std::string_view("\\/:\0", 4)) == std::string_view::npos;
}

}  // namespace

std::string QuoteArgument(std::string_view argument) {
    if (!argument.empty() && argument.find_first_of(" \t\n\v\"") == std::string_view::npos) {
        return std::string(argument);
    }
    // Backslashes are literal except in a run that ends at a double quote: there each pair
    // gives one backslash and an odd one escapes the quote. So a run is doubled before an
    // embedded quote (plus one to escape it) and before the closing quote.
    std::string quoted = "\"";
    std::size_t backslashes = 0;
    for (const char c : argument) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        if (c == '"') {
            quoted.append(backslashes * 2 + 1, '\\');
        } else {
            quoted.append(backslashes, '\\');
        }
        backslashes = 0;
        quoted.push_back(c);
    }
    quoted.append(backslashes * 2, '\\');
    quoted.push_back('"');
    return quoted;
}

std::string CmdQuotedPath(std::string_view path) {
    if (path.empty()) {
        return {};
    }
    for (const char c : path) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F ||
            std::string_view("\"%^&|<>").find(c) != std::string_view::npos) {
            return {};
        }
    }
    return support::Concat({"\"", path, "\""});
}

int RunProcess(std::string_view file_name, std::string_view params, TShowMode show,
               TWaitMode wait) {
    try {
        // A double quote cannot be part of a quoted program name, and a zero would cut the
        // command line short.
        if (file_name.find('"') != std::string_view::npos ||
            file_name.find('\0') != std::string_view::npos ||
            params.find('\0') != std::string_view::npos) {
            return -1;
        }
        std::string command_line;
        if (HasSpaceOrTab(file_name)) {
            command_line = support::Concat({"\"", file_name, "\""});
        } else {
            command_line = std::string(file_name);
        }
        command_line.push_back(' ');
        if (params.find('"') == std::string_view::npos && HasSpaceOrTab(params)) {
            command_line += QuoteArgument(params);
        } else {
            command_line += params;
        }
        return OsServices().StartProcess(command_line, show, wait);
    } catch (...) {
        // Starting failed; the caller learns it from -1.
        return -1;
    }
}

bool RunAsAdmin(TWindowHandle window, std::string_view file_name, std::string_view params,
                TShowMode show, TWaitMode wait) {
    try {
        TShellExecuteRequest request;
        request.mask = kRunAsAdminMask;
        if (wait == TWaitMode::wmWait) {
            request.mask |= kSeeMaskNoCloseProcess;
        }
        request.window = window;
        request.verb = "runas";
        request.file = std::string(file_name);
        request.parameters = std::string(params);
        request.show = show;
        return OsServices().ShellExecuteRequest(request);
    } catch (...) {
        // The shell did not start the program.
        return false;
    }
}

int RunAsAdminAndWait(TWindowHandle window, std::string_view file_name, std::string_view params,
                      TShowMode show) {
    try {
        TShellExecuteRequest request;
        request.mask = kRunAsAdminMask;
        request.window = window;
        request.verb = "runas";
        request.file = std::string(file_name);
        request.parameters = std::string(params);
        request.show = show;
        return OsServices().ShellExecuteAndWait(request);
    } catch (...) {
        // The shell did not start the program.
        return -1;
    }
}

bool RunWithRights(TWindowHandle window, std::string_view file_name, std::string_view params,
                   TShowMode show, TWaitMode wait) {
    try {
        if (IsAdmin()) {
            return RunProcess(file_name, params, show, wait) == 0;
        }
        return RunAsAdmin(window, file_name, params, show, wait);
    } catch (...) {
        // Rights unknown: nothing was started.
        return false;
    }
}

bool IsAdmin() { return OsServices().IsAdministratorsMember(); }

bool IsWindows64() {
    if constexpr (sizeof(void*) >= 8) {
        // A 64-bit program runs on 64-bit Windows only; there is no emulation to detect.
        return true;
    }
    try {
        return OsServices().IsWow64Process();
    } catch (...) {
        // The query failed: answer as for a 32-bit system.
        return false;
    }
}

std::string KeyboardLanguages() {
    std::string languages;
    try {
        std::vector<std::string> names = OsServices().KeyboardLayoutNames(kMaxKeyboardLayouts);
        if (names.size() > kMaxKeyboardLayouts) {
            names.resize(kMaxKeyboardLayouts);
        }
        for (const std::string& name : names) {
            if (name.empty()) {
                continue;
            }
            if (!languages.empty()) {
                languages.push_back(' ');
            }
            languages += name;
        }
    } catch (...) {
        // No layouts known: the names gathered so far are the answer.
    }
    return languages;
}

void InitIsPersianUser() {
    const std::string languages = KeyboardLanguages();
    persian_user_flag = languages.find("Persian") != std::string::npos ||
                        languages.find("Farsi") != std::string::npos ||
                        languages.find("Iran") != std::string::npos;
}

bool IsPersianUser() { return persian_user_flag; }

std::string CreateDesktopShortcut(std::string_view target, std::string_view name,
                                  bool run_as_administrator, std::string_view desktop_folder) {
    try {
        if (!IsPlainFileName(name)) {
            return {};
        }
        const std::string desktop =
            desktop_folder.empty() ? OsServices().DesktopFolder() : std::string(desktop_folder);
        if (desktop.empty()) {
            return {};
        }
        TShellLinkRequest request;
        request.target = std::string(target);
        request.work_folder = std::string(FolderPart(target));
        request.run_as_administrator = run_as_administrator;
        request.link_file = support::Concat({desktop, "\\", name, ".lnk"});
        if (!OsServices().SaveShellLink(request)) {
            return {};
        }
        return request.link_file;
    } catch (...) {
        // No link object: no shortcut.
        return {};
    }
}

std::string SpecialFolder(int csidl) {
    try {
        std::string path = OsServices().FolderPath(csidl);
        if (!path.empty() && path.back() != '\\' && path.back() != '/') {
            path.push_back('\\');
        }
        return path;
    } catch (...) {
        // The folder is unknown.
        return {};
    }
}

std::string CreateGuidText() {
    try {
        TGuid guid;
        if (!OsServices().CreateGuid(guid)) {
            return {};
        }
        char text[39] = {};
        std::snprintf(text, sizeof(text), "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                      static_cast<unsigned>(guid.data1), static_cast<unsigned>(guid.data2),
                      static_cast<unsigned>(guid.data3), guid.data4[0], guid.data4[1],
                      guid.data4[2], guid.data4[3], guid.data4[4], guid.data4[5], guid.data4[6],
                      guid.data4[7]);
        return text;
    } catch (...) {
        // No GUID could be made.
        return {};
    }
}

void OpenAddress(std::string_view address) {
    try {
        const bool unquotable = std::any_of(address.begin(), address.end(), [](char c) {
            return c == '"' || static_cast<unsigned char>(c) < 0x20;
        });
        if (unquotable) {
            return;
        }
        if (address.find(' ') != std::string_view::npos) {
            OsServices().ShellOpen(Concat({"\"", address, "\""}));
        } else {
            OsServices().ShellOpen(address);
        }
    } catch (...) {
        // Opening an address reports nothing.
    }
}

std::uint32_t ColorToRgb(TColorRef color) {
    return rtl::ColorToRgb(color, [](int index) { return OsServices().SystemColor(index); });
}

bool IsLightColor(TColorRef color) {
    try {
        return rtl::IsLightRgb(ColorToRgb(color));
    } catch (...) {
        // The colour is unknown: treat it as dark.
        return false;
    }
}

bool PointInRect(TPoint point, TRect rect) {
    if (rect.Left > rect.Right) {
        std::swap(rect.Left, rect.Right);
    }
    if (rect.Top > rect.Bottom) {
        std::swap(rect.Top, rect.Bottom);
    }
    return rect.Left <= point.X && point.X <= rect.Right && rect.Top <= point.Y &&
           point.Y <= rect.Bottom;
}

}  // namespace support
