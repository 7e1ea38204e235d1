// Files and folders through the wide Win32 entry points, every name made wide by WidePath
// (verbatim "\\?\" paths, so nothing here stops at MAX_PATH). Folder contents are enumerated
// with FindFirstFileW below the folder's wide name; a folder that is a reparse point (junction
// or symbolic link) is removed as a link, never entered. DOS times go through the system's own
// conversions.
#include "rtl/files.h"

#include <windows.h>

#include <string>

#include "rtl/datetime.h"
#include "rtl/stream.h"
#include "rtl/windows/handle.h"
#include "rtl/windows/wide_path.h"

namespace rtl {

namespace {

std::wstring JoinWide(const std::wstring& folder, const wchar_t* name) {
    std::wstring path = folder;
    if (!path.empty() && path.back() != L'\\' && path.back() != L'/') {
        path += L'\\';
    }
    path += name;
    return path;
}

bool IsDotEntry(const wchar_t* name) {
    return name[0] == L'.' && (name[1] == 0 || (name[1] == L'.' && name[2] == 0));
}

// Deletes what is inside `folder`; GetLastError tells why on false.
bool DeleteContentsWide(const std::wstring& folder) {
    WIN32_FIND_DATAW entry{};
    win::UniqueFindHandle find(FindFirstFileW(JoinWide(folder, L"*").c_str(), &entry));
    if (!find) {
        return false;
    }
    do {
        if (IsDotEntry(entry.cFileName)) {
            continue;
        }
        const std::wstring path = JoinWide(folder, entry.cFileName);
        const DWORD attributes = entry.dwFileAttributes;
        if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            // A junction or folder link: RemoveDirectoryW removes the link, not the target.
            if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0 && !DeleteContentsWide(path)) {
                return false;
            }
            if (!RemoveDirectoryW(path.c_str())) {
                return false;
            }
        } else if (!DeleteFileW(path.c_str())) {
            return false;
        }
    } while (FindNextFileW(find.Get(), &entry));
    const DWORD error = GetLastError();
    if (error != ERROR_NO_MORE_FILES) {
        return false;
    }
    SetLastError(ERROR_SUCCESS);
    return true;
}

bool HasNul(const std::string& name) {
    if (name.find('\0') == std::string::npos) {
        return false;
    }
    SetLastError(ERROR_INVALID_NAME);
    return true;
}

DWORD AttributesOf(const std::string& name) {
    return HasNul(name) ? INVALID_FILE_ATTRIBUTES : GetFileAttributesW(win::WidePath(name).c_str());
}

}  // namespace

std::string NativePath(const std::string& name) { return name; }

