// The Win32 widgetset's process-wide parts: the form window class, common controls, COM for
// the folder picker, the message loop (with the dialog manager's keyboard navigation for the
// forms), message dialogs (a task dialog, which offers any set of buttons; a message box
// where the task dialog is missing), the folder picker, opening addresses and colours.
#include "ui/win32/widgetset.h"

#include <commctrl.h>
#include <shellapi.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <string>

#include "rtl/windows/win_text.h"
#include "ui/forms.h"
#include "ui/win32/form_peer.h"

namespace ui::win32 {

namespace {

// Ties the toolkit's forms to one Win32 window class and runs their messages and dialogs.
// Initialize registers the class and keeps its atom in form_class_; Dispatch compares that atom
// with the class of a message's root window to pick out the forms, and the destructor unregisters
// it. HandleMessage waits for one message while ProcessMessages empties the queue without waiting,
// and both hand what they read to Dispatch. The dialog methods turn an owner form into a window
// handle, text into wide strings and the pressed button into a TModalResult. Initialize has to run
// before forms are shown, since form_class_ is 0 until then.
constexpr wchar_t kFormClassName[] = L"TSetupForm";

using rtl::win::ComPtr;

// A null owner gives a null window: the dialog then has no owner and disables no form.
HWND OwnerWindow(TForm* owner) {
    return owner != nullptr ? static_cast<HWND>(owner->Handle()) : nullptr;
}

// Line breaks as the dialogs draw them: CR LF and a lone CR both become LF.
std::wstring DialogText(const std::string& text) {
    std::string lines;
    lines.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            lines.push_back('\n');
            // Skips the LF of a CR LF pair so that the pair counts once: "a\r\n\r\nb" becomes
            // "a\n\nb". The length test comes first because a CR may be the last character.
            if (i + 1 < text.size() && text[i + 1] == '\n') {
                ++i;
            }
        } else {
            lines.push_back(text[i]);
        }
    }
    return rtl::win::WideText(lines);
}

TModalResult ResultOf(int id) {
    switch (id) {
        case IDOK:
            return mrOk;
        case IDYES:
            return mrYes;
        case IDNO:
            return mrNo;
        case IDRETRY:
            return mrRetry;
        default:
            return mrCancel;
    }
}

using TaskDialogIndirectFn = HRESULT(WINAPI*)(const TASKDIALOGCONFIG*, int*, int*, BOOL*);

// TaskDialogIndirect of the loaded common controls; missing before version 6.
TaskDialogIndirectFn TaskDialogFunction() {
    // Looked up at run time because a static import of a missing function would keep the program
    // from starting. GetModuleHandleW adds no reference, so there is nothing to free.
    HMODULE comctl32 = GetModuleHandleW(L"comctl32.dll");
    FARPROC address =
        comctl32 != nullptr ? GetProcAddress(comctl32, "TaskDialogIndirect") : nullptr;
    return reinterpret_cast<TaskDialogIndirectFn>(reinterpret_cast<void (*)()>(address));
}

void SetDpiAwareness() {
    // The manifest declares it; this covers a program started without one.
    using SetContextFn = BOOL(WINAPI*)(HANDLE);
    HMODULE user32 = GetModuleHandleW(L"user32.dll");
    FARPROC address =
        user32 != nullptr ? GetProcAddress(user32, "SetProcessDpiAwarenessContext") : nullptr;
    // Where Windows lacks the function, the process keeps the DPI awareness it started with.
    if (address != nullptr) {
        // DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2; refused (harmlessly) when already set.
        reinterpret_cast<SetContextFn>(reinterpret_cast<void (*)()>(address))(
            reinterpret_cast<HANDLE>(static_cast<INT_PTR>(-4)));
    }
}

