// Verbatim wide paths (see wide_path.h). The prefix turns off the system's own handling of
// "/", "." and ".." and of trailing dots and spaces, which is why the name is normalised by
// GetFullPathNameW before it is added, and never added to a name the system did not make
// absolute.
#include "rtl/windows/wide_path.h"

#include <windows.h>

#include "rtl/windows/win_text.h"

namespace rtl::win {

namespace {

constexpr std::wstring_view kVerbatim = L"\\\\?\\";
constexpr std::wstring_view kVerbatimUnc = L"\\\\?\\UNC\\";
constexpr std::wstring_view kDevice = L"\\\\.\\";

bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

bool IsAsciiLetter(wchar_t c) { return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z'); }

// "C:\..." or "\\server..." (either separator), but not "\\?\" or "\\.\" (already prefixed)
// and not a network name without a server ("\\\..."): that is no path the system can reach,
// and in the verbatim form it sends the system looking for a server named "" on the network.
bool IsFullyQualified(std::wstring_view name) {
    if (name.size() >= 3 && IsAsciiLetter(name[0]) && name[1] == L':' && IsSeparator(name[2])) {
        return true;
    }
    return name.size() >= 3 && IsSeparator(name[0]) && IsSeparator(name[1]) &&
           !IsSeparator(name[2]) && name[2] != L'?' && name[2] != L'.';
}

// GetFullPathNameW of `name`; empty when the system cannot expand it.
std::wstring FullPathName(const std::wstring& name) {
    std::wstring full(name.size() + 16, L'\0');
    for (int tries = 0; tries < 4; ++tries) {
        const DWORD length =
            GetFullPathNameW(name.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
        if (length == 0) {
            return {};
        }
        if (length < full.size()) {
            full.resize(length);
            return full;
        }
        full.assign(length, L'\0');  // too small: `length` counts the terminating zero
    }
    return {};
}

}  // namespace

std::wstring WidePath(std::string_view name) {
    std::wstring wide = WideText(name);
    if (!IsFullyQualified(wide)) {
        return wide;
    }
    // The entry point that follows sets the error its caller reports; the normalisation
    // leaves the thread's last error as it found it.
    const DWORD error = GetLastError();
    std::wstring full = FullPathName(wide);
    SetLastError(error);
    if (full.starts_with(kVerbatim) || full.starts_with(kDevice)) {
        return full;  // a device name ("C:\a\CON" is "\\.\CON"), as the plain call would use it
    }
    if (full.size() >= 3 && IsSeparator(full[0]) && IsSeparator(full[1]) && !IsSeparator(full[2])) {
        return std::wstring(kVerbatimUnc) + full.substr(2);
    }
    if (full.size() >= 3 && IsAsciiLetter(full[0]) && full[1] == L':' && full[2] == L'\\') {
        return std::wstring(kVerbatim) + full;
    }
    return wide;
}

}  // namespace rtl::win
