// The form window. Mouse messages become the form's routed input in client coordinates; the
// capture is released before a release is handed on, so a handler that pumps messages for a
// long time (the extraction) leaves the rest of the desktop usable. Child windows are created
// in tab order, so the dialog manager's Tab key follows it; check boxes and buttons get the
// form's colour behind them, and check boxes lose their theme where the theme would ignore a
// light text colour (a dark system theme).
#include "ui/win32/form_peer.h"

#include <commctrl.h>
#include <uxtheme.h>
#include <windowsx.h>

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <stdexcept>
#include <string>
#include <string_view>

#include "rtl/exceptions.h"
#include "rtl/graphics.h"
#include "rtl/windows/win_text.h"
#include "ui/win32/widgetset.h"

namespace ui::win32 {

namespace {

// Sent when the window moves to a monitor of another DPI (winuser.h of Windows 8.1 and later).
constexpr UINT kWmDpiChanged = 0x02E0;
// Rows of a combo box's drop-down list.
constexpr int kComboListRows = 8;
// The room a check box takes beside its caption at 96 DPI: the 13-pixel box, the gap to the
// text and a margin for the focus rectangle.
constexpr int kCheckBoxGlyphWidth = 22;

// Sets the text of `window` (a title, a caption, a combo box's edit field) from UTF-8.
void SetWindowUtf8(HWND window, std::string_view text) {
    // The temporary wide string lives to the end of the full expression, so its pointer stays
    // valid for the whole call.
    SetWindowTextW(window, rtl::win::WideText(text).c_str());
}

// A function of user32 looked up by name (it may be missing on older systems).
template <typename Function>
Function User32Function(const char* name) {
    // GetModuleHandleW adds no reference, so there is nothing to free. A missing function comes
    // back as a null pointer, which the caller has to test before calling.
    HMODULE user32 = GetModuleHandleW(L"user32.dll");
    FARPROC address = user32 != nullptr ? GetProcAddress(user32, name) : nullptr;
    // FARPROC -> the real signature, through the generic function pointer type.
    return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(address));
}

// Asks for the window's own DPI first, then the screen's, and falls back to 96. The result is
// always positive, so callers may scale by it without a check.
int WindowDpi(HWND hwnd) {
    using GetDpiForWindowFn = UINT(WINAPI*)(HWND);
    // Looked up once and kept, including a null result, so an older system goes straight to the
    // screen's DPI on later calls.
    static const auto get_dpi_for_window = User32Function<GetDpiForWindowFn>("GetDpiForWindow");
    if (get_dpi_for_window != nullptr) {
        if (const UINT dpi = get_dpi_for_window(hwnd); dpi != 0) {
            return static_cast<int>(dpi);
        }
    }
    HDC screen = GetDC(nullptr);
    const int dpi = screen != nullptr ? GetDeviceCaps(screen, LOGPIXELSX) : 96;
    if (screen != nullptr) {
        ReleaseDC(nullptr, screen);
    }
    return dpi > 0 ? dpi : 96;
}

// Neither variant has a sizing border, so the user cannot drag the form to another size.
// WS_CLIPCHILDREN keeps the painter from drawing over the child windows.
DWORD WindowStyle(const TForm& form) {
    const DWORD common = WS_CLIPCHILDREN | WS_SYSMENU | WS_MINIMIZEBOX;
    return form.BorderStyle() == bsNone ? WS_POPUP | common : WS_OVERLAPPED | WS_CAPTION | common;
}

// Takes the MK_* flags of a mouse message. In a button-up message the released button is already
// missing: letting go of the left button with Shift held gives only ssShift.
TShiftState ShiftOf(WPARAM wparam) {
    TShiftState shift;
    if ((wparam & MK_SHIFT) != 0) {
        shift.Include(ssShift);
    }
    if ((wparam & MK_CONTROL) != 0) {
        shift.Include(ssCtrl);
    }
    if ((wparam & MK_LBUTTON) != 0) {
        shift.Include(ssLeft);
    }
    if ((wparam & MK_RBUTTON) != 0) {
        shift.Include(ssRight);
    }
    if ((wparam & MK_MBUTTON) != 0) {
        shift.Include(ssMiddle);
    }
    // The message has no flag for Alt, so its state comes from the keyboard; a negative value
    // means the key is down.
    if (GetKeyState(VK_MENU) < 0) {
        shift.Include(ssAlt);
    }
    return shift;
}

std::string WindowText(HWND hwnd) {
    const int length = GetWindowTextLengthW(hwnd);
    // The reported length leaves out the terminator, hence the extra element: "abc" reports 3,
    // gets a buffer of 4, copies 3 and is cut back to 3. An empty or unreadable text ends as an
    // empty string.
    std::wstring text(static_cast<std::size_t>(std::max(length, 0)) + 1, L'\0');
    const int copied = GetWindowTextW(hwnd, text.data(), static_cast<int>(text.size()));
    text.resize(static_cast<std::size_t>(std::max(copied, 0)));
    return rtl::win::Utf8Text(text);
}

// Sets a flag for the lifetime of the object.
class TFlagScope {
  public:
    explicit TFlagScope(bool& flag) : flag_(flag), old_(flag) { flag_ = true; }
    // Puts back the earlier value instead of false, so an inner scope does not clear the flag for
    // an outer one that is still running.
    ~TFlagScope() { flag_ = old_; }
    TFlagScope(const TFlagScope&) = delete;
    TFlagScope& operator=(const TFlagScope&) = delete;

