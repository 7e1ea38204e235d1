// The Win32 realisation of a form: a popup window (borderless for bsNone) whose object is
// kept in GWLP_USERDATA from WM_NCCREATE on, native child windows for the windowed controls
// in tab order, graphic controls painted through a back buffer, and the mouse handed to the
// form's routing in client coordinates. Every message is handled under the error guard.
#pragma once

#include <windows.h>

#include <optional>
#include <string_view>
#include <vector>

#include "ui/forms.h"
#include "ui/widgetset.h"
#include "ui/win32/handles.h"
#include "ui/win32/painting.h"

namespace ui::win32 {

class TWin32WidgetSet;

class TWin32FormPeer final : public TFormPeer {
  public:
    // Creates the (hidden) window and scales `form` to the DPI of its monitor.
    TWin32FormPeer(TWin32WidgetSet& widgetset, TForm& form);
    ~TWin32FormPeer() override;
    TWin32FormPeer(const TWin32FormPeer&) = delete;
    TWin32FormPeer& operator=(const TWin32FormPeer&) = delete;

    void* Handle() const override { return hwnd_; }
    void FormChanged(TChange what) override;
    void ControlAdded(TControl& control) override;
    void ControlRemoved(TControl& control) override;
    void ControlChanged(TControl& control, TChange what) override;
    void FocusControl(TWinControl& control) override;
    std::optional<TSize> PreferredSize(const TControl& control) override;

    static LRESULT CALLBACK WindowProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);

  private:
    struct TChild {
        TControl* control;
        UniqueWindow window;
    };

    LRESULT HandleMessage(UINT message, WPARAM wparam, LPARAM lparam);
    void MouseButton(UINT message, WPARAM wparam, LPARAM lparam);
    bool SetCursorFor(HWND target, LPARAM lparam);
    LRESULT ColorChild(HDC dc, HWND child);
    void Command(WPARAM wparam, LPARAM lparam);

    TChild* FindChild(HWND window);
    TChild* FindChild(const TControl& control);
    void CreateChild(TControl& control);
    void OrderChildren();
    void PlaceChild(const TChild& child);
    void UpdateChild(TChild& child, TChange what);
    void UpdateCheckBoxTheme(const TChild& child);
    void UpdateBackgroundBrush();
    void PlaceWindow();
    void Invalidate();

    TWin32WidgetSet& widgetset_;
    TForm& form_;
    HWND hwnd_ = nullptr;
    std::vector<TChild> children_;  // in tab order
    TFontCache fonts_;
    TPainter painter_{fonts_};
    UniqueBrush background_;
    bool tracking_leave_ = false;
    bool releasing_capture_ = false;
    bool updating_child_ = false;  // the program sets a child's state: ignore its echoes
    HWND saved_focus_ = nullptr;
};

}  // namespace ui::win32