bool FileExists(const std::string& name) {
    const DWORD attributes = AttributesOf(name);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool DirectoryExists(const std::string& name) {
    const DWORD attributes = AttributesOf(name);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool CreateDir(const std::string& name) {
    return !HasNul(name) && CreateDirectoryW(win::WidePath(name).c_str(), nullptr) != 0;
}

bool RemoveFile(const std::string& name) {
    return !HasNul(name) && DeleteFileW(win::WidePath(name).c_str()) != 0;
}

bool RemoveDir(const std::string& name) {
    return !HasNul(name) && RemoveDirectoryW(win::WidePath(name).c_str()) != 0;
}

bool MoveFileOver(const std::string& source, const std::string& target) {
    if (HasNul(source) || HasNul(target)) {
        return false;
    }
    const std::wstring wide_source = win::WidePath(source);
    const std::wstring wide_target = win::WidePath(target);
    // The system refuses to replace a read-only file (and some versions a hidden or system
    // one); a folder is never replaced, so its attributes stay.
    constexpr DWORD kProtecting =
        FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
    constexpr DWORD kFlags = MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH;
    // Tried first as it is: a new name or an ordinary file needs no look at the old one.
    if (MoveFileExW(wide_source.c_str(), wide_target.c_str(), kFlags)) {
        return true;
    }
    const DWORD first_error = GetLastError();
    const DWORD old_attributes = GetFileAttributesW(wide_target.c_str());
    const bool cleared = old_attributes != INVALID_FILE_ATTRIBUTES &&
                         (old_attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 &&
                         (old_attributes & kProtecting) != 0 &&
                         SetFileAttributesW(wide_target.c_str(), old_attributes & ~kProtecting);
    if (!cleared) {
        SetLastError(first_error);
        return false;
    }
    if (MoveFileExW(wide_source.c_str(), wide_target.c_str(), kFlags)) {
        return true;
    }
    const DWORD error = GetLastError();
    SetFileAttributesW(wide_target.c_str(), old_attributes);
    SetLastError(error);
    return false;
}

bool DeleteDirectoryContents(const std::string& name) {
    return !HasNul(name) && DeleteContentsWide(win::WidePath(name));
}

bool QueryFileData(const std::string& name, TFileData& data) {
    WIN32_FILE_ATTRIBUTE_DATA info{};
    if (HasNul(name) ||
        !GetFileAttributesExW(win::WidePath(name).c_str(), GetFileExInfoStandard, &info)) {
        return false;
    }
    data.attributes = static_cast<int32_t>(info.dwFileAttributes);
    data.size_bytes =
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0
            ? 0
            : static_cast<int64_t>((uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow);
    data.last_write_time = static_cast<int64_t>(
        (uint64_t{info.ftLastWriteTime.dwHighDateTime} << 32) | info.ftLastWriteTime.dwLowDateTime);
    return true;
}

int64_t FileSize(const std::string& name) {
    TFileData data;
    return QueryFileData(name, data) ? data.size_bytes : -1;
}

bool IsLink(const std::string& name) {
    const DWORD attributes = AttributesOf(name);
    return attributes != INVALID_FILE_ATTRIBUTES &&
           (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

int32_t FileGetAttr(const std::string& name) {
    const DWORD attributes = AttributesOf(name);
    return attributes == INVALID_FILE_ATTRIBUTES ? -1 : static_cast<int32_t>(attributes);
}

int FileSetAttr(const std::string& name, int32_t attributes) {
    if (HasNul(name)) {
        return ERROR_INVALID_NAME;
    }
    // The folder bit describes the entry and cannot be set; the system is given the rest.
    const auto settable = static_cast<DWORD>(attributes) & ~DWORD{FILE_ATTRIBUTE_DIRECTORY};
    if (!SetFileAttributesW(win::WidePath(name).c_str(), settable)) {
        return static_cast<int>(GetLastError());
    }
    return 0;
}

int TFileStream::SetAttributes(int32_t attributes) {
    // The folder bit describes the entry and cannot be set; 0 in the record would mean "no
    // change", so no attributes at all are asked for as FILE_ATTRIBUTE_NORMAL.
    FILE_BASIC_INFO info{};
    info.FileAttributes = static_cast<DWORD>(attributes) & ~DWORD{FILE_ATTRIBUTE_DIRECTORY};
    if (info.FileAttributes == 0) {
        info.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    }
    if (!SetFileInformationByHandle(reinterpret_cast<HANDLE>(handle_), FileBasicInfo, &info,
                                    sizeof info)) {
        return static_cast<int>(GetLastError());
    }
    return 0;
}

bool FileTimeToLocalDos(int64_t file_time, uint32_t& dos) {
    if (file_time < 0) {
        return false;
    }
    FILETIME utc{};
    utc.dwLowDateTime = static_cast<DWORD>(static_cast<uint64_t>(file_time) & 0xFFFFFFFFu);
    utc.dwHighDateTime = static_cast<DWORD>(static_cast<uint64_t>(file_time) >> 32);
    FILETIME local{};
    SYSTEMTIME fields{};
    WORD date = 0;
    WORD time = 0;
    // The year is checked here too: not every FileTimeToDosDateTime refuses years past 2107.
    if (!FileTimeToLocalFileTime(&utc, &local) || !FileTimeToSystemTime(&local, &fields) ||
        fields.wYear < 1980 || fields.wYear > 2107 ||
        !FileTimeToDosDateTime(&local, &date, &time)) {
        return false;
    }
    dos = (uint32_t{date} << 16) | time;
    return true;
}

namespace {

// The UTC file time of a local DOS date and time; 0 or the system's error code (the fields
// are checked here, so that an impossible date fails the same way as on POSIX whatever the
// system's converter would make of it).
int FileTimeForDos(uint32_t dos_local, FILETIME& utc) {
    const int year = 1980 + static_cast<int>(dos_local >> 25);
    const int month = static_cast<int>((dos_local >> 21) & 0x0F);
    const int day = static_cast<int>((dos_local >> 16) & 0x1F);
    if (day < 1 || day > DaysInMonth(year, month) || ((dos_local >> 11) & 0x1F) > 23 ||
        ((dos_local >> 5) & 0x3F) > 59 || (dos_local & 0x1F) > 29) {
        return ERROR_INVALID_PARAMETER;
    }
    FILETIME local{};
    if (!DosDateTimeToFileTime(static_cast<WORD>(dos_local >> 16),
                               static_cast<WORD>(dos_local & 0xFFFF), &local) ||
        !LocalFileTimeToFileTime(&local, &utc)) {
        const DWORD error = GetLastError();
        return error != 0 ? static_cast<int>(error) : ERROR_INVALID_PARAMETER;
    }
    return 0;
}

}  // namespace

int FileSetDate(const std::string& name, uint32_t dos_local) {
    if (HasNul(name)) {
        return ERROR_INVALID_NAME;
    }
    FILETIME utc{};
    if (const int error = FileTimeForDos(dos_local, utc); error != 0) {
        return error;
    }
    // Attribute access is enough for SetFileTime; backup semantics let folders be opened too.
    win::UniqueHandle file(CreateFileW(win::WidePath(name).c_str(), FILE_WRITE_ATTRIBUTES,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                       nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                                       nullptr));
    if (!file || !SetFileTime(file.Get(), nullptr, nullptr, &utc)) {
        return static_cast<int>(GetLastError());
    }
    return 0;
}

int TFileStream::SetDate(uint32_t dos_local) {
    FILETIME utc{};
    if (const int error = FileTimeForDos(dos_local, utc); error != 0) {
        return error;
    }
    // A time set on the handle stays: closing it after the last write does not move it.
    if (!SetFileTime(reinterpret_cast<HANDLE>(handle_), nullptr, nullptr, &utc)) {
        return static_cast<int>(GetLastError());
    }
    return 0;
}

}  // namespace rtl
