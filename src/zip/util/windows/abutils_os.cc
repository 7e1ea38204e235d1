// The Windows half of AbUtils: drive type, free space, volume labels, the temporary folder
// and temporary file names, the time-zone bias, short names and folder listings, each a thin
// call of the wide Win32 entry point. Query routines answer failure through their result.
#include <windows.h>

#include <string>
#include <vector>

#include "rtl/files.h"
#include "rtl/windows/handle.h"
#include "rtl/windows/win_text.h"
#include "zip/util/abutils.h"
#include "zip/util/abutils_platform.h"

namespace zip {
namespace {

using rtl::win::Utf8Text;
using rtl::win::WideText;

// GetFullPathNameW; empty when the name cannot be expanded.
std::string FullPathName(const std::string& file_name) {
    const std::wstring wide = WideText(file_name);
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetFullPathNameW(wide.c_str(), static_cast<DWORD>(buffer.size()),
                                              buffer.data(), nullptr);
        if (length == 0) {
            return {};
        }
        if (length < buffer.size()) {
            buffer.resize(length);
            return Utf8Text(buffer);
        }
        buffer.assign(length, L'\0');  // too small: `length` counts the terminating zero
    }
}

// The folder part: up to and including the last "\" or ":".
std::string FolderPart(const std::string& path) {
    const std::size_t last = path.find_last_of("\\:");
    return last == std::string::npos ? std::string() : path.substr(0, last + 1);
}

}  // namespace

bool IsRemovableDrive(const std::string& file_name) {
    std::string full = FullPathName(file_name);
    if (full.compare(0, 8, "\\\\?\\UNC\\") == 0) {
        full.erase(0, 8);
    } else if (full.compare(0, 4, "\\\\?\\") == 0) {
        full.erase(0, 4);
    }
    std::string drive;
    std::string folder;
    std::string name;
    SplitFileSpec(full, drive, folder, name);
    if (drive.empty() || drive.back() != '\\') {
        drive += '\\';
    }
    return GetDriveTypeW(WideText(drive).c_str()) == DRIVE_REMOVABLE;
}

int64_t FreeSpaceOnDrive(const std::string& file_name) {
    const std::string folder = FolderPart(FullPathName(file_name));
    ULARGE_INTEGER available{};
    const std::wstring wide = WideText(folder);
    if (!GetDiskFreeSpaceExW(folder.empty() ? nullptr : wide.c_str(), &available, nullptr,
                             nullptr)) {
        return -1;
    }
    return static_cast<int64_t>(available.QuadPart);
}

char DriveOfFileName(const std::string& file_name) {
    const std::string full = FullPathName(file_name);
    return full.find(':') != std::string::npos ? full.front() : 'A';
}

uint32_t WriteVolumeLabel(const std::string& name, char drive) {
    std::string root = "%:\\";
    root[0] = drive;
    const std::string label = name.substr(0, 11);
    if (!SetVolumeLabelW(WideText(root).c_str(), WideText(label).c_str())) {
        return GetLastError();
    }
    return 0;
}

std::string SystemTempDirectory() {
    // A buffer of MAX_PATH first; a longer folder is asked again with the size the system
    // reported, so the text is never cut or left undefined.
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetTempPathW(static_cast<DWORD>(buffer.size()), buffer.data());
        if (length == 0) {
            return {};
        }
        if (length < buffer.size()) {
            buffer.resize(length);
            return AddBackslash(Utf8Text(buffer));
        }
        buffer.assign(length + 1, L'\0');
    }
}

std::string MakeTempFileName(const std::string& folder, bool create_it) {
    const std::string where = rtl::DirectoryExists(folder) ? folder : SystemTempDirectory();
    wchar_t name[MAX_PATH] = {};
    // Unique number 0 lets the system pick a free number and create the file; 1 only forms
    // the name "VMS1.tmp".
    if (GetTempFileNameW(WideText(where).c_str(), L"VMS", create_it ? 0 : 1, name) == 0) {
        return {};
    }
    return Utf8Text(name);
}

int32_t TimeZoneBiasSeconds() {
    TIME_ZONE_INFORMATION zone{};
    switch (GetTimeZoneInformation(&zone)) {
        case TIME_ZONE_ID_STANDARD:
            return (zone.Bias + zone.StandardBias) * 60;
        case TIME_ZONE_ID_DAYLIGHT:
            return (zone.Bias + zone.DaylightBias) * 60;
        case TIME_ZONE_ID_UNKNOWN:
            return zone.Bias * 60;
        default:
            return 0;  // the query failed
    }
}

namespace internal {

std::string ShortNameOf(const std::string& long_path, const std::string& long_name) {
    const std::wstring wide = WideText(long_path);
    const DWORD needed = GetShortPathNameW(wide.c_str(), nullptr, 0);
    if (needed == 0) {
        return long_name;
    }
    std::wstring buffer(needed, L'\0');
    const DWORD length = GetShortPathNameW(wide.c_str(), buffer.data(), needed);
    if (length == 0 || length >= needed) {
        return long_name;
    }
    buffer.resize(length);
    const std::string short_path = Utf8Text(buffer);
    const std::size_t last = short_path.find_last_of("\\:");
    std::string short_name = last == std::string::npos ? short_path : short_path.substr(last + 1);
    return short_name.empty() ? long_name : short_name;
}

std::vector<TFolderEntry> ListFolder(const std::string& folder) {
    std::vector<TFolderEntry> entries;
    WIN32_FIND_DATAW data{};
    rtl::win::UniqueFindHandle search(
        FindFirstFileW(WideText(AddBackslash(folder) + "*").c_str(), &data));
    if (!search) {
        return entries;
    }
    do {
        const std::wstring_view name(data.cFileName);
        if (name == L"." || name == L"..") {
            continue;
        }
        TFolderEntry entry;
        entry.name = Utf8Text(name);
        entry.is_folder = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        entry.is_link = (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
        entries.push_back(std::move(entry));
    } while (FindNextFileW(search.Get(), &data));
    return entries;
}

}  // namespace internal
}  // namespace zip