  private:
    bool& flag_;
    bool old_;
};

}  // namespace

TWin32FormPeer::TWin32FormPeer(TWin32WidgetSet& widgetset, TForm& form)
    : widgetset_(widgetset), form_(form) {
    const DWORD style = WindowStyle(form);
    RECT frame{0, 0, form.Width(), form.Height()};
    AdjustWindowRectEx(&frame, style, FALSE, 0);
    // WM_NCCREATE stores this object in the window and sets hwnd_.
    CreateWindowExW(0, MAKEINTATOM(widgetset.FormClass()),
                    rtl::win::WideText(form.Caption()).c_str(), style, form.Left(), form.Top(),
                    frame.right - frame.left, frame.bottom - frame.top, nullptr, nullptr,
                    widgetset.Instance(), this);
    if (hwnd_ == nullptr) {
        throw rtl::EInOutError(static_cast<int>(GetLastError()));
    }
    // The DPI can be asked only once the window exists, and the scaling has to come before
    // PlaceWindow, which sizes the window from the form's current width and height.
    form_.ScaleForPPI(WindowDpi(hwnd_));
    UpdateBackgroundBrush();
    PlaceWindow();
}

TWin32FormPeer::~TWin32FormPeer() {
    // The children go first, while their parent still exists. Destroying the parent takes its
    // child windows with it and would leave children_ holding dead handles.
    children_.clear();
    if (hwnd_ != nullptr) {
        HWND hwnd = hwnd_;
        // With the pointer cleared, the messages that DestroyWindow sends go to DefWindowProcW in
        // WindowProc and no longer reach this half-destroyed object.
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
        hwnd_ = nullptr;
        DestroyWindow(hwnd);
    }
}

// Finds the peer behind a window and hands it the message. The peer's pointer arrives with
// WM_NCCREATE and is read from the window's user data afterwards; messages that come before that,
// or after the destructor has cleared it, get the system's default handling.
LRESULT CALLBACK TWin32FormPeer::WindowProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    TWin32FormPeer* peer = nullptr;
    if (message == WM_NCCREATE) {
        peer =
            static_cast<TWin32FormPeer*>(reinterpret_cast<CREATESTRUCTW*>(lparam)->lpCreateParams);
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(peer));
        peer->hwnd_ = hwnd;
    } else {
        peer = reinterpret_cast<TWin32FormPeer*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    }
    if (peer == nullptr) {
        return DefWindowProcW(hwnd, message, wparam, lparam);
    }
    // No exception may unwind through the system's code that called this procedure.
    try {
        return peer->HandleMessage(message, wparam, lparam);
    } catch (const std::exception& error) {
        peer->form_.Application().HandleException(peer->form_, error);
    } catch (...) {
        // HandleException is given a std::exception, so anything else that was thrown is replaced
        // by a generic one.
        peer->form_.Application().HandleException(peer->form_,
                                                  std::runtime_error("Unknown exception"));
    }
    return 0;
}

