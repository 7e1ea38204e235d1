// The manifest of `setupkit build` (see build_manifest.h). A written manifest is parsed back
// with the installer's own parser and checked like a folder's, so both pass the same checks
// and the text always says what the options said.
#include "build_manifest.h"

#include <algorithm>
#include <cstdint>
#include <string>

#include "app/app_identity.h"
#include "app/destination.h"
#include "rtl/strings.h"
#include "zip/archive.h"

namespace setupkit {
namespace {

// Turns either the folder's own manifest file or the command line's options into one text and its
// parsed form. PlanManifest picks the source; both routes end in app::ParseManifest and then
// CheckManifest, which looks at the parsed values rather than the raw input. The helpers ending in
// Problem return a reason as text, empty for none, and Check turns a reason into EBuildError.
// Option values must pass their checks before they are joined to the text, because a stray line
// break or '=' would change what the parser sees. CheckLayout works on the same listing but needs
// nothing from PlanManifest.
constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";
constexpr std::string_view kUninstaller = "uninstall.exe";

std::string Quoted(std::string_view text) { return "'" + std::string(text) + "'"; }

// "docs/a.txt" gives "a.txt", and a name without a slash comes back whole. Only '/' is sought, the
// separator used in the listing's relative paths.
std::string LastComponent(const std::string& relative) {
    const std::size_t slash = relative.rfind('/');
    return slash == std::string::npos ? relative : relative.substr(slash + 1);
}

// Why a manifest line cannot carry `value` exactly as it is; empty when it can. The installer
// splits lines at CR and LF, ends a value at "=" and trims bytes 0 to 32 at both ends.
std::string CarryProblem(std::string_view value) {
    // This test comes first because front() and back() below must not be called on an empty view.
    if (value.empty()) {
        return "it is empty";
    }
    // The explicit length 3 keeps the zero byte in the search set; without it the view would end
    // before that byte and a zero in the value would go unnoticed.
    if (value.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos) {
        return "it contains a line break or a zero byte, which a manifest line cannot hold";
    }
    if (value.find('=') != std::string_view::npos) {
        return "it contains '=', which ends a value in the manifest";
    }
    // The casts matter where char is signed: UTF-8 bytes from 0x80 up would be negative there, and
    // a value ending in an accented letter would be refused as if it ended in a control character.
    if (static_cast<unsigned char>(value.front()) <= 32 ||
        static_cast<unsigned char>(value.back()) <= 32) {
        return "it begins or ends with a space or control character, which the installer "
               "removes";
    }
    return {};
}

// Why `address` is not a web page the installer opens; empty when it is one.
std::string WebPageProblem(std::string_view address) {
    bool scheme = false;
    for (std::string_view prefix : {"http://", "https://"}) {
        if (address.size() > prefix.size() &&
            rtl::SameTextAscii(address.substr(0, prefix.size()), prefix)) {
            scheme = true;
        }
    }
    if (!scheme) {
        return "not an http:// or https:// address (the installer opens no other kind)";
    }
    for (const char c : address) {
        // Bytes from 0x80 up pass, so an address with non-ASCII letters is accepted as it stands.
        if (static_cast<unsigned char>(c) <= 32 || c == '"') {
            return "the address contains a space, a quote or a control character";
        }
    }
    return {};
}

// The listing index of the file that the program entry `value` names (relative to the folder,
// "\" or "/" separators, ASCII case ignored as Windows does); npos when there is none.
std::size_t FindProgram(const std::vector<TSourceEntry>& entries, std::string_view value) {
    // Only the sought value is converted, since the listing already uses '/': "bin\App.exe" finds
    // the entry "bin/app.exe". A folder of that name does not count as a program.
    std::string wanted(value);
    std::replace(wanted.begin(), wanted.end(), '\\', '/');
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (!entries[i].is_folder && rtl::SameTextAscii(entries[i].relative, wanted)) {
            return i;
        }
    }
    return std::string::npos;
}

// Raises EBuildError with `where` (the option or manifest line) and `problem` unless empty.
void Check(const std::string& where, const std::string& problem) {
    if (!problem.empty()) {
        throw EBuildError("build: " + where + ": " + problem);
    }
}

// The checks of a parsed manifest; `where` tells the key's origin ("--title" or
// "FOLDER/Info.txt: Title").
void CheckManifest(const app::TManifest& manifest, const std::vector<TSourceEntry>& entries,
                   const std::string& origin, bool from_options) {
    // Labels a value by where the user can correct it: --title 'X' when it came from an option,
    // FOLDER/Info.txt: Title 'X' when it came from the file.
    const auto where = [&](const char* option, const char* key, std::string_view value) {
        return (from_options ? std::string(option) : origin + ": " + key) + " " + Quoted(value);
    };
    // This must precede the next check, which dereferences the optional title.
    if (!manifest.title) {
        throw EBuildError("build: " + origin +
                          " has no Title line; the installer names the application and its "
                          "folder after it");
    }
    Check(where("--title", "Title", *manifest.title), TitleProblem(*manifest.title));
    if (manifest.version) {
        Check(where("--version", "Version", *manifest.version), CarryProblem(*manifest.version));
    }
    // The program paths are plain strings, so an absent key shows as an empty one and is skipped
    // below, unlike title and version, which are optionals.
    const std::pair<const char*, const std::string*> programs[] = {{"Win32", &manifest.win32_exe},
                                                                   {"Win64", &manifest.win64_exe}};
    for (const auto& [key, value] : programs) {
        if (value->empty()) {
            continue;
        }
        // The character at index 3 tells the keys apart: '3' in "Win32", '6' in "Win64".
        const std::string option = std::string("--") + (key[3] == '3' ? "win32" : "win64");
        std::string relative;
        // The path has to pass the stored-path rule and also be a listed file. `relative` only
        // receives the function's output and is not used afterwards.
        if (!zip::ContainedStoredPath(*value, false, relative) ||
            FindProgram(entries, *value) == std::string::npos) {
            Check(where(option.c_str(), key, *value),
                  "no such file in the folder (name the program by its path inside the folder)");
        }
    }
    for (const std::string& page : manifest.web_pages) {
        Check(where("--webpage", "WebPage", page), WebPageProblem(page));
    }
}

}  // namespace

