// The bzip2 library on Windows: "libbz2.dll" from the system folder only, by its full path,
// never from the program's folder or the current folder (an installer runs from a download
// folder, where a planted DLL would run with its rights, elevated ones included). Its own
// dependencies are searched in the system folder too; Windows without the safe search flags
// (Windows 7 before KB2533623) refuses them, and there the current folder is taken out of
// the search order first.
#include "zip/decode/bzip2_library.h"

#include <windows.h>

#include <cstring>

#include "rtl/windows/win_text.h"

namespace zip {

namespace {

// "<system folder>\libbz2.dll"; empty when the system folder is unknown.
std::wstring SystemLibraryPath() {
    wchar_t folder[MAX_PATH] = {};
    const UINT length = GetSystemDirectoryW(folder, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) {
        return {};
    }
    return std::wstring(folder, length) + L"\\libbz2.dll";
}

}  // namespace

void* TSystemBzip2Library::Open() {
    const std::wstring file = name_.empty() ? SystemLibraryPath() : rtl::win::WideText(name_);
    if (file.empty()) {
        return nullptr;
    }
    constexpr DWORD kSafeSearch = LOAD_LIBRARY_SEARCH_SYSTEM32;
    HMODULE library = LoadLibraryExW(file.c_str(), nullptr, kSafeSearch);
    if (library == nullptr && GetLastError() == ERROR_INVALID_PARAMETER) {
        SetDllDirectoryW(L"");
        library = LoadLibraryW(file.c_str());
    }
    return library;
}

void* TSystemBzip2Library::FindFunction(void* library, const char* symbol) {
    const FARPROC address = GetProcAddress(static_cast<HMODULE>(library), symbol);
    void* result = nullptr;
    static_assert(sizeof(result) == sizeof(address), "code and data addresses have one size");
    std::memcpy(&result, &address, sizeof(result));
    return result;
}

void TSystemBzip2Library::Close(void* library) { FreeLibrary(static_cast<HMODULE>(library)); }

}  // namespace zip
