// The windowless widgetset and the parts the headless one shares with it.
#include "ui/headless/windowless.h"

#include <chrono>
#include <optional>
#include <thread>

namespace ui::headless {

namespace {

// Supplies a form peer that ignores every notification, a fixed colour table and a wait that just
// sleeps, so forms work with no window behind them.
class TStateOnlyPeer final : public TFormPeer {
  public:
    // The peer's own address serves as the handle: never null, and distinct among living peers.
    void* Handle() const override { return const_cast<TStateOnlyPeer*>(this); }
    void FormChanged(TChange) override {}
    void ControlAdded(TControl&) override {}
    void ControlRemoved(TControl&) override {}
    void ControlChanged(TControl&, TChange) override {}
    void FocusControl(TWinControl&) override {}
    std::optional<TSize> PreferredSize(const TControl&) override { return std::nullopt; }
};

}  // namespace

std::unique_ptr<TFormPeer> MakeStateOnlyPeer() { return std::make_unique<TStateOnlyPeer>(); }

// Values are 0x00BBGGRR, so 0xD77800 is blue D7, green 78, red 00. An index not listed gives
// black.
std::uint32_t LightThemeColor(int index) {
    switch (index) {
        case 5:  // COLOR_WINDOW
            return 0xFFFFFF;
        case 8:   // COLOR_WINDOWTEXT
        case 18:  // COLOR_BTNTEXT
            return 0x000000;
        case 13:  // COLOR_HIGHLIGHT
            return 0xD77800;
        case 15:  // COLOR_BTNFACE
            return 0xF0F0F0;
        case 17:  // COLOR_GRAYTEXT
            return 0x6D6D6D;
        default:
            return 0x000000;
    }
}

// Sleeps the full time, even if less would do, as no queue is checked first.
void TWindowlessWidgetSet::WaitForMessages(std::uint32_t max_wait_ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(max_wait_ms));
}

}  // namespace ui::headless