LRESULT TWin32FormPeer::HandleMessage(UINT message, WPARAM wparam, LPARAM lparam) {
    // A case that returns has dealt with the message fully; a case that breaks lets DefWindowProcW
    // do its part as well.
    switch (message) {
        case WM_PAINT: {
            PAINTSTRUCT paint;
            // BeginPaint also marks the area as painted. Without the pair of BeginPaint and
            // EndPaint the system would keep sending WM_PAINT.
            HDC dc = BeginPaint(hwnd_, &paint);
            if (dc != nullptr) {
                painter_.Paint(dc, form_, paint.rcPaint);
            }
            EndPaint(hwnd_, &paint);
            return 0;
        }
        case WM_PRINTCLIENT: {
            // A themed child drawing its parent's background behind itself.
            const RECT all{0, 0, form_.Width(), form_.Height()};
            // The device context belongs to the sender, so it is neither created nor released
            // here.
            painter_.Paint(reinterpret_cast<HDC>(wparam), form_, all);
            return 0;
        }
        case WM_ERASEBKGND:
            return 1;  // WM_PAINT covers every pixel
        case WM_LBUTTONDOWN:
        case WM_RBUTTONDOWN:
        case WM_MBUTTONDOWN:
        case WM_LBUTTONUP:
        case WM_RBUTTONUP:
        case WM_MBUTTONUP:
            MouseButton(message, wparam, lparam);
            return 0;
        case WM_MOUSEMOVE:
            // The system reports the pointer's leaving only on request and only once per request.
            // The flag avoids asking on every move, WM_MOUSELEAVE clears it for the next entry,
            // and a failed request leaves it false so the next move tries again.
            if (!tracking_leave_) {
                TRACKMOUSEEVENT track{sizeof(TRACKMOUSEEVENT), TME_LEAVE, hwnd_, 0};
                tracking_leave_ = TrackMouseEvent(&track) != FALSE;
            }
            form_.InputMouseMove(ShiftOf(wparam), GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam));
            return 0;
        case WM_MOUSELEAVE:
            tracking_leave_ = false;
            form_.InputMouseLeave();
            return 0;
        case WM_CAPTURECHANGED:
            // Ignores the release that MouseButton makes itself, and a message that names this
            // window as the new holder, since nothing is lost then. What remains is a capture
            // taken away from outside.
            if (!releasing_capture_ && reinterpret_cast<HWND>(lparam) != hwnd_) {
                form_.InputCaptureLost();
            }
            return 0;
        case WM_SETCURSOR:
            // TRUE keeps the default handling from replacing the cursor just set; otherwise the
            // default handling chooses it.
            if (SetCursorFor(reinterpret_cast<HWND>(wparam), lparam)) {
                return TRUE;
            }
            break;
        case WM_CTLCOLORSTATIC:
        case WM_CTLCOLORBTN:
            return ColorChild(reinterpret_cast<HDC>(wparam), reinterpret_cast<HWND>(lparam));
        case WM_COMMAND:
            Command(wparam, lparam);
            return 0;
        case WM_CLOSE:
            // Not passed on, because DefWindowProcW would destroy the window at once; whether and
            // how to close is left to the form.
            form_.InputClose();
            return 0;
        case WM_ACTIVATE:
            // Remembers which child had the focus when the window goes inactive and gives it back
            // on activation. The child may have been destroyed in between, hence IsWindow; with
            // nothing to restore, the form's active control gets the focus. Returning 0 keeps the
            // default handling from moving the focus to the form window itself.
            if (LOWORD(wparam) == WA_INACTIVE) {
                HWND focus = GetFocus();
                saved_focus_ = focus != nullptr && IsChild(hwnd_, focus) ? focus : nullptr;
            } else if (saved_focus_ != nullptr && IsWindow(saved_focus_)) {
                SetFocus(saved_focus_);
            } else if (form_.ActiveControl() != nullptr) {
                FocusControl(*form_.ActiveControl());
            }
            return 0;
        case WM_WINDOWPOSCHANGED: {
            const auto* position = reinterpret_cast<const WINDOWPOS*>(lparam);
            // Only a real move is reported. The position is the outer corner of the window, the
            // same point PlaceWindow sets from Left and Top. The break matters: DefWindowProcW
            // derives WM_MOVE and WM_SIZE from this message.
            if ((position->flags & SWP_NOMOVE) == 0) {
                form_.InputMoved(position->x, position->y);
            }
            break;
        }
        case kWmDpiChanged: {
            const RECT suggested = *reinterpret_cast<const RECT*>(lparam);
            // The high word is the new DPI, for example 144 for a scale of 150 percent. The form
            // computes its own size from it, so only the corner of the suggested rectangle is used
            // below, with SWP_NOSIZE.
            form_.ScaleForPPI(HIWORD(wparam));
            SetWindowPos(hwnd_, nullptr, suggested.left, suggested.top, 0, 0,
                         SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
            Invalidate();
            return 0;
        }
        case WM_SYSCOLORCHANGE:
        case WM_SETTINGCHANGE:
            // A system colour may now stand for another RGB value, so the brush and the check
            // boxes' themes are worked out again before everything is redrawn.
            UpdateBackgroundBrush();
            for (const TChild& child : children_) {
                UpdateCheckBoxTheme(child);
            }
            RedrawWindow(hwnd_, nullptr, nullptr, RDW_INVALIDATE | RDW_ALLCHILDREN);
            break;
        default:
            break;
    }
    return DefWindowProcW(hwnd_, message, wparam, lparam);
}

