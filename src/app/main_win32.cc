// Setup.exe's entry point: the installer's program on the Win32 widgetset. A silent
// installation needs no window; where the system can make none (a session without a desktop,
// Wine without a display) it runs on the windowless widgetset instead. The window's paths end
// the process with exit code 0, a silent installation with its own.
#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "app/program.h"
#include "app/switches.h"
#include "rtl/strings.h"
#include "rtl/system.h"
#include "ui/headless/windowless.h"
#include "ui/win32/widgetset.h"
#include "zip/events.h"

namespace {

// The icon resource of setup.rc.
constexpr int kIconResource = 1;

bool SilentRequested() { return app::ParseSwitches(rtl::CommandLineArguments()).silent; }

// Whether this process can make a window at all.
bool CanCreateWindows(HINSTANCE instance) {
    HWND probe = CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                                 instance, nullptr);
    if (probe == nullptr) {
        return false;
    }
    DestroyWindow(probe);
    return true;
}

std::unique_ptr<ui::TWidgetSet> MakeWidgetSet(HINSTANCE instance) {
    if (SilentRequested() && !CanCreateWindows(instance)) {
        return std::make_unique<ui::headless::TWindowlessWidgetSet>();
    }
    return std::make_unique<ui::win32::TWin32WidgetSet>(instance, kIconResource);
}

// The disk requests of a spanned set: a task-modal OK/Cancel message box without an owner
// (the archive engine shows no window of its own).
bool MessageBoxDiskPrompt(const std::string& caption, const std::string& text) {
    const std::u16string wide_caption = rtl::Utf8ToUtf16(caption);
    const std::u16string wide_text = rtl::Utf8ToUtf16(text);
    return MessageBoxW(nullptr, reinterpret_cast<const wchar_t*>(wide_text.c_str()),
                       reinterpret_cast<const wchar_t*>(wide_caption.c_str()),
                       MB_OKCANCEL | MB_TASKMODAL) == IDOK;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
    zip::SetDiskPrompt(MessageBoxDiskPrompt);
    try {
        return app::RunSetup(MakeWidgetSet(instance));
    } catch (...) {
        // Start-up failed before any window could report it (no window could be made).
        return SilentRequested() ? app::kExitCannotStart : 0;
    }
}
