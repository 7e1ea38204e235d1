// The folder-tree creation shared by both platforms. Names are Windows paths; a root (a
// drive "C:" or "C:\", a leading "\", or a UNC "\\server\share") is never created, only
// tested, so odd input ends after at most one step per name component.
#include <string>

#include "rtl/files.h"

namespace rtl {

namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

bool IsAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Length of the root of `name`: "\\server\share" (up to before the separator that follows,
// or all of a shorter UNC name), "C:\" or "C:", a single leading separator, or 0 for a
// relative name.
std::size_t RootLength(const std::string& name) {
    const std::size_t size = name.size();
    if (size >= 2 && IsSeparator(name[0]) && IsSeparator(name[1])) {
        std::size_t i = 2;
        for (int component = 0; component < 2; ++component) {
            while (i < size && IsSeparator(name[i])) {
                ++i;
            }
            while (i < size && !IsSeparator(name[i])) {
                ++i;
            }
        }
        return i;
    }
    if (size >= 2 && IsAsciiLetter(name[0]) && name[1] == ':') {
        return size >= 3 && IsSeparator(name[2]) ? 3 : 2;
    }
    return size >= 1 && IsSeparator(name[0]) ? 1 : 0;
}

}  // namespace

bool ForceDirectories(const std::string& name) {
    std::string folder = name;
    const std::size_t root = RootLength(folder);
    while (folder.size() > root && IsSeparator(folder.back())) {
        folder.pop_back();
    }
    if (folder.empty()) {
        return false;
    }
    if (folder.size() <= root || DirectoryExists(folder)) {
        return DirectoryExists(folder);
    }
    // The parent: everything before the last component, without its trailing separators.
    std::size_t end = folder.size();
    while (end > root && !IsSeparator(folder[end - 1])) {
        --end;
    }
    while (end > root && IsSeparator(folder[end - 1])) {
        --end;
    }
    if (end > 0 && !ForceDirectories(folder.substr(0, end))) {
        return false;
    }
    // Someone else may have created it meanwhile: the folder existing is what counts.
    return CreateDir(folder) || DirectoryExists(folder);
}

}  // namespace rtl
