// The Win32 layer of the operating-system seam: one thin call (or a short fixed sequence) per
// service, always through the wide entry points with UTF-8 <-> UTF-16 at this boundary.
// Handles, registry keys, item lists, security identifiers and COM interfaces are released
// on every path by small owners; nothing here throws except the administrators query, whose
// identifier failure the caller is meant to see.
#include <windows.h>
// The shell headers need the types of windows.h.
#include <objbase.h>
#include <restartmanager.h>
#include <shellapi.h>
#include <shlobj.h>

#include <algorithm>
#include <cwchar>
#include <string>
#include <utility>
#include <vector>

#include "rtl/exceptions.h"
#include "rtl/windows/com.h"
#include "rtl/windows/handle.h"
#include "rtl/windows/win_text.h"
#include "support/os_services.h"
#include "support/text.h"
#include "support/windows/restart_manager.h"

namespace support {

namespace {

using rtl::win::Utf8Text;
using rtl::win::WideText;

using rtl::win::ComPtr;
using rtl::win::ComScope;

// Owns one open key: the destructor closes it, and copying is deleted because a second owner would
// close the same handle again. Both writers return true only for ERROR_SUCCESS.
class Win32RegistryKey final : public IRegistryKey {
  public:
    explicit Win32RegistryKey(HKEY key) : key_(key) {}
    ~Win32RegistryKey() override { RegCloseKey(key_); }
    Win32RegistryKey(const Win32RegistryKey&) = delete;
    Win32RegistryKey& operator=(const Win32RegistryKey&) = delete;

    bool WriteString(std::string_view name, std::string_view value) override {
        const std::wstring wide_name = WideText(name);
        const std::wstring wide_value = WideText(value);
        // REG_SZ data is the UTF-16 text with its terminating zero, counted in bytes.
        const std::size_t size_bytes = (wide_value.size() + 1) * sizeof(wchar_t);
        // The API takes the size as a DWORD, so a larger count would lose its high bits in the
        // cast below. For scale, "abc" counts (3 + 1) * 2 = 8 bytes.
        if (size_bytes > MAXDWORD) {
            return false;
        }
        return RegSetValueExW(key_, wide_name.c_str(), 0, REG_SZ,
                              reinterpret_cast<const BYTE*>(wide_value.c_str()),
                              static_cast<DWORD>(size_bytes)) == ERROR_SUCCESS;
    }

    bool WriteDword(std::string_view name, std::uint32_t value) override {
        const std::wstring wide_name = WideText(name);
        // REG_DWORD data is passed by address and size, so the value needs a DWORD object that
        // lives through the call.
        const DWORD data = value;
        return RegSetValueExW(key_, wide_name.c_str(), 0, REG_DWORD,
                              reinterpret_cast<const BYTE*>(&data), sizeof(data)) == ERROR_SUCCESS;
    }

  private:
    HKEY key_;
};

// A Restart Manager session with `files` registered; ended when destroyed.
class TRestartSession {
  public:
    explicit TRestartSession(const std::vector<std::wstring>& files) {
        wchar_t key[CCH_RM_SESSION_KEY + 1] = {};
        if (RmStartSession(&session_, 0, key) != ERROR_SUCCESS) {
            return;
        }
        started_ = true;
        std::vector<LPCWSTR> names;
        for (const std::wstring& file : files) {
            names.push_back(file.c_str());
        }
        registered_ = RmRegisterResources(session_, static_cast<UINT>(names.size()), names.data(),
                                          0, nullptr, 0, nullptr) == ERROR_SUCCESS;
    }
    ~TRestartSession() {
        if (started_) {
            RmEndSession(session_);
        }
    }
    TRestartSession(const TRestartSession&) = delete;
    TRestartSession& operator=(const TRestartSession&) = delete;