void TWin32FormPeer::MouseButton(UINT message, WPARAM wparam, LPARAM lparam) {
    // The coordinates are signed, since a captured pointer can be left of or above the client
    // area: a low word of 0xFFFB is -5, where LOWORD would give 65531.
    const int x = GET_X_LPARAM(lparam);
    const int y = GET_Y_LPARAM(lparam);
    const TMouseButton button = message == WM_LBUTTONDOWN || message == WM_LBUTTONUP   ? mbLeft
                                : message == WM_RBUTTONDOWN || message == WM_RBUTTONUP ? mbRight
                                                                                       : mbMiddle;
    if (message == WM_LBUTTONDOWN || message == WM_RBUTTONDOWN || message == WM_MBUTTONDOWN) {
        // The capture brings the moves and the release here even when the pointer leaves the
        // window while the button is held.
        SetCapture(hwnd_);
        form_.InputMouseDown(button, ShiftOf(wparam), x, y);
        return;
    }
    // The flags name the buttons still down, so the capture goes only with the last one. With left
    // and right held, releasing left still shows MK_RBUTTON and keeps the capture; releasing right
    // then shows none and frees it.
    if ((wparam & (MK_LBUTTON | MK_RBUTTON | MK_MBUTTON)) == 0 && GetCapture() == hwnd_) {
        // ReleaseCapture sends WM_CAPTURECHANGED before it returns, and the flag stops that from
        // being reported as a lost capture. The scope ends before InputMouseUp, so a capture lost
        // while a handler runs is still reported.
        const TFlagScope releasing(releasing_capture_);
        ReleaseCapture();
    }
    form_.InputMouseUp(button, ShiftOf(wparam), x, y);
}

bool TWin32FormPeer::SetCursorFor(HWND target, LPARAM lparam) {
    // Over the title bar and the borders the system picks the cursor.
    if (LOWORD(lparam) != HTCLIENT) {
        return false;
    }
    TCursor cursor = crDefault;
    if (target == hwnd_) {
        // WM_SETCURSOR carries no position, so the pointer is looked up and converted to client
        // coordinates, which CursorAt needs to find controls that have no window.
        POINT point;
        GetCursorPos(&point);
        ScreenToClient(hwnd_, &point);
        cursor = form_.CursorAt(point.x, point.y);
    } else {
        const TChild* child = FindChild(target);
        if (child == nullptr) {
            child = FindChild(GetParent(target));  // the edit inside a combo box
        }
        // A child with the default cursor keeps the native one, such as the text beam in an edit
        // field. The form's own area differs: there crDefault ends as the arrow below.
        if (child == nullptr || child->control->Cursor() == crDefault) {
            return false;
        }
        cursor = child->control->Cursor();
    }
    SetCursor(LoadCursorW(nullptr, cursor == crHandPoint ? IDC_HAND : IDC_ARROW));
    return true;
}

