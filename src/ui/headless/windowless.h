// The widgetset of a program that runs without any window: a silent run where the system can
// make none (a session without a desktop, Wine without a display). No message ever comes,
// every dialog is dismissed unanswered, nothing is opened and nothing is recorded; the
// program reports through its exit code. The parts it shares with the headless widgetset of
// the tests (a form peer that realises nothing, a light theme's colours) are here too.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "ui/widgetset.h"

namespace ui::headless {

// A form peer that realises nothing: forms and controls stay plain state.
std::unique_ptr<TFormPeer> MakeStateOnlyPeer();

// The system colour COLOR_* `index` of a light theme (the classic Windows scheme), 0x00BBGGRR.
std::uint32_t LightThemeColor(int index);

class TWindowlessWidgetSet final : public TWidgetSet {
  public:
    void Initialize() override {}
    std::unique_ptr<TFormPeer> CreateFormPeer(TForm&) override { return MakeStateOnlyPeer(); }
    // Nothing is ever queued: the application's loop ends at once.
    bool HandleMessage() override { return false; }
    void ProcessMessages() override {}
    void WaitForMessages(std::uint32_t max_wait_ms) override;
    TModalResult MessageDlg(TForm*, const std::string&, const std::string&, TMsgDlgType,
                            TMsgDlgButtons) override {
        return mrCancel;
    }
    bool SelectDirectory(TForm*, const std::string&, const std::string&, std::string&) override {
        return false;
    }
    bool OpenURL(const std::string&) override { return false; }
    std::uint32_t SystemColor(int index) override { return LightThemeColor(index); }
    void ShowException(TForm*, const std::string&, const std::string&) override {}
    TRect ScreenRect() override { return {0, 0, 1920, 1080}; }
};

}  // namespace ui::headless