// Writes `directory` only when it returns true; after a cancel or a failure the caller's value is
// unchanged.
bool PickFolderWithShellDialog(HWND owner, const std::string& caption,
                               const std::string& initial_dir, std::string& directory) {
    ComPtr<IFileOpenDialog> dialog;
    if (FAILED(CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER,
                                IID_IFileOpenDialog, dialog.OutVoid()))) {
        // Older systems: the classic folder browser.
        BROWSEINFOW browse{};
        const std::wstring title = rtl::win::WideText(caption);
        browse.hwndOwner = owner;
        browse.lpszTitle = title.c_str();
        browse.ulFlags = BIF_RETURNONLYFSDIRS | BIF_NEWDIALOGSTYLE;
        PIDLIST_ABSOLUTE list = SHBrowseForFolderW(&browse);
        if (list == nullptr) {
            return false;
        }
        wchar_t path[MAX_PATH] = {};
        const bool ok = SHGetPathFromIDListW(list, path) != FALSE;
        // The caller owns the item list, so it is freed before `ok` is looked at, also when the
        // chosen item has no file system path.
        CoTaskMemFree(list);
        if (ok) {
            directory = rtl::win::Utf8Text(path);
        }
        return ok;
    }
    FILEOPENDIALOGOPTIONS options = 0;
    dialog->GetOptions(&options);
    // Adds to the dialog's default options instead of replacing them. FOS_FORCEFILESYSTEM limits
    // the choice to items with a real path, which SIGDN_FILESYSPATH needs below.
    dialog->SetOptions(options | FOS_PICKFOLDERS | FOS_FORCEFILESYSTEM | FOS_PATHMUSTEXIST);
    dialog->SetTitle(rtl::win::WideText(caption).c_str());
    if (!initial_dir.empty()) {
        ComPtr<IShellItem> folder;
        // Fails for a folder that does not exist; the dialog then opens at a place of its own
        // choosing.
        if (SUCCEEDED(SHCreateItemFromParsingName(rtl::win::WideText(initial_dir).c_str(), nullptr,
                                                  IID_IShellItem, folder.OutVoid()))) {
            dialog->SetFolder(folder.Get());
        }
    }
    if (FAILED(dialog->Show(owner))) {
        return false;  // cancelled
    }
    ComPtr<IShellItem> result;
    if (FAILED(dialog->GetResult(result.Out()))) {
        return false;
    }
    wchar_t* path = nullptr;
    if (FAILED(result->GetDisplayName(SIGDN_FILESYSPATH, &path)) || path == nullptr) {
        return false;
    }
    directory = rtl::win::Utf8Text(path);
    // GetDisplayName allocates the path with the COM task allocator, so it is released with
    // CoTaskMemFree once its text is converted.
    CoTaskMemFree(path);
    return true;
}

}  // namespace

TWin32WidgetSet::TWin32WidgetSet(HINSTANCE instance, int icon_id)
    : instance_(instance), icon_id_(icon_id) {}

// Windows refuses to unregister a class that still has windows, so the forms have to be destroyed
// before the widgetset.
TWin32WidgetSet::~TWin32WidgetSet() {
    if (form_class_ != 0) {
        UnregisterClassW(MAKEINTATOM(form_class_), instance_);
    }
}

void TWin32WidgetSet::Initialize() {
    // Comes first because the awareness must be set before any window exists; the icon sizes read
    // below depend on it too.
    SetDpiAwareness();
    INITCOMMONCONTROLSEX controls{sizeof(INITCOMMONCONTROLSEX),
                                  ICC_STANDARD_CLASSES | ICC_PROGRESS_CLASS};
    InitCommonControlsEx(&controls);
    com_.emplace();
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof(window_class);
    window_class.lpfnWndProc = &TWin32FormPeer::WindowProc;
    window_class.hInstance = instance_;
    window_class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    window_class.lpszClassName = kFormClassName;
    // The large and small icons are loaded separately, 32 and 16 pixels wide at 96 DPI, so neither
    // is stretched from the other. LR_SHARED leaves the handles to the system, so they are not
    // destroyed here.
    if (icon_id_ != 0) {
        window_class.hIcon = static_cast<HICON>(LoadImageW(instance_, MAKEINTRESOURCEW(icon_id_),
                                                           IMAGE_ICON, GetSystemMetrics(SM_CXICON),
                                                           GetSystemMetrics(SM_CYICON), LR_SHARED));
        window_class.hIconSm = static_cast<HICON>(
            LoadImageW(instance_, MAKEINTRESOURCEW(icon_id_), IMAGE_ICON,
                       GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON), LR_SHARED));
    }
    // A failed registration gives 0, the field's initial value, and the destructor then skips
    // unregistering.
    form_class_ = RegisterClassExW(&window_class);
}

