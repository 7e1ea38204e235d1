// The Win32 widgetset: per-monitor DPI aware forms as borderless popup windows with native
// child windows (common controls 6) for the windowed controls, a message loop that gives the
// forms keyboard navigation, and the system's dialogs (task dialog or message box, the folder
// picker), address opening and colours.
#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "rtl/windows/com.h"
#include "ui/widgetset.h"

namespace ui::win32 {

class TWin32WidgetSet final : public TWidgetSet {
  public:
    // `instance` is the program's module; `icon_id` names its icon resource (0: none).
    TWin32WidgetSet(HINSTANCE instance, int icon_id);
    ~TWin32WidgetSet() override;
    TWin32WidgetSet(const TWin32WidgetSet&) = delete;
    TWin32WidgetSet& operator=(const TWin32WidgetSet&) = delete;

    HINSTANCE Instance() const { return instance_; }
    ATOM FormClass() const { return form_class_; }

    void Initialize() override;
    std::unique_ptr<TFormPeer> CreateFormPeer(TForm& form) override;
    bool HandleMessage() override;
    void ProcessMessages() override;
    void WaitForMessages(std::uint32_t max_wait_ms) override;
    TModalResult MessageDlg(TForm* owner, const std::string& title, const std::string& text,
                            TMsgDlgType type, TMsgDlgButtons buttons) override;
    bool SelectDirectory(TForm* owner, const std::string& caption, const std::string& initial_dir,
                         std::string& directory) override;
    bool OpenURL(const std::string& url) override;
    std::uint32_t SystemColor(int index) override;
    void ShowException(TForm* owner, const std::string& title, const std::string& message) override;
    TRect ScreenRect() override;

  private:
    void Dispatch(MSG& message);

    HINSTANCE instance_;
    int icon_id_;
    ATOM form_class_ = 0;
    // COM for the folder picker, from Initialize to the end of the widgetset.
    std::optional<rtl::win::ComScope> com_;
};

}  // namespace ui::win32
