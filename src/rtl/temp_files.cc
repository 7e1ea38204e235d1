// The temporary-name generator shared by both platforms.
#include "rtl/temp_files.h"

#include <cstdio>

namespace rtl {

std::string TempFileName(const std::string& folder, unsigned number) {
    char name[16];
    std::snprintf(name, sizeof name, "VMS%X.tmp", number);
    std::string path = folder;
    if (!path.empty() && path.back() != '\\') {
        path += '\\';
    }
    return path + name;
}

}  // namespace rtl