    std::vector<std::string> Holders() const {
        std::vector<std::string> names;
        if (!registered_) {
            return names;
        }
        UINT needed = 0;
        UINT count = 0;
        DWORD reasons = 0;
        if (RmGetList(session_, &needed, &count, nullptr, &reasons) != ERROR_MORE_DATA) {
            return names;
        }
        std::vector<RM_PROCESS_INFO> processes(needed);
        count = needed;
        if (RmGetList(session_, &needed, &count, processes.data(), &reasons) != ERROR_SUCCESS) {
            return names;
        }
        for (UINT i = 0; i < count && i < processes.size(); ++i) {
            names.push_back(
                support::Concat({rtl::win::Utf8Text(processes[i].strAppName), " (process ",
                                 std::to_string(processes[i].Process.dwProcessId), ")"}));
        }
        return names;
    }

    bool Shutdown() const {
        return registered_ && RmShutdown(session_, 0, nullptr) == ERROR_SUCCESS;
    }

  private:
    DWORD session_ = 0;
    bool started_ = false;
    bool registered_ = false;
};

class Win32OsServices final : public IOsServices {
  public:
    // RegCreateKeyExW opens an existing key as well as creating a missing one, intermediate keys
    // included. The caller isn't told which of the two happened; nullptr means neither worked.
    std::unique_ptr<IRegistryKey> CreateRegistryKey(TRootKey root, std::string_view key) override {
        const HKEY root_key =
            root == TRootKey::rkLocalMachine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
        HKEY opened = nullptr;
        // Full access and no KEY_WOW64_* flag: a 32-bit process writes to its own view.
        if (RegCreateKeyExW(root_key, WideText(key).c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                            KEY_ALL_ACCESS, nullptr, &opened, nullptr) != ERROR_SUCCESS) {
            return nullptr;
        }
        return std::make_unique<Win32RegistryKey>(opened);
    }

    bool ReadRegistryText(TRootKey root, std::string_view key, std::string_view name,
                          std::string& value) override {
        return ReadText(root, key, name, 0, value);
    }

    bool ReadRegistryText64View(TRootKey root, std::string_view key, std::string_view name,
                                std::string& value) override {
        return ReadText(root, key, name, KEY_WOW64_64KEY, value);
    }

    static bool ReadText(TRootKey root, std::string_view key, std::string_view name, REGSAM view,
                         std::string& value) {
        const HKEY root_key =
            root == TRootKey::rkLocalMachine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
        HKEY opened = nullptr;
        if (RegOpenKeyExW(root_key, WideText(key).c_str(), 0, KEY_QUERY_VALUE | view, &opened) !=
            ERROR_SUCCESS) {
            return false;
        }
        const std::wstring wide_name = WideText(name);
        DWORD type = 0;
        DWORD size_bytes = 0;
        LSTATUS status =
            RegQueryValueExW(opened, wide_name.c_str(), nullptr, &type, nullptr, &size_bytes);
        std::wstring data;
        if (status == ERROR_SUCCESS && type == REG_SZ) {
            data.resize(size_bytes / sizeof(wchar_t) + 1);
            size_bytes = static_cast<DWORD>(data.size() * sizeof(wchar_t));
            status = RegQueryValueExW(opened, wide_name.c_str(), nullptr, &type,
                                      reinterpret_cast<BYTE*>(data.data()), &size_bytes);
        }
        RegCloseKey(opened);
        if (status != ERROR_SUCCESS || type != REG_SZ) {
            return false;
        }
        // The data need not end with a zero; what follows the first one is not text.
        data.resize(std::min<std::size_t>(data.size(), size_bytes / sizeof(wchar_t)));
        data.resize(std::wcslen(data.c_str()));
        value = Utf8Text(data);
        return true;
    }

    bool DeleteRegistryKey(TRootKey root, std::string_view key) override {
        const HKEY root_key =
            root == TRootKey::rkLocalMachine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
        const LSTATUS status = RegDeleteKeyW(root_key, WideText(key).c_str());
        return status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND;
    }

    // CSIDL_FLAG_CREATE makes the folder when it doesn't exist yet. The buffer has to hold
    // MAX_PATH characters because the call takes no length.
    std::string FolderPath(int csidl) override {
        wchar_t path[MAX_PATH] = {};
        // Compared with S_OK rather than tested by SUCCEEDED: S_FALSE is a success code too, but
        // it reports a folder that doesn't exist.
        if (SHGetFolderPathW(nullptr, csidl | CSIDL_FLAG_CREATE, nullptr, SHGFP_TYPE_CURRENT,
                             path) != S_OK) {
            return {};
        }
        return Utf8Text(path);
    }

