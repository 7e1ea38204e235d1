// The bzip2 library on Windows: "libbz2.dll", searched in the application's folder and the
// system folder only, never in the current folder (a planted DLL there would run with the
// installer's rights). Windows without the safe search flags (Windows 7 before KB2533623)
// refuses them; there the current folder is taken out of the search order first.
#include "zip/decode/bzip2_library.h"

#include <windows.h>

#include <cstring>

#include "rtl/windows/win_text.h"

namespace zip::bzip2_library {

void* OpenLibrary(const std::string& name) {
    const std::wstring file = name.empty() ? std::wstring(L"libbz2.dll") : rtl::win::WideText(name);
    constexpr DWORD kSafeSearch =
        LOAD_LIBRARY_SEARCH_APPLICATION_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32;
    HMODULE library = LoadLibraryExW(file.c_str(), nullptr, kSafeSearch);
    if (library == nullptr && GetLastError() == ERROR_INVALID_PARAMETER) {
        SetDllDirectoryW(L"");
        library = LoadLibraryW(file.c_str());
    }
    return library;
}

void* FindFunction(void* library, const char* symbol) {
    const FARPROC address = GetProcAddress(static_cast<HMODULE>(library), symbol);
    void* result = nullptr;
    static_assert(sizeof(result) == sizeof(address), "code and data addresses have one size");
    std::memcpy(&result, &address, sizeof(result));
    return result;
}

void CloseLibrary(void* library) { FreeLibrary(static_cast<HMODULE>(library)); }

}  // namespace zip::bzip2_library
