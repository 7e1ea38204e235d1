// The two folder rules that the installer and the uninstaller share (declared in
// earlier_installation.h): whether a path passes through a link or junction, and the deletion
// of a file the program is entitled to delete. Kept apart from the script reader so that a
// program without the archive engine can link them.
#include "app/earlier_installation.h"
#include "rtl/files.h"

namespace app {

bool PassesThroughLink(const std::string& folder, std::string_view relative) {
    std::string path = folder;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = relative.find('\\', start);
        path += "\\";
        path += relative.substr(start, end - start);
        if (rtl::IsLink(path)) {
            return true;
        }
        if (end == std::string_view::npos) {
            return false;
        }
        start = end + 1;
    }
}

bool DeleteOwnFile(const std::string& file) {
    if (rtl::RemoveFile(file)) {
        return true;
    }
    const std::int32_t attributes = rtl::FileGetAttr(file);
    return attributes != -1 && (attributes & rtl::faReadOnly) != 0 &&
           rtl::FileSetAttr(file, attributes & ~rtl::faReadOnly) == 0 && rtl::RemoveFile(file);
}

}  // namespace app
