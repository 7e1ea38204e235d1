// Setup.exe's entry point: the installer's program on the Win32 widgetset. Every path of the
// program ends the process with exit code 0.
#include <windows.h>

#include <memory>

#include "app/program.h"
#include "ui/win32/widgetset.h"

namespace {

// The icon resource of setup.rc.
constexpr int kIconResource = 1;

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
    try {
        return app::RunSetup(std::make_unique<ui::win32::TWin32WidgetSet>(instance, kIconResource));
    } catch (...) {
        // Start-up failed before any window could report it (no window could be made).
        return 0;
    }
}