// Sets the text colours a child is about to draw with and returns the brush for its background.
// The brush stays owned by background_, so it has to outlive the drawing. A window not in
// children_ gets the normal window text colour.
LRESULT TWin32FormPeer::ColorChild(HDC dc, HWND window) {
    const TApplication& application = form_.Application();
    const TChild* child = FindChild(window);
    TColor text = clWindowText;
    if (child != nullptr) {
        text = child->control->Enabled() ? child->control->Font().Color() : clGrayText;
    }
    SetTextColor(dc, ToColorRef(application.ColorToRGB(text)));
    SetBkColor(dc, ToColorRef(application.ColorToRGB(form_.Color())));
    return reinterpret_cast<LRESULT>(background_.Get());
}

void TWin32FormPeer::Command(WPARAM wparam, LPARAM lparam) {
    HWND window = reinterpret_cast<HWND>(lparam);
    TChild* child = window != nullptr ? FindChild(window) : nullptr;
    // While UpdateChild runs, a notification stems from the program's own change. Passing it on
    // would report that change as the user's input.
    if (child == nullptr || updating_child_) {
        return;
    }
    const UINT code = HIWORD(wparam);
    TControl* control = child->control;
    switch (control->Kind()) {
        case TControlKind::ckButton:
            if (code == BN_CLICKED) {
                static_cast<TButton*>(control)->UserClick();
            }
            break;
        case TControlKind::ckCheckBox:
            if (code == BN_CLICKED) {
                // The native box does not change its own mark; the mark moves only when
                // UpdateChild sends BM_SETCHECK for a Checked change.
                static_cast<TCheckBox*>(control)->UserToggle();
            }
            break;
        case TControlKind::ckComboBox: {
            auto* combo = static_cast<TComboBox*>(control);
            if (code == CBN_EDITCHANGE) {
                // At this notification the edit field already holds the new text, so it can be
                // read directly.
                combo->UserEditText(WindowText(window));
            } else if (code == CBN_SELCHANGE) {
                // Here the edit field may still show the old text, so the choice is passed as a
                // list index, or -1 when nothing is selected.
                combo->UserSelectItem(static_cast<int>(SendMessageW(window, CB_GETCURSEL, 0, 0)));
            }
            break;
        }
        default:
            break;
    }
}

void TWin32FormPeer::FormChanged(TChange what) {
    switch (what) {
        case TChange::Bounds:
            PlaceWindow();
            Invalidate();
            break;
        case TChange::Caption:
            SetWindowUtf8(hwnd_, form_.Caption());
            break;
        case TChange::Color:
            UpdateBackgroundBrush();
            for (const TChild& child : children_) {
                UpdateCheckBoxTheme(child);
            }
            // Invalidate would reach only the form's own surface; the children draw on the same
            // background colour and have to be repainted too.
            RedrawWindow(hwnd_, nullptr, nullptr, RDW_INVALIDATE | RDW_ALLCHILDREN);
            break;
        case TChange::Visible:
            if (form_.Visible()) {
                ShowWindow(hwnd_, SW_SHOWNORMAL);
                SetForegroundWindow(hwnd_);
                // Paints now instead of at the next turn of the message loop, so the form is not
                // left blank if the program stays busy after showing it.
                UpdateWindow(hwnd_);
            } else {
                ShowWindow(hwnd_, SW_HIDE);
            }
            break;
        case TChange::Enabled:
            EnableWindow(hwnd_, form_.Enabled());
            break;
        default:
            Invalidate();
            break;
    }
}

void TWin32FormPeer::ControlAdded(TControl& control) {
    if (control.IsWindowed()) {
        CreateChild(control);
        OrderChildren();
    } else {
        Invalidate();
    }
}

void TWin32FormPeer::ControlRemoved(TControl& control) {
    // Erasing the entry gives up its window handle too. The remaining children keep their order,
    // so the tab order needs no new sort.
    children_.erase(std::remove_if(children_.begin(), children_.end(),
                                   [&](const TChild& child) { return child.control == &control; }),
                    children_.end());
    Invalidate();
}

