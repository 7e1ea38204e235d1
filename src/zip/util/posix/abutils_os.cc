// The POSIX stand-ins for the Windows half of AbUtils, so that the engine runs natively.
// Paths inside the logic keep Windows form with "\" (rtl maps them at the system boundary):
// SystemTempDirectory turns TMPDIR (or /tmp) into that form, '\tmp\', so joining a name to it
// works as on Windows. There are no removable-drive types, volume labels or short names here.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "rtl/files.h"
#include "rtl/system.h"
#include "zip/util/abutils.h"
#include "zip/util/abutils_platform.h"

namespace zip {
namespace {

// The absolute native form of `file_name`: a name starting with "/" (after mapping) or with
// a drive ('D:') is kept, anything else is taken relative to the current folder.
std::string FullPathName(const std::string& file_name) {
    const std::string native = rtl::NativePath(file_name);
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

char DriveOfFileName(const std::string& file_name) {
    const std::string full = FullPathName(file_name);
    return full.find(':') != std::string::npos ? full.front() : 'A';
}

uint32_t WriteVolumeLabel(const std::string&, char) {
    return ENOTSUP;  // POSIX file systems have no DOS volume label to set
}

std::string SystemTempDirectory() {
    std::string folder = rtl::GetEnvironmentVariableText("TMPDIR");
    if (folder.empty()) {
        folder = "/tmp";
    }
    SlashesToBackslashes(folder);
    return AddBackslash(folder);
}

std::string MakeTempFileName(const std::string& folder, bool create_it) {
    std::string path = rtl::DirectoryExists(folder) ? folder : SystemTempDirectory();
    if (!path.empty() && path.back() != '\\') {
        path += '\\';
    }
    auto name_for = [&path](unsigned unique) {
        char suffix[16];
        std::snprintf(suffix, sizeof suffix, "VMS%X.tmp", unique);
        return path + suffix;
    };
    if (!create_it) {
        return name_for(1);
    }
    // As GetTempFileName: start at a number taken from the clock, never 0, and try each of the
    // 65535 numbers once until a new file can be created exclusively.
    unsigned unique =
        static_cast<unsigned>((rtl::GetTickCount64Ms() ^ static_cast<uint64_t>(getpid())) & 0xFFFF);
    for (unsigned tries = 0; tries < 0xFFFF; ++tries) {
        if (unique == 0) {
            unique = 1;
        }
        const std::string name = name_for(unique);
        const int fd =
            open(rtl::NativePath(name).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            close(fd);
            return name;
        }
        if (errno != EEXIST) {
            return {};
        }
        unique = (unique + 1) & 0xFFFF;
    }
    return {};
}

int32_t TimeZoneBiasSeconds() {
    // Bias as Windows counts it: UTC = local time + bias.
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    if (localtime_r(&now, &local) == nullptr) {
        return 0;
    }
    return static_cast<int32_t>(-local.tm_gmtoff);
}

namespace internal {

std::string ShortNameOf(const std::string&, const std::string& long_name) { return long_name; }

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

}  // namespace internal
}  // namespace zip