    // Goes through an item list: the shell first gives the desktop's location as a list it
    // allocates, which is then turned into a file-system path.
    std::string DesktopFolder() override {
        LPITEMIDLIST items = nullptr;
        if (FAILED(SHGetSpecialFolderLocation(nullptr, CSIDL_DESKTOPDIRECTORY, &items)) ||
            items == nullptr) {
            return {};
        }
        wchar_t path[MAX_PATH] = {};
        const BOOL found = SHGetPathFromIDListW(items, path);
        // Freed before the result is looked at, so the list is released whether or not it had a
        // path.
        CoTaskMemFree(items);
        return found ? Utf8Text(path) : std::string();
    }

    bool ShellExecuteRequest(const TShellExecuteRequest& request) override {
        // The structure below stores only pointers, so these wide strings have to stay alive until
        // ShellExecuteExW returns.
        const std::wstring verb = WideText(request.verb);
        const std::wstring file = WideText(request.file);
        const std::wstring parameters = WideText(request.parameters);
        // Zeroing leaves hProcess null unless the call fills it in, which it does only when the
        // mask asks for the process handle.
        SHELLEXECUTEINFOW info = {};
        info.cbSize = sizeof(info);
        info.fMask = request.mask;
        info.hwnd = static_cast<HWND>(request.window);
        // A null verb selects the default action for the file, so an empty request verb is passed
        // as null.
        info.lpVerb = verb.empty() ? nullptr : verb.c_str();
        info.lpFile = file.c_str();
        info.lpParameters = parameters.c_str();
        info.lpDirectory = nullptr;
        info.nShow = static_cast<int>(request.show);
        const BOOL started = ShellExecuteExW(&info);
        // A handle asked for with SEE_MASK_NOCLOSEPROCESS is not waited on.
        rtl::win::UniqueHandle process(info.hProcess);
        return started != FALSE;
    }

    int ShellExecuteAndWait(const TShellExecuteRequest& request) override {
        const std::wstring verb = WideText(request.verb);
        const std::wstring file = WideText(request.file);
        const std::wstring parameters = WideText(request.parameters);
        SHELLEXECUTEINFOW info = {};
        info.cbSize = sizeof(info);
        info.fMask = request.mask | kSeeMaskNoCloseProcess;
        info.hwnd = static_cast<HWND>(request.window);
        info.lpVerb = verb.empty() ? nullptr : verb.c_str();
        info.lpFile = file.c_str();
        info.lpParameters = parameters.c_str();
        info.nShow = static_cast<int>(request.show);
        if (!ShellExecuteExW(&info)) {
            return -1;
        }
        const rtl::win::UniqueHandle process(info.hProcess);
        DWORD exit_code = 0;
        if (!process || WaitForSingleObject(process.Get(), INFINITE) != WAIT_OBJECT_0 ||
            !GetExitCodeProcess(process.Get(), &exit_code)) {
            return -1;
        }
        return static_cast<int>(exit_code);
    }

    // Starts the file with its default verb and drops the result, so a failure isn't reported to
    // the caller.
    void ShellOpen(std::string_view file) override {
        ShellExecuteW(nullptr, nullptr, WideText(file).c_str(), nullptr, nullptr, SW_SHOWNORMAL);
    }

