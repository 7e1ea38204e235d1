// The installer's program, from start to end, on a given widgetset: the Windows program runs
// it on the Win32 widgetset, the tests on the headless one.
#pragma once

#include <functional>
#include <memory>

#include "ui/forms.h"
#include "ui/widgetset.h"

namespace app {

// Start-up (the random generator seeded once from the clock, then, last, the IsPersianUser
// flag), the application object (scaled with the screen's DPI, the support library's Delay
// pumping its messages), the main window, the message loop, and the end: the application
// frees what it owns, last created first. `started` (optional) sees the application after the
// window was created and before the loop runs. Returns the exit code, always 0.
int RunSetup(std::unique_ptr<ui::TWidgetSet> widgetset,
             const std::function<void(ui::TApplication&)>& started = {});

}  // namespace app
