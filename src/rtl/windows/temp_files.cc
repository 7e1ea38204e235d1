// The temporary folder from GetTempPathW; temporary files made exclusively under the names
// GetTempFileNameW forms ("VMS<hex>.tmp"), but created here with CreateFileW on the WidePath,
// since GetTempFileNameW itself takes no folder longer than MAX_PATH - 14 units.
#include "rtl/temp_files.h"

#include <windows.h>

#include <string>

#include "rtl/files.h"
#include "rtl/windows/handle.h"
#include "rtl/windows/wide_path.h"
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
    if (!create_it) {
        return TempFileName(where, 1);
    }
    // As GetTempFileNameW: start at a number taken from the clock, never 0, and try each of
    // the 65535 numbers once until a new file can be created exclusively. Another error
    // stops the search, and GetLastError tells it.
    unsigned unique = static_cast<unsigned>(GetTickCount64() & 0xFFFF);
    for (unsigned tries = 0; tries < 0xFFFF; ++tries) {
        if (unique == 0) {
            unique = 1;
        }
        const std::string name = TempFileName(where, unique);
        const win::UniqueHandle file(CreateFileW(win::WidePath(name).c_str(), GENERIC_WRITE, 0,
                                                 nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                                                 nullptr));
        if (file) {
            return name;
        }
        const DWORD error = GetLastError();
        if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) {
            return {};
        }
        unique = (unique + 1) & 0xFFFF;
    }
    SetLastError(ERROR_FILE_EXISTS);
    return {};
}

}  // namespace rtl
