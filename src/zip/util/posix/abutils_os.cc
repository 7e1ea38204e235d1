// The POSIX stand-ins for the Windows half of AbUtils, so that the engine runs natively:
// folder listings, and short names, which POSIX file systems do not have.
#include <dirent.h>
#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include "rtl/files.h"
#include "zip/util/abutils.h"
#include "zip/util/abutils_platform.h"

namespace zip::internal {

std::string ShortNameOf(const std::string&, const std::string& long_name) { return long_name; }

std::string NameOnDisk(const std::string&, const std::string& given_name) { return given_name; }

std::vector<TFolderEntry> ListFolder(const std::string& folder) {
    std::vector<TFolderEntry> entries;
    const std::string native = rtl::NativePath(AddBackslash(folder));
    const std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(native.c_str()), &closedir);
    if (!dir) {
        return entries;
    }
    while (const dirent* item = readdir(dir.get())) {
        const std::string name = item->d_name;
        if (name == "." || name == "..") {
            continue;
        }
        struct stat link_info {};
        struct stat info {};
        const std::string path = native + name;
        TFolderEntry entry;
        entry.name = name;
        entry.is_link = lstat(path.c_str(), &link_info) == 0 && S_ISLNK(link_info.st_mode);
        entry.is_folder = stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
        entries.push_back(std::move(entry));
    }
    return entries;
}

}  // namespace zip::internal
