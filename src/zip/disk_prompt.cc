// The process-wide disk prompt behind the default disk requests of spanned sets. Windows shows
// a task-modal OK/Cancel message box without an owner; the POSIX stand-in answers Cancel.
// Tools and tests replace it with SetDiskPrompt.
#include "zip/events.h"

#ifdef _WIN32
#include <windows.h>

#include "rtl/strings.h"
#endif

namespace zip {
namespace {

bool DefaultDiskPrompt(const std::string& caption, const std::string& text) {
#ifdef _WIN32
    const std::u16string wide_caption = rtl::Utf8ToUtf16(caption);
    const std::u16string wide_text = rtl::Utf8ToUtf16(text);
    return MessageBoxW(nullptr, reinterpret_cast<const wchar_t*>(wide_text.c_str()),
                       reinterpret_cast<const wchar_t*>(wide_caption.c_str()),
                       MB_OKCANCEL | MB_TASKMODAL) == IDOK;
#else
    (void)caption;
    (void)text;
    return false;  // no window system to ask: the request is cancelled
#endif
}

TAbDiskPrompt g_disk_prompt = DefaultDiskPrompt;

}  // namespace

void SetDiskPrompt(TAbDiskPrompt prompt) {
    g_disk_prompt = prompt != nullptr ? prompt : DefaultDiskPrompt;
}

TAbDiskPrompt DiskPrompt() { return g_disk_prompt; }

}  // namespace zip