std::string TitleProblem(std::string_view title) {
    // Runs first because it refuses an empty title, on which title.back() further down would be
    // undefined.
    if (std::string problem = CarryProblem(title); !problem.empty()) {
        return problem;
    }
    // The installer's own rule: a title it would take for no manifest at all.
    if (std::string problem = app::TitleProblem(title); !problem.empty()) {
        return problem;
    }
    if (zip::DetectCharSet(title) == zip::csANSI) {
        return "it is not UTF-8 text";
    }
    // The loop walks bytes, not characters. Each byte of a multi-byte UTF-8 character is 0x80 or
    // more, so it matches none of the forbidden ASCII characters and, thanks to the cast, is not
    // taken for a control character.
    for (std::size_t i = 0; i < title.size(); ++i) {
        if (app::InvisibleFormattingAt(title, i) != 0) {
            return "it contains an invisible formatting character (a right-to-left override, a "
                   "zero-width space, ...), which can make a name read other than it is";
        }
        const char c = title[i];
        if (std::string_view("<>:\"/\\|?*").find(c) != std::string_view::npos) {
            return std::string("it contains '") + c +
                   "', which Windows does not allow in a folder or file name";
        }
        if (static_cast<unsigned char>(c) < 32) {
            return "it contains a control character";
        }
    }
    if (title.back() == '.') {
        return "it ends with a dot, which Windows removes from folder and file names";
    }
    // The message speaks of device names alone, so it fits only because separators, colons, outer
    // spaces and a final dot have been refused above. Keep this test last.
    std::string relative;
    if (!zip::ContainedStoredPath(title, false, relative)) {
        return "it is a device name on Windows (CON, PRN, AUX, NUL, COM1 to COM9, LPT1 to LPT9, "
               "with or without an extension)";
    }
    return {};
}

