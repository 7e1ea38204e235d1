// The names in a folder, for the uninstaller's messages about what keeps a folder: a thin
// listing per platform (windows/: FindFirstFileW, posix/: readdir), so that the program needs
// no std::filesystem (which would double its size).
#pragma once

#include <string>
#include <vector>

namespace uninstaller {

// The names of the entries directly in `folder` ("." and ".." left out), in the system's
// order; none when it cannot be listed. Never throws but std::bad_alloc.
std::vector<std::string> FolderEntryNames(const std::string& folder);

}  // namespace uninstaller