std::unique_ptr<TFormPeer> TWin32WidgetSet::CreateFormPeer(TForm& form) {
    return std::make_unique<TWin32FormPeer>(*this, form);
}

void TWin32WidgetSet::Dispatch(MSG& message) {
    // Climbs from a child control to its top-level window, since keys arrive at the focused
    // control. Thread messages have no window and go straight to the normal dispatch.
    HWND root = message.hwnd != nullptr ? GetAncestor(message.hwnd, GA_ROOT) : nullptr;
    // The class test keeps other top-level windows out of the forms' keyboard navigation. When
    // IsDialogMessageW returns true it has already delivered the message, so dispatching it again
    // would handle it twice.
    if (root != nullptr && GetClassLongPtrW(root, GCW_ATOM) == form_class_ &&
        IsDialogMessageW(root, &message)) {
        return;  // Tab, arrows and the like, handled by the dialog manager
    }
    TranslateMessage(&message);
    DispatchMessageW(&message);
}

bool TWin32WidgetSet::HandleMessage() {
    MSG message;
    const BOOL got = GetMessageW(&message, nullptr, 0, 0);
    // GetMessageW has three outcomes despite its BOOL type: a plain truth test would take the
    // error value -1 for a message and dispatch an unfilled MSG.
    if (got == 0 || got == -1) {
        return false;  // WM_QUIT, or no queue to read
    }
    Dispatch(message);
    return true;
}

void TWin32WidgetSet::ProcessMessages() {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        if (message.message == WM_QUIT) {
            // PeekMessageW has removed WM_QUIT, so it is posted again with the same exit code;
            // otherwise HandleMessage would never see it. Returning at once matters, as this loop
            // would keep fetching its own reposted message.
            PostQuitMessage(static_cast<int>(message.wParam));  // for the main loop to see
            return;
        }
        Dispatch(message);
    }
}

