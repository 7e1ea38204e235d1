// ModuleFileName on Windows: GetModuleHandleExW finds the module that holds an object of this
// library (no reference taken), GetModuleFileNameW names it into a buffer of MAX_PATH + 1
// wide characters, and the name up to its first zero is returned as UTF-8.
#include <windows.h>

#include <string>

#include "rtl/strings.h"
#include "support/text.h"

namespace support {

namespace {

// An object whose address lies in the module being asked about.
const char kModuleAnchor = 0;

constexpr DWORD kNameBufferChars = 261;

}  // namespace

std::string ModuleFileName() {
    HMODULE module = nullptr;
    if (!GetModuleHandleExW(
            GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
            reinterpret_cast<LPCWSTR>(&kModuleAnchor), &module)) {
        return {};
    }
    wchar_t buffer[kNameBufferChars] = {};
    const DWORD copied = GetModuleFileNameW(module, buffer, kNameBufferChars);
    // A name cut to fit the buffer may come back without its zero (the count is then the
    // buffer size); the last slot is kept for the zero either way.
    const DWORD limit = copied < kNameBufferChars ? copied : kNameBufferChars - 1;
    std::u16string name;
    for (DWORD i = 0; i < limit && buffer[i] != L'\0'; ++i) {
        name.push_back(static_cast<char16_t>(buffer[i]));
    }
    return rtl::Utf16ToUtf8(name);
}

}  // namespace support
