// Destination folders. Well-known folders come from the system through the support library's
// special folders (so tests see them through the recording fake); comparisons fold ASCII
// case only, as the file system does for the names that matter here.
#include "app/destination.h"

#include "rtl/files.h"
#include "rtl/strings.h"
#include "support/shell.h"
#include "support/text.h"

namespace app {

namespace {

constexpr std::string_view kForbiddenInNames = "<>:\"/\\|?*";
// What a component of a path may not hold besides the control characters ("/" and "\"
// separate components).
constexpr std::string_view kForbiddenInComponents = "<>:\"|?*";

// CSIDL numbers of the folders that are never a destination themselves.
constexpr int kWellKnownFolders[] = {
    5,   // Documents
    16,  // Desktop
    25,  // common Desktop
    26,  // roaming application data
    28,  // local application data
    35,  // common application data
    36,  // Windows
    37,  // system
    38,  // Program Files
    40,  // the user's profile
    42,  // Program Files (x86)
    43,  // Common Files
    46,  // common Documents
};

// `path` with "/" turned into "\" and trailing separators removed.
std::string Normalized(std::string_view path) {
    std::string result(path);
    for (char& c : result) {
        if (c == '/') {
            c = '\\';
        }
    }
    while (!result.empty() && result.back() == '\\') {
        result.pop_back();
    }
    return result;
}

// Whether `name` (one component) is a DOS device name, with or without an extension.
bool IsDeviceName(std::string_view name) {
    std::string_view stem = name.substr(0, name.find('.'));
    while (!stem.empty() && stem.back() == ' ') {
        stem.remove_suffix(1);
    }
    for (std::string_view device : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"}) {
        if (rtl::SameTextAscii(stem, device)) {
            return true;
        }
    }
    return stem.size() == 4 &&
           (rtl::SameTextAscii(stem.substr(0, 3), "COM") ||
            rtl::SameTextAscii(stem.substr(0, 3), "LPT")) &&
           stem[3] >= '0' && stem[3] <= '9';
}

// Whether normalised `path` is a drive root ("C:"), the file system's root ("") or a share
// root ("\\server\share").
bool IsRoot(std::string_view path) {
    if (path.empty() || (path.size() == 2 && path[1] == ':')) {
        return true;
    }
    if (path.substr(0, 2) == "\\\\") {
        const std::size_t server_end = path.find('\\', 2);
        return server_end == std::string_view::npos ||
               path.find('\\', server_end + 1) == std::string_view::npos;
    }
    return false;
}

// The length of the root of normalised `path` that IsRefusedDestination does not look into:
// "\\server\share" for a network path, else the text up to and including the first ":\"
// (the drive; on POSIX, where tests put a drive-like folder into a longer path, everything
// before it too); 0 for a path with neither.
std::size_t RootLength(std::string_view path) {
    if (path.substr(0, 2) == "\\\\") {
        const std::size_t server_end = path.find('\\', 2);
        if (server_end == std::string_view::npos) {
            return path.size();
        }
        const std::size_t share_end = path.find('\\', server_end + 1);
        return share_end == std::string_view::npos ? path.size() : share_end;
    }
    const std::size_t drive = path.find(":\\");
    return drive == std::string_view::npos ? 0 : drive + 2;
}

// Whether `name` (one component, not empty) names what it says: no trailing dot or space
// (which the system drops, and which "." and ".." end with), no forbidden character, no
// device.
bool IsPlainName(std::string_view name) {
    if (name.back() == '.' || name.back() == ' ') {
        return false;
    }
    for (char c : name) {
        if (static_cast<unsigned char>(c) < 32 ||
            kForbiddenInComponents.find(c) != std::string_view::npos) {
            return false;
        }
    }
    return !IsDeviceName(name);
}

// Whether every component of normalised `path` after its root is a plain name.
bool HasOnlyPlainComponents(std::string_view path) {
    std::size_t start = RootLength(path);
    while (start < path.size()) {
        std::size_t end = path.find('\\', start);
        if (end == std::string_view::npos) {
            end = path.size();
        }
        const std::string_view component = path.substr(start, end - start);
        if (!component.empty() && !IsPlainName(component)) {
            return false;
        }
        start = end + 1;
    }
    return true;
}

// Whether `folder` (as given) holds ":\" after a drive letter that begins a component, as
// every local destination does.
bool HasDrive(std::string_view folder) {
    const std::size_t colon = folder.find(":\\");
    if (colon == std::string_view::npos || colon == 0) {
        return false;
    }
    const char letter = folder[colon - 1];
    const bool is_letter = (letter >= 'A' && letter <= 'Z') || (letter >= 'a' && letter <= 'z');
    return is_letter && (colon == 1 || folder[colon - 2] == '\\' || folder[colon - 2] == '/');
}

bool IsWellKnownFolder(const std::string& path) {
    const auto same = [&path](std::string_view folder) {
        const std::string known = Normalized(folder);
        return !known.empty() && rtl::SameTextAscii(path, known);
    };
    for (int csidl : kWellKnownFolders) {
        if (same(support::SpecialFolder(csidl))) {
            return true;
        }
    }
    const std::string local = support::SpecialFolder(support::kCsidlLocalAppData);
    return same(ProgramFilesFolder()) || (!local.empty() && same(local + "Programs"));
}

// `path` without trailing separators, its separators kept as written.
std::string WithoutTrailingSeparators(std::string path) {
    while (!path.empty() && (path.back() == '\\' || path.back() == '/')) {
        path.pop_back();
    }
    return path;
}

// F without its last part ("" for a root).
std::string ParentFolder(const std::string& folder) {
    const std::string path = WithoutTrailingSeparators(folder);
    const std::size_t separator = path.find_last_of("\\/");
    return separator == std::string::npos ? std::string() : path.substr(0, separator);
}

}  // namespace

std::size_t InvisibleFormattingAt(std::string_view text, std::size_t at) {
    const auto byte = [&text](std::size_t i) {
        return i < text.size() ? static_cast<unsigned char>(text[i]) : 0u;
    };
    const unsigned lead = byte(at);
    // The sequence's length and code point; a malformed or overlong one is none of these.
    std::size_t length = 0;
    char32_t code = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        code = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        code = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        code = lead & 0x07;
    } else {
        return 0;
    }
    for (std::size_t i = 1; i < length; ++i) {
        const unsigned next = byte(at + i);
        if ((next & 0xC0) != 0x80) {
            return 0;
        }
        code = code << 6 | (next & 0x3F);
    }
    const auto in = [code](char32_t low, char32_t high) { return code >= low && code <= high; };
    const bool invisible = in(0x80, 0x9F) || code == 0xAD || code == 0x61C || code == 0x180E ||
                           code == 0x200B || in(0x200E, 0x200F) || in(0x202A, 0x202E) ||
                           in(0x2060, 0x2064) || in(0x2066, 0x206F) || code == 0xFEFF ||
                           in(0xFFF9, 0xFFFB) || in(0xE0000, 0xE007F);
    return invisible ? length : 0;
}

