// UTF-8 <-> UTF-16 at the Win32 boundary: the W entry points take std::wstring, the rest of
// the system speaks UTF-8. Both directions go through the run-time layer's own converters,
// so invalid input becomes U+FFFD instead of failing.
#pragma once

#include <string>
#include <string_view>

#include "rtl/strings.h"

namespace rtl::win {

static_assert(sizeof(wchar_t) == sizeof(char16_t), "Windows wide characters are UTF-16 units");

// The wide form of UTF-8 `text`, for the W entry points.
inline std::wstring WideText(std::string_view text) {
    const std::u16string wide = Utf8ToUtf16(text);
    return std::wstring(wide.begin(), wide.end());
}

// The UTF-8 form of a wide text the system returned.
inline std::string Utf8Text(std::wstring_view text) {
    const std::u16string wide(text.begin(), text.end());
    return Utf16ToUtf8(wide);
}

}  // namespace rtl::win
