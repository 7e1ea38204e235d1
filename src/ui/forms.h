// The form and the application object. The form is a control that carries the others: it
// keeps them in stacking order, routes the mouse to the topmost graphic control under the
// pointer (with capture while a button is down), scales its layout with the screen's DPI and
// runs its events (OnCreate, OnShow, OnCloseQuery, OnClose, OnDestroy). The application
// object owns the forms and whatever else is handed to it, runs the message loop and the
// dialogs through its widgetset, and is the error report for every handler.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "rtl/callback.h"
#include "ui/component.h"
#include "ui/controls.h"
#include "ui/types.h"
#include "ui/widgetset.h"

namespace ui {

class TApplication;

class TForm : public TControl {
  public:
    // Owned by `application`. The constructor of a derived form builds its controls.
    explicit TForm(TApplication& application);
    ~TForm() override;

    TApplication& Application() const { return application_; }

    // Creates a control of class T from its arguments (their handlers, which are move-only, move
    // into the control), owned by this form and drawn on it, above every control created before
    // it.
    template <typename T>
    T& Add(typename T::TArgs&& args) {
        T& control = InsertComponent(std::make_unique<T>(*this, std::move(args)));
        AddControl(control);
        return control;
    }

    // --- properties (the form's bounds are its window's: screen position, client size)
    void SetClientSize(int width, int height) { SetBounds(Left(), Top(), width, height); }
    int ClientWidth() const { return Width(); }
    int ClientHeight() const { return Height(); }
    TFormBorderStyle BorderStyle() const { return border_style_; }
    void SetBorderStyle(TFormBorderStyle style) { border_style_ = style; }
    TPosition Position() const { return position_; }
    void SetPosition(TPosition position) { position_ = position; }
    TWinControl* ActiveControl() const { return active_control_; }
    void SetActiveControl(TWinControl* control);
    // The DPI the layout is scaled for (96 as designed).
    int PixelsPerInch() const { return pixels_per_inch_; }
    // Rescales every position, size and font height from PixelsPerInch to `ppi` (only when
    // the application is Scaled). The screen position stays.
    void ScaleForPPI(int ppi);

    // --- events
    TNotifyEvent OnCreate;
    TNotifyEvent OnShow;
    TCloseQueryEvent OnCloseQuery;  // CanClose starts true
    TCloseEvent OnClose;            // CloseAction starts caHide
    TNotifyEvent OnDestroy;

    // --- operations
    // Makes the form visible (centred on the screen the first time, with poScreenCenter);
    // OnShow runs first.
    void Show();
    void Hide();
    // OnCloseQuery, then OnClose; unless refused or caNone the form hides, and closing the
    // main form ends the application (its loop stops when the current handler returns).
    void Close();
    // The system's window handle (nullptr before the widgetset made one).
    void* Handle() const;

    // --- dialogs, under this form
    TModalResult MessageDlg(const std::string& text, TMsgDlgType type, TMsgDlgButtons buttons);
    bool SelectDirectory(const std::string& caption, const std::string& initial_dir,
                         std::string& directory);
    bool OpenURL(const std::string& url);

    // --- controls
    // The controls in stacking order of creation (lowest first).
    const std::vector<TControl*>& Controls() const { return controls_; }
    // The topmost visible, enabled graphic control containing the client point, or nullptr.
    TControl* ControlAtPos(int x, int y) const;
    TCursor CursorAt(int x, int y) const;

    // --- input from the widgetset (client coordinates); handlers run under the guard
    void InputMouseDown(TMouseButton button, TShiftState shift, int x, int y);
    void InputMouseMove(TShiftState shift, int x, int y);
    void InputMouseUp(TMouseButton button, TShiftState shift, int x, int y);
    void InputMouseLeave();
    // The system took the mouse capture away: the press is forgotten.
    void InputCaptureLost();
    // A close request from the system (the close command, Alt+F4).
    void InputClose();
    // The system moved the window to `left`, `top`.
    void InputMoved(int left, int top);
    // Runs `action`; an exception it throws goes to the application's error report.
    void Guarded(rtl::TCallbackRef<void()> action);

