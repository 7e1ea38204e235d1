// The Windows half of AbUtils: short names and folder listings, each a thin call of the wide
// Win32 entry point. Query routines answer failure through their result.
#include <windows.h>

#include <string>
#include <vector>

#include "rtl/windows/handle.h"
#include "rtl/windows/win_text.h"
#include "zip/util/abutils.h"
#include "zip/util/abutils_platform.h"

namespace zip::internal {

using rtl::win::Utf8Text;
using rtl::win::WideText;

// Asks Windows twice, first for the buffer size and then for the text; a failure of either call
// gives back `long_name`, so the caller gets no error.
std::string ShortNameOf(const std::string& long_path, const std::string& long_name) {
    const std::wstring wide = WideText(long_path);
    const DWORD needed = GetShortPathNameW(wide.c_str(), nullptr, 0);
    if (needed == 0) {
        return long_name;
    }
    std::wstring buffer(needed, L'\0');
    const DWORD length = GetShortPathNameW(wide.c_str(), buffer.data(), needed);
    // A successful second call returns the length without the terminator, so it stays below
    // `needed`; a larger value means the path changed between the calls and the buffer was not
    // filled.
    if (length == 0 || length >= needed) {
        return long_name;
    }
    buffer.resize(length);
    const std::string short_path = Utf8Text(buffer);
    // Only the last component is kept: "C:\PROGRA~1\REPORT~1.TXT" gives "REPORT~1.TXT"; a path
    // ending in "\" leaves nothing and falls back to `long_name`.
    const std::size_t last = short_path.find_last_of("\\:");
    std::string short_name = last == std::string::npos ? short_path : short_path.substr(last + 1);
    return short_name.empty() ? long_name : short_name;
}

// The search returns the last component as the file system spells it, so "readme.TXT" can come
// back as "ReadMe.txt".
std::string NameOnDisk(const std::string& path, const std::string& given_name) {
    WIN32_FIND_DATAW data{};
    const rtl::win::UniqueFindHandle search(FindFirstFileW(WideText(path).c_str(), &data));
    if (!search || data.cFileName[0] == L'\0') {
        return given_name;
    }
    return Utf8Text(std::wstring_view(data.cFileName));
}

std::vector<TFolderEntry> ListFolder(const std::string& folder) {
    std::vector<TFolderEntry> entries;
    WIN32_FIND_DATAW data{};
    rtl::win::UniqueFindHandle search(
        FindFirstFileW(WideText(AddBackslash(folder) + "*").c_str(), &data));
    if (!search) {
        return entries;
    }
    // The search has already filled `data` with the first entry, so the body runs before
    // FindNextFileW; `continue` still reaches that call.
    do {
        const std::wstring_view name(data.cFileName);
        if (name == L"." || name == L"..") {
            continue;
        }
        TFolderEntry entry;
        entry.name = Utf8Text(name);
        entry.is_folder = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        // Set for every reparse point, not just symbolic links; a junction is both folder and link
        // here.
        entry.is_link = (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
        entries.push_back(std::move(entry));
    } while (FindNextFileW(search.Get(), &data));
    return entries;
}

}  // namespace zip::internal
