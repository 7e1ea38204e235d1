// The seam between the toolkit's controls, which hold all their state, and a widgetset that
// realises them: ui/win32 with native windows and GDI, ui/headless as plain state for tests.
// A form gets one peer from the widgetset and reports every change of itself and of its
// controls to it; input comes back through the form's Input* members and the controls' User*
// members, which run the handlers under the application's error guard.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "ui/types.h"

namespace ui {

class TControl;
class TFont;
class TForm;
class TWinControl;

// What changed on a control or form.
enum class TChange : std::uint8_t {
    Bounds,      // position or size
    Caption,     // caption (the window title for a form)
    Font,        // any font property
    Color,       // Color
    Cursor,      // Cursor
    Visible,     // Visible
    Enabled,     // Enabled
    Appearance,  // how a control draws: shape, pen, brush, picture, alignment, layout
    Checked,     // a check box's state
    Items,       // a combo box's list
    Text,        // a combo box's text
    Progress,    // a progress bar's range or position
};

// A form's realisation. Created by TWidgetSet::CreateFormPeer, owned by the form.
class TFormPeer {
  public:
    virtual ~TFormPeer() = default;

    // The system's handle of the window (an HWND on Windows), nullptr when there is none.
    virtual void* Handle() const = 0;
    virtual void FormChanged(TChange what) = 0;
    // A control joined or is leaving the form (its state is complete / still whole).
    virtual void ControlAdded(TControl& control) = 0;
    virtual void ControlRemoved(TControl& control) = 0;
    virtual void ControlChanged(TControl& control, TChange what) = 0;
    virtual void FocusControl(TWinControl& control) = 0;
    // The size `control` needs for its caption in its font at the form's current scale (an
    // autosized label or check box takes it); nullopt when the widgetset cannot measure, and
    // the control keeps its size.
    virtual std::optional<TSize> PreferredSize(const TControl& control) = 0;
};

// The platform: message loop, dialogs, system colours. Owned by the application object.
class TWidgetSet {
  public:
    virtual ~TWidgetSet() = default;

    virtual void Initialize() = 0;
    // Makes the peer of `form`; the widgetset may rescale the form to the screen's DPI here
    // (TForm::ScaleForPPI).
    virtual std::unique_ptr<TFormPeer> CreateFormPeer(TForm& form) = 0;

    // Waits for the next message and dispatches it. False when no message can ever come
    // again (the headless widgetset with nothing queued), which ends the application's loop.
    virtual bool HandleMessage() = 0;
    // Dispatches every message that is waiting, without waiting for more.
    virtual void ProcessMessages() = 0;
    // Returns when a message arrives or after `max_wait_ms`, without dispatching.
    virtual void WaitForMessages(std::uint32_t max_wait_ms) = 0;

    // A modal message box owned by `owner` (nullptr: none); the answer, or mrCancel when it
    // was dismissed without one.
    virtual TModalResult MessageDlg(TForm* owner, const std::string& title, const std::string& text,
                                    TMsgDlgType type, TMsgDlgButtons buttons) = 0;
    // The folder dialog; true and the chosen folder in `directory` when the user confirmed.
    virtual bool SelectDirectory(TForm* owner, const std::string& caption,
                                 const std::string& initial_dir, std::string& directory) = 0;
    // Opens `url` with the system's default handler; true when it was handed over.
    virtual bool OpenURL(const std::string& url) = 0;
    // The system colour COLOR_* `index` as 0x00BBGGRR.
    virtual std::uint32_t SystemColor(int index) = 0;
    // The error report for an exception that left an event handler.
    virtual void ShowException(TForm* owner, const std::string& title,
                               const std::string& message) = 0;
    // The primary screen in pixels, for centring forms.
    virtual TRect ScreenRect() = 0;
};

}  // namespace ui
