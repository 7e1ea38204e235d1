// The program's start and end, in order. The pump that Delay uses is installed for exactly
// the lifetime of the application object, so Delay never reaches a destroyed loop.
#include "app/program.h"

#include <cstdint>

#include "app/fmain.h"
#include "rtl/callback.h"
#include "rtl/system.h"
#include "support/shell.h"
#include "support/text.h"

namespace app {

namespace {

// Installs the application's pump for Delay and removes it again.
class TScopedMessagePump {
  public:
    TScopedMessagePump() { support::SetMessagePump(&ui::TApplication::PumpMessages); }
    ~TScopedMessagePump() { support::SetMessagePump(nullptr); }
    TScopedMessagePump(const TScopedMessagePump&) = delete;
    TScopedMessagePump& operator=(const TScopedMessagePump&) = delete;
};

}  // namespace

int RunMainWindow(ui::TApplication& application, TfrmMain& form) {
    const TSwitches& switches = form.Switches;
    if (!switches.error.empty()) {
        form.Log.Line({"unknown switch: ", switches.error});
        form.Log.Line({"end: exit code ", std::to_string(kExitCannotStart)});
        if (!switches.silent) {
            application.MessageDlg(
                support::Concat({"Unknown switch: ", switches.error, "\r\r", SwitchesHelpText()}),
                ui::mtError, {ui::mbOK});
        }
        return kExitCannotStart;
    }
    if (switches.help) {
        application.MessageDlg(SwitchesHelpText(), ui::mtInformation, {ui::mbOK});
        return 0;
    }
    if (switches.silent) {
        return form.RunSilent();
    }
    application.Run();
    return 0;
}

int RunSetup(std::unique_ptr<ui::TWidgetSet> widgetset,
             rtl::TCallbackRef<void(ui::TApplication&)> started) {
    // Start-up: the random generator first, the keyboard languages last.
    support::RandomSeed(static_cast<std::uint32_t>(rtl::GetTickCount64Ms()));
    support::InitIsPersianUser();
    int exit_code = 0;
    {
        ui::TApplication application(std::move(widgetset));
        const TScopedMessagePump pump;
        application.SetScaled(true);
        application.Initialize();
        TfrmMain& form = application.CreateForm<TfrmMain>();
        if (started) {
            started(application);
        }
        exit_code = RunMainWindow(application, form);
        // Leaving the scope frees the application's components, last created first: the
        // archive component made while the window was created goes before the window.
    }
    return exit_code;
}

}  // namespace app
