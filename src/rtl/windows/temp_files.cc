// The temporary folder from GetTempPathW and temporary files from GetTempFileNameW.
#include "rtl/temp_files.h"

#include <windows.h>

#include <string>

#include "rtl/files.h"
#include "rtl/windows/win_text.h"

namespace rtl {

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
            std::string folder = win::Utf8Text(buffer);
            if (!folder.empty() && folder.back() != '\\' && folder.back() != ':') {
                folder += '\\';
            }
            return folder;
        }
        buffer.assign(length + 1, L'\0');
    }
}

std::string MakeTempFileName(const std::string& folder, bool create_it) {
    const std::string where = DirectoryExists(folder) ? folder : SystemTempDirectory();
    wchar_t name[MAX_PATH] = {};
    // Unique number 0 lets the system pick a free number and create the file; 1 only forms
    // the name "VMS1.tmp" (what TempFileName forms for 1).
    if (GetTempFileNameW(win::WideText(where).c_str(), L"VMS", create_it ? 0 : 1, name) == 0) {
        return {};
    }
    return win::Utf8Text(name);
}

}  // namespace rtl
