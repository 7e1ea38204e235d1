// The manifest "Info.txt" of an installer made by `setupkit build`: the folder's own, or one
// written from the command line's options, and the checks both pass before anything is
// written: a title that names a Windows folder and file and that the installer can install
// (the one rule of app/destination.h), program files that exist in the folder, web pages that
// are http:// or https:// addresses, a text the installer reads whole (at most 16,369 bytes,
// no byte-order mark, no zero byte), and the layout the installer expects of the folder
// (uninstall.exe at the top, no other Info.txt).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/manifest.h"
#include "build_source.h"

namespace setupkit {

// The manifest's keys given on the command line.
struct TManifestOptions {
    std::optional<std::string> title;    // --title
    std::optional<std::string> version;  // --version
    std::optional<std::string> win32;    // --win32, relative to the folder, "/" or "\"
    std::optional<std::string> win64;    // --win64
    std::vector<std::string> web_pages;  // each --webpage
    bool vst = false;                    // --vst
    // --app-id: the application's lasting identity; without it one is derived from the title
    // (app::NameBasedAppId), so that rebuilds of the same product agree.
    std::optional<std::string> app_id;

    bool Any() const {
        return title || version || win32 || win64 || !web_pages.empty() || vst || app_id;
    }
};

struct TManifestPlan {
    // The folder's own manifest: its index in the listing; npos when `text` is written.
    std::size_t folder_index = std::string::npos;
    std::string text;         // the manifest's bytes (the folder's, or the one written)
    app::TManifest manifest;  // as the installer parses `text`
};

// Why `title` cannot name a folder and a file on Windows, cannot be carried by a manifest
// line as it is, or is one the installer cannot install (app::TitleProblem: its folder name
// too long); empty when it is fine.
std::string TitleProblem(std::string_view title);

// `text` as a GUID in registry form (braces optional, either case, upper-case digits in the
// result); empty when it is not a GUID.
std::string AppIdOfOption(std::string_view text);

// Chooses, writes (keys in the installer's order, AppId last, CR LF lines) and checks the manifest
// of `entries` (the listing of `folder_label`). Raises EBuildError, naming the option or the
// manifest line, when the folder has an Info.txt and options are given too, when there is
// neither, and for every failed check.
TManifestPlan PlanManifest(const std::string& folder_label,
                           const std::vector<TSourceEntry>& entries,
                           const TManifestOptions& options);

// Raises EBuildError for an entry the installer would silently leave out or misplace: a file
// named uninstall.exe below the top level (portable installations leave out every
// uninstall.exe, and the registry entry names the top-level one), and an Info.txt below the
// top level (never installed), and a folder named Info.txt. Names compare without regard to
// ASCII case.
void CheckLayout(const std::string& folder_label, const std::vector<TSourceEntry>& entries);

}  // namespace setupkit
