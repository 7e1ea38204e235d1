// The names in a folder on POSIX (see folder_entries.h).
#include "uninstaller/folder_entries.h"

#include <dirent.h>

#include "rtl/files.h"

namespace uninstaller {

// Collects the names of a folder's entries in the order the system lists them, leaving out the
// folder itself and its parent. A folder that cannot be opened gives an empty list, the same
// answer as an empty folder.
std::vector<std::string> FolderEntryNames(const std::string& folder) {
    std::vector<std::string> names;
    DIR* listing = opendir(rtl::NativePath(folder).c_str());
    if (listing == nullptr) {
        return names;
    }
    while (const dirent* entry = readdir(listing)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") {
            names.push_back(name);
        }
    }
    closedir(listing);
    return names;
}

}  // namespace uninstaller
