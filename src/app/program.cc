// The program's start and end, in order. The pump that Delay uses is installed for exactly
// the lifetime of the application object, so Delay never reaches a destroyed loop.
#include "app/program.h"

#include <cstdint>

#include "app/fmain.h"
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

int RunSetup(std::unique_ptr<ui::TWidgetSet> widgetset,
             const std::function<void(ui::TApplication&)>& started) {
    // Start-up: the random generator first, the keyboard languages last.
    support::RandomSeed(static_cast<std::uint32_t>(rtl::GetTickCount64Ms()));
    support::InitIsPersianUser();
    {
        ui::TApplication application(std::move(widgetset));
        const TScopedMessagePump pump;
        application.SetScaled(true);
        application.Initialize();
        application.CreateForm<TfrmMain>();
        if (started) {
            started(application);
        }
        application.Run();
        // Leaving the scope frees the application's components, last created first: the
        // archive component made while the window was created goes before the window.
    }
    return 0;
}

}  // namespace app
