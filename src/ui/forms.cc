// The form (stacking order, mouse routing with capture, DPI scaling, its events) and the
// application object (ownership, loop, dialogs, error report). Mouse routing: the topmost
// visible, enabled graphic control under the pointer gets the press and keeps the mouse until every
// button is up; a left release inside the pressed control is a click, which fires before the
// release event.
#include "ui/forms.h"

#include <algorithm>
#include <stdexcept>

#include "rtl/callback.h"
#include "rtl/graphics.h"
#include "rtl/system.h"

namespace ui {

namespace {

// The application whose loop serves the support library's message pump (a plain function
// pointer, so the pump has to find its application here).
TApplication* g_pump_application = nullptr;

const char* DialogTitle(TMsgDlgType type) {
    switch (type) {
        case mtWarning:
            return "Warning";
        case mtError:
            return "Error";
        case mtInformation:
            return "Information";
        case mtConfirmation:
            return "Confirmation";
    }
    return "";
}

// A form starts hidden, so Show, which returns at once for a visible form, has its full effect the
// first time.
TControlArgs FormArgs() {
    TControlArgs args;
    args.visible = false;
    args.color = clBtnFace;
    return args;
}

}  // namespace

// --- TForm ------------------------------------------------------------------------------

TForm::TForm(TApplication& application)
    : TControl(&application, nullptr, FormArgs()), application_(application) {}

TForm::~TForm() = default;

// While the form is hidden the control is only remembered; Show gives it the focus once the window
// is visible. Null clears the choice without moving the focus.
void TForm::SetActiveControl(TWinControl* control) {
    active_control_ = control;
    if (control != nullptr && Visible()) {
        control->SetFocus();
    }
}

void TForm::ScaleForPPI(int ppi) {
    if (!application_.Scaled() || ppi <= 0 || ppi == pixels_per_inch_) {
        return;
    }
    const int old_ppi = pixels_per_inch_;
    pixels_per_inch_ = ppi;
    const auto scale = [&](int value) { return MulDiv(value, ppi, old_ppi); };
    StoreBounds({Left(), Top(), scale(Width()), scale(Height())});
    if (Font().Height() != 0) {
        Font().SetHeight(scale(Font().Height()));
    }
    for (TControl* control : controls_) {
        const TBounds& b = control->Bounds();
        control->StoreBounds({scale(b.Left), scale(b.Top), scale(b.Width), scale(b.Height)});
        if (control->Font().Height() != 0) {
            control->Font().SetHeight(scale(control->Font().Height()));
        }
        if (auto* combo = ControlAs<TComboBox>(control);
            combo != nullptr && combo->ItemHeight() != 0) {
            combo->SetItemHeight(scale(combo->ItemHeight()));
        }
    }
    Realign();
    Changed(TChange::Bounds);
    for (TControl* control : controls_) {
        control->Changed(TChange::Bounds);
        control->Changed(TChange::Font);
    }
}

void TForm::Show() {
    if (Visible()) {
        return;
    }
    // Centring happens on the first showing only, so a form that was moved and hidden reappears
    // where it was. On a screen spanning 0 to 1920 a form 400 wide gets left = 0 + (1920 - 400) /
    // 2 = 760.
    if (!shown_once_ && position_ == poScreenCenter) {
        const TRect screen = application_.WidgetSet().ScreenRect();
        SetBounds(screen.Left + (screen.Right - screen.Left - Width()) / 2,
                  screen.Top + (screen.Bottom - screen.Top - Height()) / 2, Width(), Height());
    }
    shown_once_ = true;
    // The handler runs while Visible is still false, so a control it makes active is only stored
    // here and gets the focus below, after the window appears.
    if (OnShow) {
        OnShow(*this);
    }
    if (application_.Terminated() && application_.MainForm() == this) {
        return;  // OnShow ended the program: the window never appears
    }
    SetVisible(true);
    if (active_control_ != nullptr) {
        active_control_->SetFocus();
    }
}

void TForm::Hide() { SetVisible(false); }

// OnCloseQuery can veto the closing; OnClose then picks the action, starting from caHide. caNone
// and caMinimize leave the form as it is, and for the main form they also keep the application
// running.
void TForm::Close() {
    bool can_close = true;
    if (OnCloseQuery) {
        OnCloseQuery(*this, can_close);
    }
    if (!can_close) {
        return;
    }
    TCloseAction action = caHide;
    if (OnClose) {
        OnClose(*this, action);
    }
    if (action == caNone || action == caMinimize) {
        return;
    }
    // The main form is freed with the application, after its loop; any other form hides.
    Hide();
    if (application_.MainForm() == this) {
        application_.Terminate();
    }
}

// Null until CreateHandle has run, and again once BeforeDestruction has released the peer.
void* TForm::Handle() const { return peer_ != nullptr ? peer_->Handle() : nullptr; }

TModalResult TForm::MessageDlg(const std::string& text, TMsgDlgType type, TMsgDlgButtons buttons) {
    return application_.WidgetSet().MessageDlg(this, DialogTitle(type), text, type, buttons);
}

bool TForm::SelectDirectory(const std::string& caption, const std::string& initial_dir,
                            std::string& directory) {
    return application_.WidgetSet().SelectDirectory(this, caption, initial_dir, directory);
}

bool TForm::OpenURL(const std::string& url) { return application_.OpenURL(url); }

// AddControl appends, so walking the list backwards meets the topmost control first. Hidden and
// disabled controls are passed over, which lets the mouse reach whatever lies beneath them. Null
// means the form's own surface.
TControl* TForm::ControlAtPos(int x, int y) const {
    for (auto it = controls_.rbegin(); it != controls_.rend(); ++it) {
        TControl* control = *it;
        if (!control->IsWindowed() && control->Visible() && control->Enabled() &&
            control->Bounds().Contains(x, y)) {
            return control;
        }
    }
    return nullptr;
}

// Goes by the position alone: during a drag the cursor is that of the control under the pointer,
// not of the one holding the capture.
TCursor TForm::CursorAt(int x, int y) const {
    const TControl* control = ControlAtPos(x, y);
    return control != nullptr ? control->Cursor() : Cursor();
}

void TForm::InputMouseDown(TMouseButton button, TShiftState shift, int x, int y) {
    Guarded([&] {
        // Only the first button picks the target. A second button pressed meanwhile goes to the
        // same control, even if the pointer has left it.
        if (capture_ == nullptr) {
            TControl* under = ControlAtPos(x, y);
            capture_ = under != nullptr ? under : this;
        }
        TControl& target = *capture_;
        buttons_down_.Include(button);
        if (button == mbLeft) {
            click_target_ = &target;
        }
        // Coordinates arrive relative to the form's client area, as control bounds are, so a
        // control at left 100 sees x 130 as 30. The form's own Left and Top are screen positions
        // and must not be subtracted.
        const bool is_form = &target == this;
        target.MouseDown(button, shift, is_form ? x : x - target.Left(),
                         is_form ? y : y - target.Top());
    });
}

void TForm::InputMouseMove(TShiftState shift, int x, int y) {
    Guarded([&] {
        TControl* under = ControlAtPos(x, y);
        // Hover follows the pointer even during a capture, so enter and leave events fire for
        // other controls while the move itself goes to the captured one.
        SetHover(under);
        TControl& target = capture_ != nullptr ? *capture_ : (under != nullptr ? *under : *this);
        const bool is_form = &target == this;
        target.MouseMove(shift, is_form ? x : x - target.Left(), is_form ? y : y - target.Top());
    });
}

void TForm::InputMouseUp(TMouseButton button, TShiftState shift, int x, int y) {
    Guarded([&] {
        TControl* under = ControlAtPos(x, y);
        TControl& target = capture_ != nullptr ? *capture_ : (under != nullptr ? *under : *this);
        buttons_down_.Exclude(button);
        // With left and right both down, releasing one leaves the set non-empty and the capture in
        // place. The target was taken above, so this release still reaches the control that held
        // the mouse.
        if (buttons_down_.Empty()) {
            capture_ = nullptr;
        }
        const bool is_form = &target == this;
        const int local_x = is_form ? x : x - target.Left();
        const int local_y = is_form ? y : y - target.Top();
        // The far edges are outside: a control 80 wide accepts local x from 0 to 79. The left
        // button must also have gone down on this same target.
        const bool click = button == mbLeft && click_target_ == &target && local_x >= 0 &&
                           local_y >= 0 && local_x < target.Width() && local_y < target.Height();
        // The press is forgotten before any handler runs, so input arriving while a click handler
        // is busy does not find it still pending.
        if (button == mbLeft) {
            click_target_ = nullptr;
        }
        if (click) {
            target.Click();
        }
        target.MouseUp(button, shift, local_x, local_y);
    });
}

void TForm::InputMouseLeave() {
    Guarded([&] { SetHover(nullptr); });
}

// Ends the press without firing a release or a click. Hover is left alone, since the pointer has
// not necessarily moved.
void TForm::InputCaptureLost() {
    capture_ = nullptr;
    click_target_ = nullptr;
    buttons_down_ = {};
}

void TForm::InputClose() {
    Guarded([&] { Close(); });
}

// Stores the position without a report, because the system has already moved the window. The size
// is unchanged, so nothing needs realigning.
void TForm::InputMoved(int left, int top) { StoreBounds({left, top, Width(), Height()}); }

void TForm::Guarded(rtl::TCallbackRef<void()> action) { application_.Guarded(*this, action); }

void TForm::SetHover(TControl* control) {
    if (hover_ == control) {
        return;
    }
    TControl* left = hover_;
    hover_ = control;
    if (left != nullptr) {
        left->MouseLeave();
    }
    // The leave handler may have removed the control, in which case RemoveControl cleared hover_,
    // or moved the hover elsewhere. The enter event is then skipped.
    if (control != nullptr && hover_ == control) {
        control->MouseEnter();
    }
}

void TForm::CreateHandle() {
    if (peer_ != nullptr) {
        return;
    }
    peer_ = application_.WidgetSet().CreateFormPeer(*this);
    // Controls added before the peer existed are announced here, in stacking order; later ones are
    // announced by AddControl. Sizes are adjusted in a second pass, after the peer knows them all.
    for (TControl* control : controls_) {
        peer_->ControlAdded(*control);
    }
    for (TControl* control : controls_) {
        control->AdjustSize();
    }
}

void TForm::DoCreate() {
    if (OnCreate) {
        Guarded([this] { OnCreate(*this); });
    }
}

// Aligned controls are refitted before the peer hears of the form's new bounds. Once destruction
// has begun the peer gets no more reports.
void TForm::Changed(TChange what) {
    if (what == TChange::Bounds) {
        Realign();
    }
    if (peer_ != nullptr && !Destroying()) {
        peer_->FormChanged(what);
    }
}

void TForm::BeforeDestruction() {
    // OnDestroy comes first, while the peer still exists. After the reset below, RemoveControl
    // finds no peer and skips its notice.
    if (OnDestroy) {
        Guarded([this] { OnDestroy(*this); });
    }
    TControl::BeforeDestruction();
    peer_.reset();
}

void TForm::AddControl(TControl& control) {
    controls_.push_back(&control);
    if (control.Align() == alClient) {
        // Stored without a report, since the peer does not know the control until ControlAdded
        // below.
        control.StoreBounds({0, 0, Width(), Height()});
    }
    if (peer_ != nullptr) {
        peer_->ControlAdded(control);
        control.AdjustSize();
    }
}

// Drops the form's pointers to the control so that later input cannot reach it. If it held the
// mouse the whole press is cancelled, and the coming release produces no click.
void TForm::RemoveControl(TControl& control) {
    controls_.erase(std::remove(controls_.begin(), controls_.end(), &control), controls_.end());
    if (capture_ == &control) {
        InputCaptureLost();
    }
    if (click_target_ == &control) {
        click_target_ = nullptr;
    }
    if (hover_ == &control) {
        hover_ = nullptr;
    }
    if (active_control_ == &control) {
        active_control_ = nullptr;
    }
    if (peer_ != nullptr) {
        peer_->ControlRemoved(control);
    }
}

void TForm::Realign() {
    for (TControl* control : controls_) {
        if (control->Align() == alClient) {
            control->SetBounds(0, 0, Width(), Height());
        }
    }
}

// --- TApplication -----------------------------------------------------------------------

TApplication::TApplication(std::unique_ptr<TWidgetSet> widgetset)
    : TComponent(nullptr, "Application"),
      widgetset_(std::move(widgetset)),
      exe_name_(rtl::ExecutableFileName()),
      arguments_(rtl::CommandLineArguments()) {
    g_pump_application = this;
}

TApplication::~TApplication() {
    // Spelled out: the forms and objects owned here go last created first, while the
    // application and its widgetset are still whole.
    DestroyComponents();
    main_form_ = nullptr;
    // If another application was created later, the pump belongs to that one and stays with it.
    if (g_pump_application == this) {
        g_pump_application = nullptr;
    }
}

void TApplication::Initialize() { widgetset_->Initialize(); }

void TApplication::Run() {
    if (main_form_ == nullptr) {
        return;
    }
    // An exception from OnShow is reported and the loop still starts. If OnShow terminated the
    // application, the loop condition fails before a message is handled.
    Guarded(*main_form_, [this] { main_form_->Show(); });
    while (!terminated_ && widgetset_->HandleMessage()) {
    }
}

void TApplication::ProcessMessages() { widgetset_->ProcessMessages(); }

TModalResult TApplication::MessageDlg(const std::string& text, TMsgDlgType type,
                                      TMsgDlgButtons buttons) {
    if (main_form_ != nullptr) {
        return main_form_->MessageDlg(text, type, buttons);
    }
    return widgetset_->MessageDlg(nullptr, "", text, type, buttons);
}

bool TApplication::SelectDirectory(const std::string& caption, const std::string& initial_dir,
                                   std::string& directory) {
    return widgetset_->SelectDirectory(main_form_, caption, initial_dir, directory);
}

bool TApplication::OpenURL(const std::string& url) { return widgetset_->OpenURL(url); }

std::uint32_t TApplication::ColorToRGB(TColor color) const {
    if (color == clDefault) {
        color = clWindowText;
    }
    return rtl::ColorToRgb(color, [this](int index) { return widgetset_->SystemColor(index); });
}

void TApplication::HandleException(TComponent& sender, const std::exception& error) noexcept {
    // The function is noexcept, so an exception escaping from the handler or the dialog would end
    // the process; both are therefore called inside the try. An OnException handler replaces the
    // standard dialog.
    try {
        if (OnException) {
            OnException(sender, error);
        } else {
            widgetset_->ShowException(main_form_, main_form_ ? main_form_->Caption() : "",
                                      error.what());
        }
    } catch (...) {
        // The error report itself failed; there is nothing left to report it to.
    }
}

void TApplication::Guarded(TComponent& sender, rtl::TCallbackRef<void()> action) noexcept {
    try {
        action();
    } catch (const std::exception& error) {
        HandleException(sender, error);
    } catch (...) {
        HandleException(sender, std::runtime_error("Unknown exception"));
    }
}

void TApplication::PumpMessages(std::uint32_t max_wait_ms) {
    // Without an application this returns at once, without waiting, so a caller cannot count on it
    // for a delay.
    if (g_pump_application != nullptr) {
        g_pump_application->widgetset_->WaitForMessages(max_wait_ms);
        g_pump_application->ProcessMessages();
    }
}

}  // namespace ui