// Two separate routes: a manifest found in the listing is read, checked and returned early;
// otherwise the text is composed from the options. folder_index stays npos on the second route,
// which is how the caller tells them apart.
TManifestPlan PlanManifest(const std::string& folder_label,
                           const std::vector<TSourceEntry>& entries,
                           const TManifestOptions& options) {
    TManifestPlan plan;
    // The whole relative path is compared, so only a top-level file matches; "docs/Info.txt" is
    // left to CheckLayout.
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (!entries[i].is_folder && rtl::SameTextAscii(entries[i].relative, app::kManifestName)) {
            plan.folder_index = i;
        }
    }
    if (plan.folder_index != std::string::npos) {
        const TSourceEntry& entry = entries[plan.folder_index];
        const std::string origin = folder_label + "/" + entry.relative;
        if (options.Any()) {
            throw EBuildError("build: " + origin +
                              " exists, and manifest options were given too; give the "
                              "manifest one way: remove the options, or the file");
        }
        // Tested before the read, so the buffer below is never larger than kManifestMaxBytes. A
        // file of exactly that size passes.
        if (entry.size_bytes > static_cast<int64_t>(app::kManifestMaxBytes)) {
            throw EBuildError("build: " + origin + " has " + std::to_string(entry.size_bytes) +
                              " bytes; the installer reads only the first " +
                              std::to_string(app::kManifestMaxBytes));
        }
        // The stream lives only inside the lambda, so the file is closed again before any check
        // below can raise.
        const std::string text = [&] {
            rtl::TFileStream file(entry.file_name, rtl::fmOpenRead | rtl::fmShareDenyWrite);
            std::string bytes(static_cast<std::size_t>(entry.size_bytes), '\0');
            file.ReadBuffer(bytes.data(), bytes.size());
            return bytes;
        }();
        // compare() clips to the text's length, so a file shorter than the three mark bytes, even
        // an empty one, just compares unequal.
        if (text.compare(0, kUtf8Bom.size(), kUtf8Bom) == 0) {
            throw EBuildError("build: " + origin +
                              " begins with a byte-order mark, which spoils its first line for "
                              "the installer; save it as UTF-8 without one");
        }
        if (text.find('\0') != std::string::npos) {
            throw EBuildError("build: " + origin +
                              " contains a zero byte; the installer reads nothing after it");
        }
        plan.text = text;
        plan.manifest = app::ParseManifest(app::ManifestText(text));
        CheckManifest(plan.manifest, entries, origin, false);
        return plan;
    }
    // Options without a title end here as well: --version alone is not enough to write a manifest.
    if (!options.title) {
        throw EBuildError(
            "build: no manifest: give --title (and the other keys as options), "
            "or put an Info.txt into " +
            folder_label);
    }
    // Each value is checked before it becomes a line, so that a line never says more or less.
    Check("--title " + Quoted(*options.title), TitleProblem(*options.title));
    // A title "Tool" gives the 12 bytes "Title=Tool" plus CR LF. The title's line break would
    // otherwise start a new key, hence the check just above.
    std::string text = "Title=" + *options.title + "\r\n";
    if (options.version) {
        Check("--version " + Quoted(*options.version), CarryProblem(*options.version));
        text += "Version=" + *options.version + "\r\n";
    }
    const std::pair<const char*, const std::optional<std::string>*> programs[] = {
        {"Win32", &options.win32}, {"Win64", &options.win64}};
    for (const auto& [key, value] : programs) {
        // `value` points to an optional: *value asks whether the option was given, **value is its
        // text. An option given as an empty string counts as given and is refused by CarryProblem;
        // CheckManifest would skip it as absent.
        if (*value) {
            const std::string option = std::string("--") + (key[3] == '3' ? "win32" : "win64");
            Check(option + " " + Quoted(**value), CarryProblem(**value));
            std::string windows_path = **value;
            // The line is written with backslashes: "bin/app.exe" becomes "Win32=bin\app.exe".
            // FindProgram turns them back when CheckManifest looks the file up.
            std::replace(windows_path.begin(), windows_path.end(), '/', '\\');
            text += std::string(key) + "=" + windows_path + "\r\n";
        }
    }
    for (const std::string& page : options.web_pages) {
        // Only the ability to fit on a line is tested here; the http or https rule is applied by
        // CheckManifest after parsing. An address with a query such as ?id=5 already fails here
        // because of its '='.
        Check("--webpage " + Quoted(page), CarryProblem(page));
        text += "WebPage=" + page + "\r\n";
    }
    if (options.vst) {
        text += "VSTPlugin=1\r\n";
    }
    if (options.app_id) {
        // An empty result means the text was not a GUID; the error quotes what the user typed, not
        // the converted form.
        const std::string app_id = AppIdOfOption(*options.app_id);
        Check("--app-id " + Quoted(*options.app_id),
              app_id.empty() ? "not a GUID (8-4-4-4-12 hexadecimal digits)" : "");
        text += "AppId=" + app_id + "\r\n";
    } else {
        // The title is the only input, so a new version number or program path leaves this AppId
        // as it was.
        text += "AppId=" + app::NameBasedAppId(*options.title) + "\r\n";
    }
    // Measured after the last line has been added, so the limit covers the AppId too.
    if (text.size() > app::kManifestMaxBytes) {
        throw EBuildError(
            "build: the manifest of these options has " + std::to_string(text.size()) +
            " bytes; the installer reads only the first " + std::to_string(app::kManifestMaxBytes));
    }
    plan.text = text;
    plan.manifest = app::ParseManifest(app::ManifestText(text));
    CheckManifest(plan.manifest, entries, "the manifest", true);
    return plan;
}

