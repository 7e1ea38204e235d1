// uninstall.exe's entry point: the uninstaller's program on the Win32 widgetset (windowless for
// /S where no window can be made), the Restart Manager's answer to who holds a file, and the
// removal of the program's own file and folder.
//
// A running program's file cannot be deleted, and the process that the caller started (winget,
// Chocolatey, the list of installed programs) must end only when the removal has ended. So,
// after a complete removal, the program first renames its own file out of the folder into the
// temporary folder (a rename of a running program's file is allowed; it works on one volume),
// removes the folder, and only then ends: the caller sees the folder gone. Its renamed file is
// deleted by a copy of the program in the temporary folder, started with an inherited handle
// of this process, which waits for this process to end, deletes the file and ends; the copy
// itself is opened with FILE_FLAG_DELETE_ON_CLOSE before it is started and inherits that
// handle, so the system deletes it when the copy ends. When the rename is impossible (the
// folder lies on another volume than the temporary folder) the copy deletes the original file
// and then the folder.
#include <windows.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "rtl/files.h"
#include "rtl/strings.h"
#include "rtl/system.h"
#include "rtl/windows/handle.h"
#include "rtl/windows/win_text.h"
#include "support/shell.h"
#include "support/text.h"
#include "support/windows/restart_manager.h"
#include "ui/headless/windowless.h"
#include "ui/win32/widgetset.h"
#include "uninstaller/program.h"
#include "uninstaller/removal.h"

namespace {

using rtl::win::Utf8Text;
using rtl::win::WideText;

constexpr int kIconResource = 1;
constexpr char kCleanupSwitch[] = "/CLEANUP=";
// The copy's own name in the temporary folder: the prefix, random hexadecimal digits, ".exe".
constexpr char kCopyPrefix[] = "uninstall-";
// How long the copy tries to delete a file after the process that held it ended (the system
// may release a program's file a moment after the process is signalled), in 100 ms steps.
constexpr int kDeleteTries = 100;

bool CanCreateWindows(HINSTANCE instance) {
    HWND probe = CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                                 instance, nullptr);
    if (probe == nullptr) {
        return false;
    }
    DestroyWindow(probe);
    return true;
}

bool SilentRequested() {
    for (const std::string& argument : rtl::CommandLineArguments()) {
        if (rtl::SameTextAscii(argument, "/S") || rtl::SameTextAscii(argument, "/SILENT") ||
            rtl::SameTextAscii(argument, "/VERYSILENT")) {
            return true;
        }
    }
    return false;
}

std::string TempFolder() {
    wchar_t path[MAX_PATH + 1] = {};
    const DWORD length = GetTempPathW(MAX_PATH + 1, path);
    if (length == 0 || length > MAX_PATH) {
        return {};
    }
    std::string folder = Utf8Text(path);
    while (!folder.empty() && folder.back() == '\\') {
        folder.pop_back();
    }
    return folder;
}

std::string FileNameOf(const std::string& path) {
    const std::size_t separator = path.find_last_of("\\/");
    return separator == std::string::npos ? path : path.substr(separator + 1);
}

std::string FolderOf(const std::string& path) {
    const std::size_t separator = path.find_last_of("\\/");
    return separator == std::string::npos ? std::string() : path.substr(0, separator);
}

// A new empty file "<temp>\uninstall-<hex>.exe", created exclusively; empty when none could be.
std::string NewTempProgramName(const std::string& temp) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string guid = support::CreateGuidText();
        if (guid.size() != 38) {
            return {};
        }
        const std::string name =
            support::Concat({temp, "\\", kCopyPrefix, std::string_view(guid).substr(1, 8),
                             std::string_view(guid).substr(10, 4), ".exe"});
        const rtl::win::UniqueHandle file(CreateFileW(WideText(name).c_str(), GENERIC_WRITE, 0,
                                                      nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                                                      nullptr));
        if (file) {
            return name;
        }
        if (GetLastError() != ERROR_FILE_EXISTS) {
            return {};
        }
    }
    return {};
}