    // --- for the application object and the widgetsets
    TFormPeer* Peer() const { return peer_.get(); }
    void CreateHandle();
    void DoCreate();
    void Changed(TChange what) override;

  protected:
    void BeforeDestruction() override;

  private:
    friend class TControl;
    void AddControl(TControl& control);
    void RemoveControl(TControl& control);
    void Realign();
    void SetHover(TControl* control);

    TApplication& application_;
    TFormBorderStyle border_style_ = bsSingle;
    TPosition position_ = poDesigned;
    TWinControl* active_control_ = nullptr;
    int pixels_per_inch_ = 96;
    bool shown_once_ = false;
    std::vector<TControl*> controls_;
    std::unique_ptr<TFormPeer> peer_;
    // Mouse routing: the control holding the capture (the form itself when it got the press)
    // and the one a left-button press may turn into a click; the one under the pointer.
    TControl* capture_ = nullptr;
    TControl* click_target_ = nullptr;
    TSet<TMouseButton> buttons_down_;
    TControl* hover_ = nullptr;
};

class TApplication final : public TComponent {
  public:
    // Owns `widgetset`. The application created last serves the message pump
    // (PumpMessages) until it is destroyed.
    explicit TApplication(std::unique_ptr<TWidgetSet> widgetset);
    // Frees every owned component, last created first.
    ~TApplication() override;

    TWidgetSet& WidgetSet() const { return *widgetset_; }

    bool Scaled() const { return scaled_; }
    void SetScaled(bool scaled) { scaled_ = scaled; }
    // The running program's whole path and its command-line arguments after the program's
    // name, as the run time split them; taken from the process when the application is made,
    // and replaceable (a test runs the window as a program in another folder would).
    const std::string& ExeName() const { return exe_name_; }
    void SetExeName(std::string exe_name) { exe_name_ = std::move(exe_name); }
    const std::vector<std::string>& Arguments() const { return arguments_; }
    void SetArguments(std::vector<std::string> arguments) { arguments_ = std::move(arguments); }
    void Initialize();

    // Creates a form of class T owned by the application: it is inserted first (so what its
    // OnCreate creates in the application is freed before it), then the widgetset realises
    // it, then OnCreate runs. The first form is the main form.
    template <typename T>
    T& CreateForm() {
        T& form = InsertComponent(std::make_unique<T>(*this));
        if (main_form_ == nullptr) {
            main_form_ = &form;
        }
        form.CreateHandle();
        form.DoCreate();
        return form;
    }
    TForm* MainForm() const { return main_form_; }

    // Shows the main form and dispatches messages until Terminate (or, headless, until no
    // message can come).
    void Run();
    void ProcessMessages();
    void Terminate() { terminated_ = true; }
    bool Terminated() const { return terminated_; }

    TModalResult MessageDlg(const std::string& text, TMsgDlgType type, TMsgDlgButtons buttons);
    bool SelectDirectory(const std::string& caption, const std::string& initial_dir,
                         std::string& directory);
    bool OpenURL(const std::string& url);
    // 0x00BBGGRR of `color`; a system colour through the system's current table.
    std::uint32_t ColorToRGB(TColor color) const;

    // The error report: OnException when set, else the widgetset's message box with the
    // exception's message. Never throws.
    rtl::TCallback<void(TComponent& sender, const std::exception& error)> OnException;
    void HandleException(TComponent& sender, const std::exception& error) noexcept;
    // Runs `action`; any exception goes to HandleException.
    void Guarded(TComponent& sender, rtl::TCallbackRef<void()> action) noexcept;

    // The message pump for the support library's Delay: waits at most `max_wait_ms` for a
    // message, then ProcessMessages of the current application (nothing without one).
    static void PumpMessages(std::uint32_t max_wait_ms);

  private:
    std::unique_ptr<TWidgetSet> widgetset_;
    TForm* main_form_ = nullptr;
    bool scaled_ = false;
    std::string exe_name_;
    std::vector<std::string> arguments_;
    bool terminated_ = false;
};

}  // namespace ui