void TWin32FormPeer::ControlChanged(TControl& control, TChange what) {
    // A windowed control without an entry in children_ is skipped: it has no native window to
    // update, and the form's painting does not show it.
    if (TChild* child = FindChild(control)) {
        UpdateChild(*child, what);
    } else if (!control.IsWindowed()) {
        Invalidate();
    }
}

void TWin32FormPeer::FocusControl(TWinControl& control) {
    // A request made while the form is hidden is dropped here; on activation WM_ACTIVATE falls
    // back to the form's active control.
    if (const TChild* child = FindChild(control); child != nullptr && IsWindowVisible(hwnd_)) {
        SetFocus(child->window.Get());
    }
}

std::optional<TSize> TWin32FormPeer::PreferredSize(const TControl& control) {
    HDC dc = GetDC(hwnd_);
    if (dc == nullptr) {
        return std::nullopt;
    }
    HGDIOBJ old_font = SelectObject(dc, fonts_.Get(control.Font(), form_.PixelsPerInch()));
    const std::wstring wide = rtl::win::WideText(control.Caption());
    RECT area{0, 0, 0, 0};
    // DT_CALCRECT only measures and writes the size into `area`. DT_NOPREFIX counts an ampersand
    // as an ordinary character.
    DrawTextW(dc, wide.c_str(), static_cast<int>(wide.size()), &area, DT_CALCRECT | DT_NOPREFIX);
    // The old font goes back before the release, so the device context is not returned with our
    // font still selected.
    SelectObject(dc, old_font);
    ReleaseDC(hwnd_, dc);
    TSize size{area.right - area.left, area.bottom - area.top};
    if (ControlAs<TCheckBox>(&control) != nullptr) {
        // The glyph's room grows with the DPI: 22 pixels at 96, 33 at 144.
        size.Width += MulDiv(kCheckBoxGlyphWidth, form_.PixelsPerInch(), 96);
    }
    return size;
}

// The pointer stays good only until children_ changes: adding, removing or reordering can move the
// entries.
TWin32FormPeer::TChild* TWin32FormPeer::FindChild(HWND window) {
    for (TChild& child : children_) {
        if (child.window.Get() == window) {
            return &child;
        }
    }
    return nullptr;
}

TWin32FormPeer::TChild* TWin32FormPeer::FindChild(const TControl& control) {
    for (TChild& child : children_) {
        if (child.control == &control) {
            return &child;
        }
    }
    return nullptr;
}

void TWin32FormPeer::CreateChild(TControl& control) {
    // The window class and style of each windowed kind, from ckButton on.
    struct TWindowKind {
        const wchar_t* window_class;
        DWORD style;
    };
    static constexpr TWindowKind kWindowKinds[] = {
        {WC_BUTTONW, BS_PUSHBUTTON | WS_TABSTOP},
        {WC_BUTTONW, BS_CHECKBOX | WS_TABSTOP},  // the toolkit flips the state on BN_CLICKED
        {WC_COMBOBOXW, CBS_DROPDOWN | CBS_AUTOHSCROLL | WS_VSCROLL | WS_TABSTOP},
        {PROGRESS_CLASSW, 0},
    };
    // Checks only the number of rows. Their order has to follow TControlKind by hand, since the
    // kind is used as the index.
    static_assert(std::size(kWindowKinds) == static_cast<std::size_t>(TControlKind::ckProgressBar) -
                                                 static_cast<std::size_t>(TControlKind::ckButton) +
                                                 1);
    const auto index =
        static_cast<std::size_t>(control.Kind()) - static_cast<std::size_t>(TControlKind::ckButton);
    // One test covers both ends: a kind before ckButton wraps round in the unsigned subtraction to
    // a huge index and is refused as well.
    if (index >= std::size(kWindowKinds)) {
        return;
    }
    const TWindowKind& kind = kWindowKinds[index];
    DWORD style = WS_CHILD | WS_CLIPSIBLINGS | kind.style;
    if (control.Visible()) {
        style |= WS_VISIBLE;
    }
    if (!control.Enabled()) {
        style |= WS_DISABLED;
    }
    const bool is_combo = control.Kind() == TControlKind::ckComboBox;
    // A combo box starts without text, as the Items update below fills it in. The number passed as
    // the menu is the child's identifier; it can repeat after a removal, so Command finds children
    // by window handle instead.
    HWND window = CreateWindowExW(
        0, kind.window_class, is_combo ? L"" : rtl::win::WideText(control.Caption()).c_str(), style,
        control.Left(), control.Top(), control.Width(), control.Height(), hwnd_,
        reinterpret_cast<HMENU>(static_cast<INT_PTR>(100 + children_.size())),
        widgetset_.Instance(), nullptr);
    if (window == nullptr) {
        throw rtl::EInOutError(static_cast<int>(GetLastError()));
    }
    children_.push_back({&control, UniqueWindow(window)});
    TChild& child = children_.back();
    // Brings over what CreateWindowExW could not take. The font comes before Appearance because
    // setting it can change a combo box's row height, which an explicit ItemHeight then overrides;
    // Bounds comes last.
    for (const TChange what : {TChange::Font, TChange::Appearance, TChange::Items, TChange::Checked,
                               TChange::Progress, TChange::Bounds}) {
        UpdateChild(child, what);
    }
}