// Deletes `path` (read-only too), trying again while the system still holds it.
bool DeleteWhenReleased(const std::string& path) {
    const std::wstring wide = WideText(path);
    for (int attempt = 0; attempt < kDeleteTries; ++attempt) {
        SetFileAttributesW(wide.c_str(), FILE_ATTRIBUTE_NORMAL);
        if (DeleteFileW(wide.c_str()) || GetLastError() == ERROR_FILE_NOT_FOUND ||
            GetLastError() == ERROR_PATH_NOT_FOUND) {
            return true;
        }
        Sleep(100);
    }
    return false;
}

// The copy's job (/CLEANUP=<process handle> FILE [FOLDER]): waits for the process, deletes
// FILE and removes FOLDER when empty. Only an uninstaller's file is deleted: "uninstall.exe"
// in FOLDER, or a file of ours in the temporary folder.
int RunCleanup(const std::vector<std::string>& arguments) {
    if (arguments.size() < 2 || arguments.size() > 3) {
        return 1;
    }
    const std::string handle_text = arguments[0].substr(std::string(kCleanupSwitch).size());
    std::uint64_t value = 0;
    for (const char c : handle_text) {
        if (c < '0' || c > '9') {
            return 1;
        }
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    const std::string& file = arguments[1];
    const std::string folder = arguments.size() == 3 ? arguments[2] : std::string();
    const std::string temp = TempFolder();
    const bool in_folder = !folder.empty() && rtl::SameTextAscii(FolderOf(file), folder) &&
                           rtl::SameTextAscii(FileNameOf(file), "uninstall.exe");
    const bool in_temp = !temp.empty() && rtl::SameTextAscii(FolderOf(file), temp);
    if (!in_folder && !in_temp) {
        return 1;
    }
    const rtl::win::UniqueHandle process(reinterpret_cast<HANDLE>(static_cast<UINT_PTR>(value)));
    WaitForSingleObject(process.Get(), INFINITE);
    bool done = DeleteWhenReleased(file);
    if (done && !folder.empty() && !rtl::IsLink(folder)) {
        RemoveDirectoryW(WideText(folder).c_str());  // only when empty
    }
    return done ? 0 : 1;
}

class TWin32UninstallerPlatform final : public uninstaller::IUninstallerPlatform {
  public:
    std::vector<std::string> ProgramsHolding(const std::string& file) override {
        return support::win::ProgramsHolding(WideText(file));
    }

    void RemoveProgramAndFolder(const std::string& program, const std::string& folder,
                                app::TInstallLog& log) override {
        const std::string temp = TempFolder();
        std::string moved;
        if (!temp.empty() && !rtl::SameTextAscii(FolderOf(program), temp)) {
            moved = NewTempProgramName(temp);
            if (!moved.empty() && !MoveFileExW(WideText(program).c_str(), WideText(moved).c_str(),
                                               MOVEFILE_REPLACE_EXISTING)) {
                DeleteFileW(WideText(moved).c_str());
                moved.clear();
            }
        }
        if (!moved.empty()) {
            log.Line({"removed: ", program, " (moved to ", moved, " until this program ends)"});
            if (!rtl::IsLink(folder) && rtl::RemoveDir(folder)) {
                log.Line({"removed: ", folder});
            } else if (rtl::DirectoryExists(folder)) {
                const std::string contents = uninstaller::FolderContentsText(folder);
                if (contents.empty()) {
                    log.Line({"kept: ", folder,
                              " (it cannot be removed now: another program may work in it)"});
                } else {
                    log.Line({"kept: ", folder,
                              " (holds what is not the installation's: ", contents, ")"});
                }
            }
            StartCleanup(moved, {}, log);
        } else {
            // Another volume: the copy deletes the program and the folder once this one ended.
            log.Line({"removing ", program, " and ", folder, " once this program has ended"});
            StartCleanup(program, folder, log);
        }
    }

  private:
    // Starts the copy that deletes `file` (and removes `folder`, when given) once this process
    // has ended; see the file comment.
    static void StartCleanup(const std::string& file, const std::string& folder,
                             app::TInstallLog& log) {
        const std::string temp = TempFolder();
        const std::string copy = temp.empty() ? std::string() : NewTempProgramName(temp);
        const std::wstring wide_copy = WideText(copy);
        if (copy.empty() || !CopyFileW(WideText(file).c_str(), wide_copy.c_str(), FALSE)) {
            if (!copy.empty()) {
                DeleteFileW(wide_copy.c_str());
            }
            // The last resort: the file goes at the next restart (administrators only).
            const bool delayed =
                MoveFileExW(WideText(file).c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT) != FALSE;
            if (delayed) {
                log.Line({"not removed until the next restart: ", file});
            } else {
                log.Line({"not removed: ", file, " (no copy could be made)"});
            }
            return;
        }
        SECURITY_ATTRIBUTES inherit = {sizeof(inherit), nullptr, TRUE};
        // Deleted by the system when its last handle, the copy's inherited one, closes.
        const rtl::win::UniqueHandle own_copy(CreateFileW(
            wide_copy.c_str(), GENERIC_READ | DELETE, FILE_SHARE_READ | FILE_SHARE_DELETE, &inherit,
            OPEN_EXISTING, FILE_FLAG_DELETE_ON_CLOSE, nullptr));
        HANDLE self = nullptr;
        if (!DuplicateHandle(GetCurrentProcess(), GetCurrentProcess(), GetCurrentProcess(), &self,
                             SYNCHRONIZE, TRUE, 0)) {
            log.Line({"not removed: ", file, " (no handle for the copy)"});
            return;
        }
        const rtl::win::UniqueHandle self_handle(self);
        std::string command = support::Concat({support::QuoteArgument(copy), " ", kCleanupSwitch,
                                               std::to_string(reinterpret_cast<UINT_PTR>(self)),
                                               " ", support::QuoteArgument(file)});
        if (!folder.empty()) {
            command += " " + support::QuoteArgument(folder);
        }
        std::wstring command_line = WideText(command);
        // The copy inherits these two handles and no other (not the caller's standard handles,
        // whose pipes it would otherwise keep open after this program has ended).
        HANDLE inherited[] = {self, own_copy.Get()};
        SIZE_T list_bytes = 0;
        InitializeProcThreadAttributeList(nullptr, 1, 0, &list_bytes);
        std::vector<unsigned char> list_memory(list_bytes);
        auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(list_memory.data());
        const bool listed =
            list_bytes > 0 && InitializeProcThreadAttributeList(list, 1, 0, &list_bytes) &&
            UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited,
                                      own_copy ? sizeof(inherited) : sizeof(HANDLE), nullptr,
                                      nullptr);
        STARTUPINFOEXW startup = {};
        startup.StartupInfo.cb = listed ? sizeof(startup) : sizeof(STARTUPINFOW);
        startup.lpAttributeList = listed ? list : nullptr;
        PROCESS_INFORMATION started = {};
        const BOOL created =
            CreateProcessW(wide_copy.c_str(), command_line.data(), nullptr, nullptr, TRUE,
                           NORMAL_PRIORITY_CLASS | (listed ? EXTENDED_STARTUPINFO_PRESENT : 0),
                           nullptr, nullptr, &startup.StartupInfo, &started);
        if (listed) {
            DeleteProcThreadAttributeList(list);
        }
        if (!created) {
            log.Line({"not removed: ", file, " (the copy did not start)"});
            return;
        }
        CloseHandle(started.hThread);
        CloseHandle(started.hProcess);
        log.Line({"removing ", file, " by ", copy, " once this program has ended"});
    }
};

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
    const std::vector<std::string>& arguments = rtl::CommandLineArguments();
    if (!arguments.empty() &&
        rtl::SameTextAscii(
            std::string_view(arguments[0]).substr(0, std::string(kCleanupSwitch).size()),
            kCleanupSwitch)) {
        return RunCleanup(arguments);
    }
    // Work from the temporary folder: a process's current folder cannot be removed, and the
    // caller may have started this one in the installation folder.
    const std::string temp = TempFolder();
    if (!temp.empty()) {
        SetCurrentDirectoryW(WideText(temp).c_str());
    }
    TWin32UninstallerPlatform platform;
    try {
        std::unique_ptr<ui::TWidgetSet> widgetset;
        if (SilentRequested() && !CanCreateWindows(instance)) {
            widgetset = std::make_unique<ui::headless::TWindowlessWidgetSet>();
        } else {
            widgetset = std::make_unique<ui::win32::TWin32WidgetSet>(instance, kIconResource);
        }
        return uninstaller::RunUninstaller(std::move(widgetset), platform);
    } catch (...) {
        // Start-up failed before any window could report it.
        return uninstaller::kExitCannotStart;
    }
}
