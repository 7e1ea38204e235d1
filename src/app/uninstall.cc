// The uninstall script and registry entry. Paths in script lines are built as the extraction
// builds them (ContainedStoredPath), so a line never names a file outside the folder.
#include "app/uninstall.h"

#include "app/build_settings.h"
#include "app/install_log.h"
#include "rtl/files.h"
#include "rtl/stream.h"
#include "support/registry.h"
#include "support/shell.h"
#include "support/text.h"
#include "zip/archive.h"

namespace app {

namespace {

// Attributes that make a plain "del" fail: read-only needs /f, hidden and system need /a.
constexpr std::int32_t kDelRefuses = rtl::faReadOnly | rtl::faHidden | rtl::faSysFile;

// `path` for a line of a batch file: "%" doubled, so cmd.exe reads it back unchanged.
std::string BatchText(std::string_view path) {
    return support::ReplaceAll(path, "%", "%%", support::TCaseMatch::cmCaseSensitive);
}

std::string Quoted(std::string_view path) { return support::Concat({"\"", BatchText(path), "\""}); }

// The path of a catalog entry below `folder` as the extraction writes it (a folder's with a
// trailing "\"); empty when the extraction never writes it or cmd.exe cannot quote it.
std::string ScriptPath(const TCatalogEntry& entry, const std::string& folder) {
    std::string relative;
    if (!zip::ContainedStoredPath(entry.stored_name, entry.is_directory, relative) ||
        !FitsInCmdQuotes(relative)) {
        return {};
    }
    return support::AddPath(folder, relative) + (entry.is_directory ? "\\" : "");
}

}  // namespace

bool FitsInCmdQuotes(std::string_view text) {
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F || c == '"') {
            return false;
        }
    }
    return true;
}

std::vector<std::string> UninstallScriptLines(const std::vector<TCatalogEntry>& catalog,
                                              const std::string& folder,
                                              const std::string& shortcut, support::TRootKey root,
                                              const std::string& key) {
    std::vector<std::string> lines;
    for (const bool directories : {false, true}) {
        for (auto entry = catalog.rbegin(); entry != catalog.rend(); ++entry) {
            if (entry->is_directory != directories) {
                continue;
            }
            const std::string path = ScriptPath(*entry, folder);
            if (path.empty()) {
                continue;
            }
            const char* command = directories                              ? "rd "
                                  : (entry->attributes & kDelRefuses) != 0 ? "del /f /a "
                                                                           : "del ";
            lines.push_back(command + Quoted(path));
        }
    }
    if (!shortcut.empty() && FitsInCmdQuotes(shortcut)) {
        lines.push_back("del " + Quoted(shortcut));
    }
    const char* root_name =
        root == support::TRootKey::rkLocalMachine ? "HKEY_LOCAL_MACHINE" : "HKEY_CURRENT_USER";
    lines.push_back(support::Concat({"reg delete ", root_name, key, " /f"}));
    // One line: once the script is deleted cmd.exe reads no further line, and a folder that
    // is a process's current folder cannot be removed.
    lines.push_back(support::Concat({"cd /d \"%TEMP%\" & del ",
                                     Quoted(support::AddPath(folder, kUninstallScriptName)),
                                     " & rd ", Quoted(folder)}));
    return lines;
}

std::string UninstallScriptBytes(const std::vector<std::string>& lines) {
    std::string oem;
    std::string line_oem;
    bool fits = true;
    for (const std::string& line : lines) {
        if (!zip::Utf8ToOem(line, line_oem)) {
            fits = false;
            break;
        }
        oem += line_oem;
        oem += "\r\n";
    }
    if (fits) {
        return oem;
    }
    std::string utf8 = "chcp 65001 >nul\r\n";
    for (const std::string& line : lines) {
        utf8 += line;
        utf8 += "\r\n";
    }
    return utf8;
}

std::string UninstallCommand(const std::string& folder, TUninstaller uninstaller) {
    if (uninstaller == TUninstaller::unPayloadUninstaller) {
        return support::Concat({"\"", support::AddPath(folder, kUninstallerName), "\""});
    }
    const std::string cmd =
        support::AddPath(support::SpecialFolder(support::kCsidlSystem), "cmd.exe");
    // cmd.exe /c strips the outer quotes of its command and runs the quoted path inside.
    return support::Concat(
        {"\"", cmd, "\" /d /c \"\"", support::AddPath(folder, kUninstallScriptName), "\"\""});
}

std::string QuietUninstallCommand(const std::string& folder, TUninstaller uninstaller) {
    const std::string command = UninstallCommand(folder, uninstaller);
    return uninstaller == TUninstaller::unPayloadUninstaller ? command + " /S" : command;
}

std::vector<TRegistryValue> UninstallRegistryValues(const TUninstallFacts& facts) {
    const auto text = [](std::string_view name, std::string_view value) {
        return TRegistryValue{name, value, false, 0};
    };
    const auto dword = [](std::string_view name, std::uint32_t value) {
        return TRegistryValue{name, {}, true, value};
    };
    const std::uint64_t kib = (facts.installed_bytes + 1023) / 1024;
    return {
        text("DisplayName", facts.display_name),
        text("DisplayIcon", facts.display_icon),
        text("DisplayVersion", facts.version),
        text("ApplicationVersion", facts.version),
        text("InstallDate", facts.install_date),
        text("InstallLocation", facts.folder),
        text("UninstallString", facts.uninstall_string),
        text("QuietUninstallString", facts.quiet_uninstall_string),
        text("Publisher", kCompanyName),
        text("URLInfoAbout", kPublisherSite),
        text("Contact", kSupportEmail),
        dword("EstimatedSize", kib > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<std::uint32_t>(kib)),
        dword("NoModify", 1),
        dword("NoRepair", 1),
    };
}

std::string InstallDateText() { return LocalTimeText("%y%m%d"); }

void SaveUninstallScript(const std::string& folder, const std::string& bytes) {
    rtl::TFileStream file(support::AddPath(folder, kUninstallScriptName), rtl::fmCreate);
    file.WriteBuffer(bytes.data(), bytes.size());
}

bool WriteUninstallValues(support::TRootKey root, const std::string& key,
                          const std::vector<TRegistryValue>& values) {
    support::TRegistry registry(root);
    if (!registry.OpenKey(key)) {
        return false;
    }
    for (const TRegistryValue& value : values) {
        if (value.is_dword) {
            registry.WriteInteger(value.name, value.dword);
        } else {
            registry.WriteString(value.name, value.text);
        }
    }
    return true;
}

}  // namespace app