void TWin32FormPeer::OrderChildren() {
    // By tab order, equal ones as they were: an insertion sort (a form has a few children),
    // without the merge code and buffer of std::stable_sort.
    const auto before = [](const TChild& a, const TChild& b) {
        return static_cast<const TWinControl*>(a.control)->TabOrder() <
               static_cast<const TWinControl*>(b.control)->TabOrder();
    };
    for (auto next = children_.begin(); next != children_.end(); ++next) {
        // Everything before `next` is already sorted. Tab orders 1, 3, 2: for the 2, upper_bound
        // finds the 3, and the rotation turns 3, 2 into 2, 3. An equal value lands behind its
        // equals, which keeps their order.
        std::rotate(std::upper_bound(children_.begin(), next, *next, before), next, next + 1);
    }
    // The dialog manager tabs from the top of the children's z-order downwards.
    HWND after = HWND_TOP;
    for (const TChild& child : children_) {
        // Each window is put directly behind the previous one. The flags make the zero position
        // and size ignored.
        SetWindowPos(child.window.Get(), after, 0, 0, 0, 0,
                     SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
        after = child.window.Get();
    }
}

void TWin32FormPeer::PlaceChild(const TChild& child) {
    const TControl& control = *child.control;
    int height = control.Height();
    if (const auto* combo = ControlAs<TComboBox>(&control)) {
        // A combo box's window includes its drop-down list.
        const int item_height =
            combo->ItemHeight() != 0 ? combo->ItemHeight() : MulDiv(15, form_.PixelsPerInch(), 96);
        // Adds the list's rows and 2 pixels to the closed height. With no row height set, a row is
        // 15 pixels at 96 DPI, so a combo box 23 high gets 23 + 15 * 8 + 2 = 145; at 144 DPI a row
        // is 22.5, rounded to 23.
        height += item_height * kComboListRows + 2;
    }
    MoveWindow(child.window.Get(), control.Left(), control.Top(), control.Width(), height, TRUE);
}

// Copies one aspect of a control's state to its native window. The flag is held throughout, so
// Command ignores the notifications these calls set off.
void TWin32FormPeer::UpdateChild(TChild& child, TChange what) {
    const TFlagScope updating(updating_child_);
    HWND window = child.window.Get();
    TControl& control = *child.control;
    auto* combo = ControlAs<TComboBox>(&control);
    switch (what) {
        case TChange::Bounds:
            PlaceChild(child);
            break;
        case TChange::Caption:
            // The window text of a combo box is its edit field, which the Items and Text cases
            // look after; a caption would overwrite it.
            if (combo == nullptr) {
                SetWindowUtf8(window, control.Caption());
            }
            break;
        case TChange::Font:
            SendMessageW(
                window, WM_SETFONT,
                reinterpret_cast<WPARAM>(fonts_.Get(control.Font(), form_.PixelsPerInch())), TRUE);
            // The font carries the text colour, which decides whether the check box keeps its
            // theme.
            UpdateCheckBoxTheme(child);
            break;
        case TChange::Color:
            InvalidateRect(window, nullptr, TRUE);
            break;
        case TChange::Visible:
            // SW_SHOWNA shows the child without activating it.
            ShowWindow(window, control.Visible() ? SW_SHOWNA : SW_HIDE);
            break;
        case TChange::Enabled:
            EnableWindow(window, control.Enabled());
            break;
        case TChange::Checked:
            if (control.Kind() == TControlKind::ckCheckBox) {
                const bool checked = static_cast<const TCheckBox&>(control).Checked();
                SendMessageW(window, BM_SETCHECK, checked ? BST_CHECKED : BST_UNCHECKED, 0);
            }
            break;
        case TChange::Items:
            if (combo != nullptr) {
                // Emptying the list also clears the edit field, so the text is written back after
                // the items. The list is not sorted by the system, so its indexes match those of
                // Items(), which UserSelectItem relies on.
                SendMessageW(window, CB_RESETCONTENT, 0, 0);
                for (const std::string& item : combo->Items()) {
                    const std::wstring wide = rtl::win::WideText(item);
                    SendMessageW(window, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(wide.c_str()));
                }
                SetWindowUtf8(window, combo->Text());
            }
            break;
        case TChange::Text:
            if (combo != nullptr) {
                SetWindowUtf8(window, combo->Text());
            }
            break;
        case TChange::Progress:
            if (const auto* bar = ControlAs<TProgressBar>(&control)) {
                // The range goes first, because the bar limits a position to the range it has at
                // that moment.
                SendMessageW(window, PBM_SETRANGE32, static_cast<WPARAM>(bar->Min()),
                             static_cast<LPARAM>(bar->Max()));
                SendMessageW(window, PBM_SETPOS, static_cast<WPARAM>(bar->Position()), 0);
            }
            break;
        case TChange::Appearance:
            if (combo != nullptr && combo->ItemHeight() != 0) {
                // Index 0 sets the height of the list's rows, not of the closed field. PlaceChild
                // follows because the window's full height depends on it.
                SendMessageW(window, CB_SETITEMHEIGHT, 0, combo->ItemHeight());
                PlaceChild(child);
            }
            break;
        // Nothing to send: SetCursorFor reads the control's cursor at the next WM_SETCURSOR.
        case TChange::Cursor:
            break;
    }
}

void TWin32FormPeer::UpdateCheckBoxTheme(const TChild& child) {
    if (child.control->Kind() != TControlKind::ckCheckBox) {
        return;
    }
    const bool light_text =
        rtl::IsLightRgb(form_.Application().ColorToRGB(child.control->Font().Color()));
    // The themed check box draws its text in the theme's colour; unthemed it takes ours.
    SetWindowTheme(child.window.Get(), light_text ? L"" : nullptr, light_text ? L"" : nullptr);
}

void TWin32FormPeer::UpdateBackgroundBrush() {
    // The brush holds a fixed RGB value, so this has to run again whenever the form's colour or
    // the system colours change, and before the redraw in which ColorChild hands it out.
    background_.Reset(CreateSolidBrush(ToColorRef(form_.Application().ColorToRGB(form_.Color()))));
}

// Width and Height describe the client area, while Left and Top are the window's outer corner. The
// frame is therefore added to the size only, using the style the window really has.
void TWin32FormPeer::PlaceWindow() {
    const DWORD style = static_cast<DWORD>(GetWindowLongPtrW(hwnd_, GWL_STYLE));
    RECT frame{0, 0, form_.Width(), form_.Height()};
    AdjustWindowRectEx(&frame, style, FALSE, 0);
    SetWindowPos(hwnd_, nullptr, form_.Left(), form_.Top(), frame.right - frame.left,
                 frame.bottom - frame.top, SWP_NOZORDER | SWP_NOACTIVATE);
}

void TWin32FormPeer::Invalidate() {
    if (hwnd_ != nullptr) {
        // Only marks the area; the painting follows with WM_PAINT. Nothing is erased first, since
        // that would flicker and the painter covers it all.
        InvalidateRect(hwnd_, nullptr, FALSE);
    }
}

}  // namespace ui::win32