    // Works with one shell link object through three interfaces: IShellLinkW takes the paths,
    // IShellLinkDataList the flags, and IPersistFile writes the file.
    bool SaveShellLink(const TShellLinkRequest& request) override {
        // Declared first and so destroyed last, after the three interface pointers below have been
        // released.
        const ComScope com;
        ComPtr<IShellLinkW> link;
        ComPtr<IPersistFile> file;
        ComPtr<IShellLinkDataList> data;
        // The order matters: || stops at the first failure, so link is used only once the object
        // exists.
        if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                    link.OutVoid())) ||
            FAILED(link->QueryInterface(IID_IPersistFile, file.OutVoid())) ||
            FAILED(link->QueryInterface(IID_IShellLinkDataList, data.OutVoid()))) {
            return false;
        }
        // The status codes of the setters and of Save are not part of the answer.
        link->SetPath(WideText(request.target).c_str());
        link->SetWorkingDirectory(WideText(request.work_folder).c_str());
        if (request.run_as_administrator) {
            DWORD flags = 0;
            // The present flags are read first so that setting the run-as bit keeps the others.
            data->GetFlags(&flags);
            data->SetFlags(flags | kSldfRunAsUser);
        }
        // FALSE writes a copy without making that file the object's current one.
        file->Save(WideText(request.link_file).c_str(), FALSE);
        return true;
    }

    // Builds the identifier of the built-in Administrators group and asks whether it is enabled in
    // the caller's token. An administrator running with a filtered, unelevated token therefore
    // gets false.
    bool IsAdministratorsMember() override {
        SID_IDENTIFIER_AUTHORITY nt_authority = SECURITY_NT_AUTHORITY;
        PSID administrators = nullptr;
        // The 2 says how many of the eight sub-authority arguments count; the zeros after them are
        // ignored.
        if (!AllocateAndInitializeSid(&nt_authority, 2, SECURITY_BUILTIN_DOMAIN_RID,
                                      DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0, 0, 0, &administrators)) {
            throw rtl::EInOutError(static_cast<int>(GetLastError()));
        }
        BOOL member = FALSE;
        // A null token stands for the calling thread's own identity.
        const BOOL checked = CheckTokenMembership(nullptr, administrators, &member);
        FreeSid(administrators);
        // A check that fails counts as not being a member.
        return checked && member;
    }

    // The function is looked up at run time, so the program still loads where kernel32 doesn't
    // export it; the answer is then false.
    bool IsWow64Process() override {
        using IsWow64ProcessFunction = BOOL(WINAPI*)(HANDLE, PBOOL);
        // GetModuleHandleW takes no reference, so there is nothing to free.
        const HMODULE kernel32 = GetModuleHandleW(L"kernel32");
        if (kernel32 == nullptr) {
            return false;
        }
        // Through void (*)(): the generic function type converts to any other without a
        // warning about incompatible casts.
        const auto query = reinterpret_cast<IsWow64ProcessFunction>(
            reinterpret_cast<void (*)()>(GetProcAddress(kernel32, "IsWow64Process")));
        if (query == nullptr) {
            return false;
        }
        BOOL emulated = FALSE;
        // emulated means something only when the query succeeds; a failed query gives false.
        return query(GetCurrentProcess(), &emulated) && emulated;
    }

    // Returns one entry per layout, in the order the system lists them. Two layouts of the same
    // language give the same name twice.
    std::vector<std::string> KeyboardLayoutNames(std::size_t max_layouts) override {
        std::vector<std::string> names;
        // Zero has to stop here: GetKeyboardLayoutList would then only report how many layouts
        // exist and fill in nothing, so its result would not be a count of valid entries.
        if (max_layouts == 0 || max_layouts > 0x7FFF) {
            return names;
        }
        std::vector<HKL> layouts(max_layouts, nullptr);
        const int count = GetKeyboardLayoutList(static_cast<int>(max_layouts), layouts.data());
        for (int i = 0; i < count && static_cast<std::size_t>(i) < max_layouts; ++i) {
            // The low 16 bits of a layout handle are its language identifier.
            const auto language = static_cast<LCID>(
                reinterpret_cast<UINT_PTR>(layouts[static_cast<std::size_t>(i)]) & 0xFFFF);
            // A handle of 0x04090409, for example, is masked to language 0x0409.
            wchar_t name[256] = {};
            if (GetLocaleInfoW(language, LOCALE_SLANGUAGE, name, 256) > 0) {
                names.push_back(Utf8Text(name));
            } else {
                // An empty name keeps the place of a layout whose language has no readable name,
                // so positions still match the list.
                names.emplace_back();
            }
        }
        return names;
    }

    // Returns -1 when nothing was started, 0 when the process is still running or its exit code
    // can't be read, and otherwise the exit code.
    int StartProcess(std::string_view command_line, TShowMode show, TWaitMode wait) override {
        std::wstring buffer = WideText(command_line);
        // CreateProcessW stops reading at the first zero, so an embedded one would run a shortened
        // command line.
        if (buffer.find(L'\0') != std::wstring::npos) {
            return -1;
        }
        STARTUPINFOW startup = {};
        startup.cb = sizeof(startup);
        // wShowWindow is ignored unless STARTF_USESHOWWINDOW is set, so other show modes leave
        // both fields zero.
        if (show == TShowMode::smHidden) {
            startup.dwFlags = STARTF_USESHOWWINDOW;
            startup.wShowWindow = SW_HIDE;
        }
        PROCESS_INFORMATION started = {};
        // CreateProcessW may write into the command line, so it gets the string's own buffer.
        if (!CreateProcessW(nullptr, buffer.data(), nullptr, nullptr, TRUE, NORMAL_PRIORITY_CLASS,
                            nullptr, nullptr, &startup, &started)) {
            return -1;
        }
        // Both handles belong to the caller of CreateProcessW. Closing them doesn't end the
        // process, which runs on if it wasn't waited for.
        const rtl::win::UniqueHandle process(started.hProcess);
        const rtl::win::UniqueHandle thread(started.hThread);
        // A timeout of 0 only polls, so a process that has already ended still gives its exit code
        // without waiting.
        const DWORD timeout_ms = wait == TWaitMode::wmWait ? INFINITE : 0;
        if (WaitForSingleObject(process.Get(), timeout_ms) != WAIT_OBJECT_0) {
            return 0;
        }
        DWORD exit_code = 0;
        if (!GetExitCodeProcess(process.Get(), &exit_code)) {
            return 0;
        }
        // Codes above INT_MAX come back negative: 0xC0000005 is returned as -1073741819.
        return static_cast<int>(exit_code);
    }

    // On failure guid keeps its former value, since the fields are copied only after the system
    // call succeeds.
    bool CreateGuid(TGuid& guid) override {
        GUID created = {};
        if (CoCreateGuid(&created) != S_OK) {
            return false;
        }
        guid.data1 = created.Data1;
        guid.data2 = created.Data2;
        guid.data3 = created.Data3;
        for (std::size_t i = 0; i < sizeof(guid.data4); ++i) {
            guid.data4[i] = created.Data4[i];
        }
        return true;
    }

    // The result is a COLORREF, 0x00BBGGRR. An invalid index gives 0, which is also black.
    std::uint32_t SystemColor(int index) override { return GetSysColor(index); }

    TFileUse FileUse(std::string_view file) override {
        TFileUse use;
        const std::wstring wide = rtl::win::WideText(file);
        if (GetFileAttributesW(wide.c_str()) == INVALID_FILE_ATTRIBUTES) {
            return use;
        }
        // An open for writing that shares nothing fails while any other handle is open (or the
        // file is mapped as a running program's image): cheap, so it comes first; the Restart
        // Manager then names the holders.
        HANDLE handle = CreateFileW(wide.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle == INVALID_HANDLE_VALUE) {
            const DWORD error = GetLastError();
            use.in_use = error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION;
        } else {
            CloseHandle(handle);
        }
        if (use.in_use) {
            use.programs = win::ProgramsHolding(wide);
        }
        return use;
    }

    bool CloseProgramsUsing(const std::vector<std::string>& files) override {
        std::vector<std::wstring> wide;
        for (const std::string& file : files) {
            wide.push_back(rtl::win::WideText(file));
        }
        const TRestartSession session(wide);
        return session.Shutdown();
    }
};

}  // namespace

namespace win {

std::vector<std::string> ProgramsHolding(const std::wstring& file) {
    const TRestartSession session({file});
    return session.Holders();
}

}  // namespace win

// The instance is made on the first call, under the language's thread-safe static initialisation,
// and lasts until the program ends.
IOsServices& PlatformOsServices() {
    static Win32OsServices services;
    return services;
}

}  // namespace support