std::string AppIdOfOption(std::string_view text) {
    std::string app_id(text);
    // A bare GUID has 32 digits and 4 hyphens, 36 characters; with braces it has 38. Text of
    // another length goes on unchanged for IsAppIdText to judge.
    if (app_id.size() == 36) {
        app_id = "{" + app_id + "}";
    }
    for (char& c : app_id) {
        if (c >= 'a' && c <= 'f') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    return app::IsAppIdText(app_id) ? app_id : std::string();
}

void CheckLayout(const std::string& folder_label, const std::vector<TSourceEntry>& entries) {
    for (const TSourceEntry& entry : entries) {
        const std::string name = LastComponent(entry.relative);
        const std::string where = "build: " + Quoted(folder_label + "/" + entry.relative) + ": ";
        // This stands before the skip below, so it covers folders at every depth, the top level
        // included.
        if (entry.is_folder && rtl::SameTextAscii(name, app::kManifestName)) {
            throw EBuildError(where + "a folder named " + app::kManifestName +
                              ", the name of the manifest");
        }
        // Past this point only files below the top level remain, so the top-level uninstall.exe
        // and Info.txt are not touched by the two tests that follow.
        if (entry.is_folder || entry.relative.find('/') == std::string::npos) {
            continue;
        }
        if (rtl::SameTextAscii(name, kUninstaller)) {
            throw EBuildError(where +
                              "an uninstall.exe below the top level; the installer registers "
                              "only the top-level one and leaves every uninstall.exe out of a "
                              "portable installation");
        }
        if (rtl::SameTextAscii(name, app::kManifestName)) {
            throw EBuildError(where + "the installer never installs a file named " +
                              app::kManifestName + ", in any folder");
        }
    }
}

}  // namespace setupkit
