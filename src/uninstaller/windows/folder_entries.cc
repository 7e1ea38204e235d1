// The names in a folder on Windows (see folder_entries.h).
#include "uninstaller/folder_entries.h"

#include <windows.h>

#include "rtl/windows/handle.h"
#include "rtl/windows/win_text.h"

namespace uninstaller {

std::vector<std::string> FolderEntryNames(const std::string& folder) {
    std::vector<std::string> names;
    WIN32_FIND_DATAW entry{};
    const rtl::win::UniqueFindHandle find(
        FindFirstFileW(rtl::win::WideText(folder + "\\*").c_str(), &entry));
    if (!find) {
        return names;
    }
    do {
        const std::wstring name = entry.cFileName;
        if (name != L"." && name != L"..") {
            names.push_back(rtl::win::Utf8Text(name));
        }
    } while (FindNextFileW(find.Get(), &entry));
    return names;
}

}  // namespace uninstaller