std::string ReplaceInvisibleFormatting(std::string_view text) {
    std::string result;
    result.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (const std::size_t invisible = InvisibleFormattingAt(text, i); invisible != 0) {
            result.push_back('_');
            i += invisible - 1;
        } else {
            result.push_back(text[i]);
        }
    }
    return result;
}

std::string FolderName(std::string_view title) {
    std::string name;
    name.reserve(title.size());
    for (const char c : ReplaceInvisibleFormatting(title)) {
        const bool forbidden = static_cast<unsigned char>(c) < 32 ||
                               kForbiddenInNames.find(c) != std::string_view::npos;
        name.push_back(forbidden ? '_' : c);
    }
    while (!name.empty() && (name.back() == '.' || name.back() == ' ')) {
        name.pop_back();
    }
    if (!title.empty() && (name.empty() || IsDeviceName(name))) {
        name.insert(0, "_");
    }
    return name;
}

std::string TitleProblem(std::string_view title) {
    const std::string name = FolderName(title);
    if (name.empty()) {
        return "it is empty; the installer names the application's folder, shortcut and links "
               "after it";
    }
    const std::size_t units = rtl::Utf8ToUtf16(name).size();
    if (units > kMaxFolderNameUnits) {
        return support::Concat(
            {"the folder named after it would have ", std::to_string(units),
             " UTF-16 units; the installer takes at most ", std::to_string(kMaxFolderNameUnits),
             " (Windows allows 255 in a name, and the shortcut and the default folders need "
             "room)"});
    }
    return {};
}

std::string ProgramFilesFolder() {
    const std::string folder = support::SpecialFolder(support::kCsidlProgramFiles);
    return support::IsWindows64()
               ? support::RemoveAll(folder, " (x86)", support::TCaseMatch::cmIgnoreCase)
               : folder;
}

std::vector<std::string> FolderSuggestions(std::string_view program_folder,
                                           std::string_view folder_name) {
    const std::string local = support::SpecialFolder(support::kCsidlLocalAppData);
    return {
        support::AddPath(program_folder, folder_name),
        support::AddPath("C:", folder_name),
        support::AddPath(local, folder_name),
        support::AddPath(local, "Programs\\" + std::string(folder_name)),
        support::AddPath(support::SpecialFolder(support::kCsidlDesktopDirectory), folder_name),
        support::AddPath(ProgramFilesFolder(), folder_name),
    };
}

std::string DestinationFolder(std::string_view text, std::string_view folder_name) {
    if (text.size() >= folder_name.size() &&
        text.substr(text.size() - folder_name.size()) == folder_name) {
        return std::string(text);
    }
    return support::AddPath(text, folder_name);
}

bool IsRefusedDestination(std::string_view folder) {
    const std::string path = Normalized(folder);
    return IsRoot(path) || !HasOnlyPlainComponents(path) || IsWellKnownFolder(path);
}

TDestinationCheck CreateDestination(const std::string& folder, std::vector<std::string>& created) {
    created.clear();
    if (!HasDrive(folder) || IsRefusedDestination(folder)) {
        return TDestinationCheck::dcInvalid;
    }
    // The missing levels, innermost first, found before anything is created.
    std::vector<std::string> missing;
    for (std::string level = WithoutTrailingSeparators(folder);
         !level.empty() && !IsRoot(Normalized(level)) && !rtl::DirectoryExists(level);
         level = ParentFolder(level)) {
        missing.push_back(level);
    }
    TDestinationCheck check = TDestinationCheck::dcAccepted;
    if (!rtl::ForceDirectories(folder)) {
        const std::string parent = ParentFolder(folder);
        check = !parent.empty() && rtl::DirectoryExists(parent) ? TDestinationCheck::dcInaccessible
                                                                : TDestinationCheck::dcInvalid;
        // A destination that cannot be had leaves nothing behind: the levels made on the way
        // are empty (RemoveDir takes no other), and go again.
        for (const std::string& level : missing) {
            if (rtl::DirectoryExists(level)) {
                rtl::RemoveDir(level);
            }
        }
    }
    for (auto level = missing.rbegin(); level != missing.rend(); ++level) {
        if (rtl::DirectoryExists(*level)) {
            created.push_back(*level);
        }
    }
    return check;
}

}  // namespace app
