// Volume queries on POSIX: no drive is removable; free space from statvfs.
#include "rtl/volumes.h"

#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>

#include "rtl/files.h"

namespace rtl {
namespace {

// The absolute native form of `file_name`: a name starting with "/" (after mapping) or with
// a drive ('D:') is kept, anything else is taken relative to the current folder.
std::string FullPathName(const std::string& file_name) {
    const std::string native = NativePath(file_name);
    if (!native.empty() && native.front() == '/') {
        return native;
    }
    if (native.size() >= 2 && native[1] == ':') {
        return native;
    }
    std::string cwd(4096, '\0');
    while (getcwd(cwd.data(), cwd.size()) == nullptr) {
        if (errno != ERANGE) {
            return native;
        }
        cwd.assign(cwd.size() * 2, '\0');
    }
    cwd.resize(cwd.find('\0'));
    return cwd + (cwd.back() == '/' ? "" : "/") + native;
}

}  // namespace

bool IsRemovableDrive(const std::string&) { return false; }

int64_t FreeSpaceOnDrive(const std::string& file_name) {
    const std::string full = FullPathName(file_name);
    const std::size_t last = full.find_last_of('/');
    const std::string folder = last == std::string::npos ? "." : full.substr(0, last + 1);
    struct statvfs volume {};
    if (statvfs(folder.c_str(), &volume) != 0) {
        return -1;
    }
    return static_cast<int64_t>(volume.f_bavail) * static_cast<int64_t>(volume.f_frsize);
}

}  // namespace rtl
