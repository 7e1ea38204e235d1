// Reading an earlier installation from its uninstall script (see earlier_installation.h).
// The lines are those UninstallScriptLines writes; anything else in the file is ignored.
#include "app/earlier_installation.h"

#include "app/uninstall.h"
#include "rtl/files.h"
#include "rtl/stream.h"
#include "rtl/strings.h"
#include "rtl/temp_files.h"
#include "support/text.h"
#include "zip/archive.h"
#include "zip/names.h"

namespace app {

namespace {

constexpr std::string_view kUtf8Line = "chcp 65001 >nul";
// A script larger than this is no script of ours (a line per item of the payload).
constexpr std::int64_t kMostScriptBytes = 64 * 1024 * 1024;

// The text between the first pair of double quotes after `start`, with "%%" made "%" again.
bool QuotedPath(std::string_view line, std::size_t start, std::string& path) {
    const std::size_t open = line.find('"', start);
    if (open == std::string_view::npos) {
        return false;
    }
    const std::size_t close = line.find('"', open + 1);
    if (close == std::string_view::npos || close + 1 != line.size()) {
        return false;  // our lines end with the closing quote
    }
    path = support::ReplaceAll(line.substr(open + 1, close - open - 1), "%%", "%",
                               support::TCaseMatch::cmCaseSensitive);
    return true;
}

bool StartsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

}  // namespace

TEarlierInstallation EarlierInstallationOfScript(std::string_view script_bytes,
                                                 const std::string& folder) {
    TEarlierInstallation earlier;
    earlier.found = true;
    bool utf8 = false;
    bool first = true;
    std::size_t start = 0;
    while (start < script_bytes.size()) {
        std::size_t end = script_bytes.find('\n', start);
        if (end == std::string_view::npos) {
            end = script_bytes.size();
        }
        std::string_view raw = script_bytes.substr(start, end - start);
        start = end + 1;
        if (!raw.empty() && raw.back() == '\r') {
            raw.remove_suffix(1);
        }
        if (first && raw == kUtf8Line) {
            utf8 = true;
            first = false;
            continue;
        }
        first = false;
        const std::string line = utf8 ? std::string(raw) : zip::OemToUtf8(raw);
        bool is_folder = false;
        std::size_t after = 0;
        if (StartsWith(line, "del /f /a \"")) {
            after = 9;
        } else if (StartsWith(line, "del \"")) {
            after = 4;
        } else if (StartsWith(line, "rd \"")) {
            after = 3;
            is_folder = true;
        } else {
            continue;  // the registry line, the script's own last line, anything else
        }
        std::string path;
        if (!QuotedPath(line, after, path)) {
            continue;
        }
        if (is_folder && !path.empty() && path.back() == '\\') {
            path.pop_back();
        }
        const std::string prefix = folder + "\\";
        std::string relative;
        if (path.size() <= prefix.size() ||
            !rtl::SameTextAscii(std::string_view(path).substr(0, prefix.size()), prefix) ||
            !zip::ContainedStoredPath(path.substr(prefix.size()), false, relative) ||
            relative != path.substr(prefix.size())) {
            earlier.ignored.push_back(path);
            continue;
        }
        (is_folder ? earlier.folders : earlier.files)
            .push_back(support::Concat({folder, "\\", relative}));
    }
    return earlier;
}

TEarlierInstallation ReadEarlierInstallation(const std::string& folder) {
    const std::string script = support::AddPath(folder, kUninstallScriptName);
    if (!rtl::FileExists(script) || rtl::IsLink(script)) {
        return {};
    }
    std::string bytes;
    try {
        rtl::TFileStream file(script, rtl::fmOpenRead | rtl::fmShareDenyWrite);
        const std::int64_t size = file.Size();
        if (size <= 0 || size > kMostScriptBytes) {
            return {};
        }
        bytes.resize(static_cast<std::size_t>(size));
        file.ReadBuffer(bytes.data(), bytes.size());
    } catch (...) {
        return {};  // a script that cannot be read names nothing
    }
    TEarlierInstallation earlier = EarlierInstallationOfScript(bytes, folder);
    for (std::vector<std::string>* list : {&earlier.files, &earlier.folders}) {
        std::vector<std::string> kept;
        for (std::string& path : *list) {
            if (PassesThroughLink(folder, std::string_view(path).substr(folder.size() + 1))) {
                earlier.ignored.push_back(std::move(path));
            } else {
                kept.push_back(std::move(path));
            }
        }
        *list = std::move(kept);
    }
    return earlier;
}

bool SetAside(const std::string& file, TSetAside& set_aside) {
    const std::size_t separator = file.find_last_of('\\');
    const std::string folder = separator == std::string::npos ? "." : file.substr(0, separator);
    std::string aside = rtl::MakeTempFileName(folder, true);
    if (aside.empty()) {
        return false;
    }
    if (!rtl::MoveFileOver(file, aside)) {
        rtl::RemoveFile(aside);
        return false;
    }
    set_aside = {file, std::move(aside)};
    return true;
}

}  // namespace app
