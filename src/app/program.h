// The installer's program, from start to end, on a given widgetset: the Windows program runs
// it on the Win32 widgetset, the tests on the headless one.
#pragma once

#include <memory>

#include "rtl/callback.h"
#include "ui/forms.h"
#include "ui/widgetset.h"

namespace app {

class TfrmMain;

// What the command line asks of the created window `form`: the switches' box for /? (exit
// code 0), an error box for a switch not understood (1; no box with /S), the silent
// installation for /S (its exit code), else the message loop with the window (0).
int RunMainWindow(ui::TApplication& application, TfrmMain& form);

// Start-up (the random generator seeded once from the clock, then, last, the IsPersianUser
// flag), the application object (scaled with the screen's DPI, the support library's Delay
// pumping its messages), the main window, the message loop, and the end: the application
// frees what it owns, last created first. `started` (optional) sees the application after the
// window was created and before the loop runs. The switches of the command line choose what
// runs: /? shows them, /S installs without showing the window, anything else runs the
// window. Returns the exit code: 0 for the window and /?, 1 for a switch not understood, the
// silent installation's otherwise.
int RunSetup(std::unique_ptr<ui::TWidgetSet> widgetset,
             rtl::TCallbackRef<void(ui::TApplication&)> started = {});

}  // namespace app
