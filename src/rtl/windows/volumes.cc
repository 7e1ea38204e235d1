// Volume queries on Windows: GetDriveTypeW of the drive root, GetDiskFreeSpaceExW of the
// folder (its WidePath, so a folder past MAX_PATH is asked too), both on the full path name.
#include "rtl/volumes.h"

#include <windows.h>

#include <algorithm>
#include <string>

#include "rtl/windows/wide_path.h"
#include "rtl/windows/win_text.h"

namespace rtl {
namespace {

using win::Utf8Text;
using win::WideText;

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

// The drive of a full path's folder part: "D:", or "\\server\share" for a network path
// (everything before its fourth "\"); empty when it has neither.
std::string DriveOf(std::string path) {
    std::replace(path.begin(), path.end(), '/', '\\');
    const std::size_t last = path.find_last_of("\\/:");
    const std::string folder = last == std::string::npos ? std::string() : path.substr(0, last + 1);
    if (folder.find("\\\\") == std::string::npos) {
        const std::size_t colon = folder.find(':');
        return colon == std::string::npos ? std::string() : folder.substr(0, colon + 1);
    }
    std::size_t seen = 0;
    for (std::size_t i = 0; i < folder.size(); ++i) {
        if (folder[i] == '\\' && ++seen == 4) {
            return folder.substr(0, i);
        }
    }
    return folder;
}

}  // namespace

bool IsRemovableDrive(const std::string& file_name) {
    std::string full = FullPathName(file_name);
    if (full.compare(0, 8, "\\\\?\\UNC\\") == 0) {
        full.erase(0, 8);
    } else if (full.compare(0, 4, "\\\\?\\") == 0) {
        full.erase(0, 4);
    }
    std::string drive = DriveOf(full);
    if (drive.empty() || drive.back() != '\\') {
        drive += '\\';
    }
    return GetDriveTypeW(WideText(drive).c_str()) == DRIVE_REMOVABLE;
}

int64_t FreeSpaceOnDrive(const std::string& file_name) {
    const std::string folder = FolderPart(FullPathName(file_name));
    ULARGE_INTEGER available{};
    const std::wstring wide = win::WidePath(folder);
    if (!GetDiskFreeSpaceExW(folder.empty() ? nullptr : wide.c_str(), &available, nullptr,
                             nullptr)) {
        return -1;
    }
    return static_cast<int64_t>(available.QuadPart);
}

}  // namespace rtl