void TWin32WidgetSet::WaitForMessages(std::uint32_t max_wait_ms) {
    // Waits on no handles, only on the queue, and removes nothing from it. MWMO_INPUTAVAILABLE
    // also wakes for input that an earlier peek saw but left there; without it the wait could
    // sleep while messages are pending.
    MsgWaitForMultipleObjectsEx(0, nullptr, max_wait_ms, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
}

TModalResult TWin32WidgetSet::MessageDlg(TForm* owner, const std::string& title,
                                         const std::string& text, TMsgDlgType type,
                                         TMsgDlgButtons buttons) {
    const std::wstring wide_title = rtl::win::WideText(title);
    const std::wstring wide_text = DialogText(text);
    if (const TaskDialogIndirectFn task_dialog = TaskDialogFunction()) {
        TASKDIALOGCONFIG config{};
        config.cbSize = sizeof(config);
        config.hwndParent = OwnerWindow(owner);
        config.hInstance = instance_;
        config.dwFlags = TDF_POSITION_RELATIVE_TO_WINDOW;
        if (buttons.Contains(mbCancel)) {
            config.dwFlags |= TDF_ALLOW_DIALOG_CANCELLATION;
        }
        config.dwCommonButtons = (buttons.Contains(mbYes) ? TDCBF_YES_BUTTON : 0) |
                                 (buttons.Contains(mbNo) ? TDCBF_NO_BUTTON : 0) |
                                 (buttons.Contains(mbOK) ? TDCBF_OK_BUTTON : 0) |
                                 (buttons.Contains(mbCancel) ? TDCBF_CANCEL_BUTTON : 0) |
                                 (buttons.Contains(mbRetry) ? TDCBF_RETRY_BUTTON : 0);
        config.pszWindowTitle = wide_title.c_str();
        config.pszContent = wide_text.c_str();
        switch (type) {
            case mtWarning:
                config.pszMainIcon = TD_WARNING_ICON;
                break;
            case mtError:
                config.pszMainIcon = TD_ERROR_ICON;
                break;
            case mtInformation:
                config.pszMainIcon = TD_INFORMATION_ICON;
                break;
            case mtConfirmation:
                config.dwFlags |= TDF_USE_HICON_MAIN;
                config.hMainIcon = LoadIconW(nullptr, IDI_QUESTION);
                break;
        }
        int pressed = IDCANCEL;
        if (SUCCEEDED(task_dialog(&config, &pressed, nullptr, nullptr))) {
            return ResultOf(pressed);
        }
    }
    // A message box has fixed button sets: Yes/Cancel is offered as Yes/No, No meaning Cancel.
    UINT style = MB_OK;
    bool no_means_cancel = false;
    if (buttons.Contains(mbRetry)) {
        style = MB_RETRYCANCEL;
    } else if (buttons.Contains(mbYes) && buttons.Contains(mbNo)) {
        style = buttons.Contains(mbCancel) ? MB_YESNOCANCEL : MB_YESNO;
    } else if (buttons.Contains(mbYes)) {
        style = MB_YESNO;
        no_means_cancel = true;
    } else if (buttons.Contains(mbCancel)) {
        style = MB_OKCANCEL;
    }
    style |= type == mtWarning       ? MB_ICONWARNING
             : type == mtError       ? MB_ICONERROR
             : type == mtInformation ? MB_ICONINFORMATION
                                     : MB_ICONQUESTION;
    const int pressed =
        MessageBoxW(OwnerWindow(owner), wide_text.c_str(), wide_title.c_str(), style);
    if (no_means_cancel && pressed == IDNO) {
        return mrCancel;
    }
    return ResultOf(pressed);
}

bool TWin32WidgetSet::SelectDirectory(TForm* owner, const std::string& caption,
                                      const std::string& initial_dir, std::string& directory) {
    return PickFolderWithShellDialog(OwnerWindow(owner), caption, initial_dir, directory);
}

bool TWin32WidgetSet::OpenURL(const std::string& url) {
    const HINSTANCE result = ShellExecuteW(nullptr, L"open", rtl::win::WideText(url).c_str(),
                                           nullptr, nullptr, SW_SHOWNORMAL);
    // The result is a number in the guise of a handle: values up to 32 are error codes, such as 2
    // for a file not found. True means the open request was accepted, not that the page has
    // loaded.
    return reinterpret_cast<INT_PTR>(result) > 32;
}

// An index out of range gives 0, which cannot be told from black.
std::uint32_t TWin32WidgetSet::SystemColor(int index) { return GetSysColor(index); }

void TWin32WidgetSet::ShowException(TForm* owner, const std::string& title,
                                    const std::string& message) {
    // The temporary strings live until the end of the full expression, so their c_str() pointers
    // stay valid while the box is open.
    MessageBoxW(OwnerWindow(owner), DialogText(message).c_str(),
                rtl::win::WideText(title.empty() ? "Error" : title).c_str(), MB_OK | MB_ICONERROR);
}

TRect TWin32WidgetSet::ScreenRect() {
    // Covers the primary monitor only, taskbar included. With the origin at 0, width and height
    // are also the right and bottom edges: 1920 by 1080 gives {0, 0, 1920, 1080}.
    return {0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
}

}  // namespace ui::win32
