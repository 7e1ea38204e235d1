// Files and folders on POSIX. Names go through NativePath; Windows attributes are derived
// from the mode as files.h describes. Folder contents are deleted through directory
// descriptors (openat / unlinkat with O_NOFOLLOW), so a symbolic link is removed itself and
// never followed into another folder.
#include "rtl/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <memory>
#include <string>
#include <string_view>

#include "rtl/datetime.h"
#include "rtl/stream.h"

namespace rtl {

namespace {

// FILETIME counts 100-ns ticks from 1601-01-01; the Unix epoch is 11644473600 s later.
constexpr int64_t kTicksPerSecond = 10000000;
// 369 years with 89 leap days are 134774 days, times 86400 s.
constexpr int64_t kUnixEpochSeconds = 11644473600;

// Keeps errno across closedir, which may change it: DeleteContentsOfFolder returns while its
// DirPtr is still open, and its callers read errno afterwards.
struct DirCloser {
    void operator()(DIR* dir) const {
        const int error = errno;
        closedir(dir);
        errno = error;
    }
};
using DirPtr = std::unique_ptr<DIR, DirCloser>;

// Deletes the entries of the open folder `fd` (owned). errno tells why on false.
bool DeleteContentsOfFolder(int fd) {
    // On success the directory stream takes over `fd`, and closing the stream closes it. On
    // failure the descriptor still belongs to this function and is closed by hand.
    DirPtr dir(fdopendir(fd));
    if (!dir) {
        const int error = errno;
        close(fd);
        errno = error;
        return false;
    }
    const int dir_fd = dirfd(dir.get());
    for (;;) {
        // readdir answers null both at the end and on an error, and sets errno only for the error.
        // Clearing it before each call keeps a leftover code from looking like a failure.
        errno = 0;
        const dirent* entry = readdir(dir.get());
        if (entry == nullptr) {
            return errno == 0;
        }
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") {
            continue;
        }
        struct stat info {};
        // The entry itself is examined, so a link to a folder is not S_ISDIR and goes to the plain
        // unlinkat below.
        if (fstatat(dir_fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT) {
                continue;  // gone meanwhile
            }
            return false;
        }
        if (S_ISDIR(info.st_mode)) {
            // O_NOFOLLOW makes the open fail if the entry was replaced by a link after the
            // fstatat. Each nested level keeps its own descriptor open until it is done.
            const int sub_fd =
                openat(dir_fd, entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            // The recursive call owns `sub_fd` and closes it on every path. It must finish first,
            // as AT_REMOVEDIR only removes an empty folder.
            if (sub_fd < 0 || !DeleteContentsOfFolder(sub_fd)) {
                return false;
            }
            if (unlinkat(dir_fd, entry->d_name, AT_REMOVEDIR) != 0) {
                return false;
            }
        } else if (unlinkat(dir_fd, entry->d_name, 0) != 0) {
            return false;
        }
    }
}

// The last component of a native name, ignoring trailing separators.
std::string_view LastComponent(std::string_view name) {
    // Stopping at one character keeps "/" from becoming empty. "a/b//" gives "b"; "/" gives an
    // empty component, which AttributesOf does not count as hidden.
    while (name.size() > 1 && name.back() == '/') {
        name.remove_suffix(1);
    }
    const std::size_t slash = name.rfind('/');
    return slash == std::string_view::npos ? name : name.substr(slash + 1);
}

// `info` describes a link's target where there is one, while `is_link` and the name belong to the
// link. A link ".x" to a file its owner may not write gives faArchive, faSysFile, faReadOnly and
// faHidden: 0x27.
int32_t AttributesOf(const struct stat& info, bool is_link, std::string_view native_name) {
    int32_t attributes = 0;
    if (S_ISDIR(info.st_mode)) {
        attributes |= faDirectory;
    } else if (S_ISREG(info.st_mode)) {
        attributes |= faArchive;
    } else {
        attributes |= faSysFile;
    }
    if (is_link) {
        attributes |= faSysFile;
    }
    if ((info.st_mode & S_IWUSR) == 0) {
        attributes |= faReadOnly;
    }
    const std::string_view last = LastComponent(native_name);
    if (!last.empty() && last[0] == '.' && last != "." && last != "..") {
        attributes |= faHidden;
    }
    return attributes;
}

// stat that falls back to the link itself when the target is missing; `is_link` tells
// whether `name` is a symbolic link.
bool StatEntry(const std::string& native, struct stat& info, bool& is_link) {
    if (lstat(native.c_str(), &info) != 0) {
        return false;
    }
    is_link = S_ISLNK(info.st_mode);
    if (is_link) {
        // A separate buffer keeps the link's own data in `info` when the target cannot be read.
        struct stat target {};
        if (stat(native.c_str(), &target) == 0) {
            info = target;
        }
    }
    return true;
}

// Callers test this before c_str(), which would stop at the NUL and act on a shorter name.
bool HasNul(const std::string& name) { return name.find('\0') != std::string::npos; }

}  // namespace

std::string NativePath(const std::string& name) {
    std::string native = name;
    for (char& c : native) {
        if (c == '\\') {
            c = '/';
        }
    }
    return native;
}

// A link whose target is missing counts as a file here, because StatEntry falls back to the link.
// DirectoryExists follows links and answers false for it.
bool FileExists(const std::string& name) {
    struct stat info {};
    bool is_link = false;
    return !HasNul(name) && StatEntry(NativePath(name), info, is_link) && !S_ISDIR(info.st_mode);
}

bool DirectoryExists(const std::string& name) {
    struct stat info {};
    return !HasNul(name) && stat(NativePath(name).c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool CreateDir(const std::string& name) {
    if (HasNul(name)) {
        errno = EINVAL;
        return false;
    }
    // The process's umask reduces 0777. An existing folder also gives false, with EEXIST, which is
    // why ForceDirectories asks DirectoryExists afterwards.
    return mkdir(NativePath(name).c_str(), 0777) == 0;
}

bool RemoveFile(const std::string& name) {
    if (HasNul(name)) {
        errno = EINVAL;
        return false;
    }
    const std::string native = NativePath(name);
    struct stat info {};
    // lstat does not follow links, so a link to a folder can still be removed as a file. If lstat
    // fails, unlink is tried anyway and supplies errno.
    if (lstat(native.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
        errno = EISDIR;
        return false;
    }
    return unlink(native.c_str()) == 0;
}

bool RemoveDir(const std::string& name) {
    if (HasNul(name)) {
        errno = EINVAL;
        return false;
    }
    return rmdir(NativePath(name).c_str()) == 0;
}

bool MoveFileOver(const std::string& source, const std::string& target) {
    if (HasNul(source) || HasNul(target)) {
        errno = EINVAL;
        return false;
    }
    return rename(NativePath(source).c_str(), NativePath(target).c_str()) == 0;
}

bool DeleteDirectoryContents(const std::string& name) {
    if (HasNul(name)) {
        errno = EINVAL;
        return false;
    }
    const int fd = open(NativePath(name).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // DeleteContentsOfFolder takes over the descriptor, so there is nothing to close here on
    // either result.
    return fd >= 0 && DeleteContentsOfFolder(fd);
}

bool QueryFileData(const std::string& name, TFileData& data) {
    if (HasNul(name)) {
        errno = EINVAL;
        return false;
    }
    const std::string native = NativePath(name);
    struct stat info {};
    bool is_link = false;
    if (!StatEntry(native, info, is_link)) {
        return false;
    }
    data.attributes = AttributesOf(info, is_link, native);
    data.size_bytes = S_ISREG(info.st_mode) ? static_cast<int64_t>(info.st_size) : 0;
    // Unix time 0 becomes 116444736000000000 ticks; nanoseconds below a full tick are dropped.
    // `data` is written only after StatEntry succeeded.
    data.last_write_time =
        (static_cast<int64_t>(info.st_mtim.tv_sec) + kUnixEpochSeconds) * kTicksPerSecond +
        static_cast<int64_t>(info.st_mtim.tv_nsec) / 100;
    return true;
}

int64_t FileSize(const std::string& name) {
    TFileData data;
    return QueryFileData(name, data) ? data.size_bytes : -1;
}

bool IsLink(const std::string& name) {
    struct stat info {};
    return !HasNul(name) && lstat(NativePath(name).c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

// The failure value -1 has every bit set, so callers must compare with -1 before testing single
// fa* bits.
int32_t FileGetAttr(const std::string& name) {
    TFileData data;
    return QueryFileData(name, data) ? data.attributes : -1;
}

namespace {

// The mode FileSetAttr gives a file now in `old_mode`: read-only removes every write bit,
// anything else gives the owner write permission back.
mode_t ModeForAttributes(mode_t old_mode, int32_t attributes) {
    mode_t mode = old_mode;
    if ((attributes & faReadOnly) != 0) {
        mode &= static_cast<mode_t>(~(S_IWUSR | S_IWGRP | S_IWOTH));
    } else {
        mode |= S_IWUSR;
    }
    return mode;
}

}  // namespace

int FileSetAttr(const std::string& name, int32_t attributes) {
    if (HasNul(name)) {
        return EINVAL;
    }
    const std::string native = NativePath(name);
    struct stat info {};
    if (stat(native.c_str(), &info) != 0) {
        return errno;
    }
    // The mask drops the file type and keeps the permission, set-id and sticky bits, so chmod puts
    // those back unchanged.
    const mode_t old_mode = info.st_mode & 07777;
    const mode_t mode = ModeForAttributes(old_mode, attributes);
    // Without a change chmod is not called, so a caller who does not own the file still gets 0.
    if (mode == old_mode) {
        return 0;
    }
    return chmod(native.c_str(), mode) == 0 ? 0 : errno;
}

// Works through the open descriptor, so it reaches the right file even if its name has since been
// moved or reused.
int TFileStream::SetAttributes(int32_t attributes) {
    const int fd = static_cast<int>(handle_);
    struct stat info {};
    if (fstat(fd, &info) != 0) {
        return errno;
    }
    const mode_t old_mode = info.st_mode & 07777;
    const mode_t mode = ModeForAttributes(old_mode, attributes);
    if (mode == old_mode) {
        return 0;
    }
    return fchmod(fd, mode) == 0 ? 0 : errno;
}

bool FileTimeToLocalDos(int64_t file_time, uint32_t& dos) {
    // Floor division, so that stamps before 1970 land on the right second.
    int64_t seconds = file_time / kTicksPerSecond;
    // C++ division rounds towards zero: -1 tick gives 0 with remainder -1, and the correction
    // makes it second -1.
    if (file_time % kTicksPerSecond < 0) {
        --seconds;
    }
    const time_t unix_seconds = static_cast<time_t>(seconds - kUnixEpochSeconds);
    tm local{};
    if (localtime_r(&unix_seconds, &local) == nullptr) {
        return false;
    }
    const int year = local.tm_year + 1900;
    // The packed year has seven bits, 0 to 127 counted from 1980.
    if (year < 1980 || year > 2107) {
        return false;
    }
    const int second = local.tm_sec > 59 ? 59 : local.tm_sec;  // a leap second
    // 15 March 2024, 13:45:31 packs to date 0x586F and time 0x6DAF. Seconds are stored in steps of
    // two, so 31 reads back as 30.
    const auto date =
        static_cast<uint32_t>(((year - 1980) << 9) | ((local.tm_mon + 1) << 5) | local.tm_mday);
    const auto time =
        static_cast<uint32_t>((local.tm_hour << 11) | (local.tm_min << 5) | (second / 2));
    dos = (date << 16) | time;
    return true;
}

namespace {

// The modification times utimensat and futimens take for a local DOS date and time (the
// access time left alone); 0 or EINVAL for an impossible date.
int TimesForDos(uint32_t dos_local, timespec (&times)[2]) {
    const int year = 1980 + static_cast<int>(dos_local >> 25);
    const int month = static_cast<int>((dos_local >> 21) & 0x0F);
    const int day = static_cast<int>((dos_local >> 16) & 0x1F);
    const int hour = static_cast<int>((dos_local >> 11) & 0x1F);
    const int minute = static_cast<int>((dos_local >> 5) & 0x3F);
    const int second = static_cast<int>(dos_local & 0x1F) * 2;
    // DaysInMonth answers 0 for month 0 or 13 to 15, so no day passes there. The test must come
    // before mktime, which would turn 30 February into a day in March instead of failing. Seconds
    // fields 30 and 31 give 60 and 62 and are refused.
    if (day < 1 || day > DaysInMonth(year, month) || hour > 23 || minute > 59 || second > 59) {
        return EINVAL;
    }
    tm local{};
    local.tm_year = year - 1900;
    local.tm_mon = month - 1;
    local.tm_mday = day;
    local.tm_hour = hour;
    local.tm_min = minute;
    local.tm_sec = second;
    local.tm_isdst = -1;  // let the time zone rules decide
    errno = 0;
    const time_t stamp = mktime(&local);
    if (stamp == static_cast<time_t>(-1) && errno != 0) {
        return errno;
    }
    times[0] = {};
    times[0].tv_nsec = UTIME_OMIT;  // the last-access time stays
    times[1] = {};
    times[1].tv_sec = stamp;
    return 0;
}

}  // namespace

int FileSetDate(const std::string& name, uint32_t dos_local) {
    if (HasNul(name)) {
        return EINVAL;
    }
    timespec times[2];
    if (const int error = TimesForDos(dos_local, times); error != 0) {
        return error;
    }
    return utimensat(AT_FDCWD, NativePath(name).c_str(), times, 0) == 0 ? 0 : errno;
}

// Writing to the file afterwards updates its modification time again, so this belongs after the
// last Write.
int TFileStream::SetDate(uint32_t dos_local) {
    timespec times[2];
    if (const int error = TimesForDos(dos_local, times); error != 0) {
        return error;
    }
    return futimens(static_cast<int>(handle_), times) == 0 ? 0 : errno;
}

}  // namespace rtl
