// The operating-system seam of the support library: every Windows service the installer uses
// (registry, special folders, elevated shell execution, opening an address, shell links,
// administrators membership, the 32-bit emulation test, keyboard layouts, process creation,
// GUIDs, system colours) behind one small interface. The Win32 layer is the product, a POSIX
// stand-in lets the native build run, and tests install a recording fake. Each method is one
// thin call; the rules that combine them (quoting, trailing separators, flags) live in the
// free functions of shell.h and registry.h, so that tests see them through the fake.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace support {

// The handle of a window, passed to the shell as the owner of any prompt it shows (an HWND on
// Windows). Opaque here; nullptr means no owner.
using TWindowHandle = void*;

// Registry roots the installer writes below.
enum class TRootKey { rkCurrentUser, rkLocalMachine };  // HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE

// Show modes handed to the system (the values of SW_HIDE and SW_SHOWNORMAL).
enum class TShowMode : int { smHidden = 0, smNormal = 1 };

enum class TWaitMode { wmNoWait, wmWait };

// Special-folder numbers (CSIDL values) the installer asks for.
constexpr int kCsidlDesktopDirectory = 16;
constexpr int kCsidlLocalAppData = 28;
constexpr int kCsidlProgramFiles = 38;
constexpr int kCsidlSystem = 37;  // the system folder (System32 as the process sees it)

// ShellExecuteEx mask bits.
constexpr std::uint32_t kSeeMaskNoCloseProcess = 0x40;  // return the new process's handle
constexpr std::uint32_t kSeeMaskNoAsync = 0x100;        // finish the work before returning
constexpr std::uint32_t kSeeMaskFlagNoUi = 0x400;       // no error dialogs from the shell

// A shell link's data flag: the shortcut runs its target as administrator.
constexpr std::uint32_t kSldfRunAsUser = 0x2000;

// The fields of SHELLEXECUTEINFO the installer sets; every other field is zero (so there is
// no working folder). An empty `parameters` is passed as an empty string, not as none.
struct TShellExecuteRequest {
    std::uint32_t mask = 0;
    TWindowHandle window = nullptr;
    std::string verb;
    std::string file;
    std::string parameters;
    TShowMode show = TShowMode::smNormal;
};

// What a shell link is made of and where it is saved. Only the target and the working folder
// are set on the link; nothing else (arguments, description, icon, hot key).
struct TShellLinkRequest {
    std::string target;
    std::string work_folder;
    bool run_as_administrator = false;  // adds kSldfRunAsUser to the link's data flags
    std::string link_file;              // the full path of the ".lnk" file to write
};

// A 128-bit GUID in the fields of the system's GUID structure.
struct TGuid {
    std::uint32_t data1 = 0;
    std::uint16_t data2 = 0;
    std::uint16_t data3 = 0;
    std::uint8_t data4[8] = {};
};

// Whether a file is in use by another process, and by which programs where the system knows.
struct TFileUse {
    bool in_use = false;
    std::vector<std::string> programs;  // "Name (process N)"; may be empty while in use
};

// A registry key opened for writing; closed when destroyed.
class IRegistryKey {
  public:
    virtual ~IRegistryKey() = default;
    // Stores `value` under `name` as a REG_SZ string (UTF-16 on Windows, with its terminating
    // zero). False when the system refuses. Never throws.
    virtual bool WriteString(std::string_view name, std::string_view value) = 0;
    // Stores `value` under `name` as a REG_DWORD. False when the system refuses. Never throws.
    virtual bool WriteDword(std::string_view name, std::uint32_t value) = 0;
};

// The services. Texts are UTF-8; paths are Windows paths. Unless a method says otherwise it
// never throws and reports failure through its result.
class IOsServices {
  public:
    virtual ~IOsServices() = default;

    // Opens `key` below `root`, creating it when missing, with full access and no registry
    // view flag. `key` is relative to the root (no leading "\"). nullptr on failure.
    virtual std::unique_ptr<IRegistryKey> CreateRegistryKey(TRootKey root,
                                                            std::string_view key) = 0;

    // Reads the REG_SZ value `name` of `key` below `root` (no leading "\", no registry view
    // flag). False when the key or the value is missing or not a string.
    virtual bool ReadRegistryText(TRootKey root, std::string_view key, std::string_view name,
                                  std::string& value) = 0;

    // The same in the 64-bit registry view (KEY_WOW64_64KEY): what a 64-bit program wrote
    // below HKEY_LOCAL_MACHINE\SOFTWARE, which a 32-bit process on 64-bit Windows does not see
    // in its own view. Where there is one view only, or none of ours (the native build), false.
    virtual bool ReadRegistryText64View(TRootKey /*root*/, std::string_view /*key*/,
                                        std::string_view /*name*/, std::string& /*value*/) {
        return false;
    }

    // Deletes `key` below `root` (no leading "\", no registry view flag) when it has no
    // sub-keys (RegDeleteKeyW); its values go with it. True when it is gone afterwards, a key
    // that was not there included.
    virtual bool DeleteRegistryKey(TRootKey root, std::string_view key) = 0;

    // SHGetFolderPathW of `csidl` with the create flag (0x8000): the folder's path as the
    // system gives it (no trailing separator added); empty on failure.
    virtual std::string FolderPath(int csidl) = 0;

    // The current user's desktop folder through its item list (SHGetSpecialFolderLocation of
    // CSIDL 16 and SHGetPathFromIDListW), without a trailing separator; empty on failure.
    virtual std::string DesktopFolder() = 0;

    // ShellExecuteExW with `request`. True when the shell started the program (false when it
    // failed or the user declined the elevation prompt). A process handle the shell returns
    // (mask kSeeMaskNoCloseProcess) is closed at once: the call never waits.
    virtual bool ShellExecuteRequest(const TShellExecuteRequest& request) = 0;

    // ShellExecuteExW with `request` plus kSeeMaskNoCloseProcess, then waits (without pumping
    // messages) until the started program ends. Its exit code (a DWORD read as a signed int);
    // -1 when the shell did not start it (it failed, or the user declined the prompt).
    virtual int ShellExecuteAndWait(const TShellExecuteRequest& request) = 0;

    // ShellExecuteW of `file` (an address, already quoted as the caller wants it) with the
    // default verb and a normal window. Failures are ignored.
    virtual void ShellOpen(std::string_view file) = 0;

    // Creates a shell link object, sets its target and working folder, adds the run-as flag
    // when asked (reading the data flags and writing them back), and saves it to
    // `request.link_file`, not adopting the file as the object's current file. False only when
    // the link object or one of its interfaces cannot be had; the status codes of setting the
    // path and of saving are not checked.
    virtual bool SaveShellLink(const TShellLinkRequest& request) = 0;

    // Whether the calling thread's token (the process's when it does not impersonate) is a
    // member of the built-in Administrators group (authority 5, sub-authorities 32 and 544).
    // False when the membership test fails. Throws rtl::EInOutError with the system's error
    // when the group's identifier cannot be built.
    virtual bool IsAdministratorsMember() = 0;

    // Whether the process runs under the 64-bit system's 32-bit emulation (IsWow64Process,
    // looked up in "kernel32"). False when the function is missing or fails.
    virtual bool IsWow64Process() = 0;

    // The full language names (LOCALE_SLANGUAGE) of at most `max_layouts` installed keyboard
    // layouts, in the system's order. A layout whose name cannot be had gives an empty text.
    virtual std::vector<std::string> KeyboardLayoutNames(std::size_t max_layouts) = 0;

    // Starts a program from a complete command line (the program's name first, as
    // CreateProcessW takes it without an application name; the name is searched as the
    // system searches it). The new process inherits the inheritable handles and gets normal
    // priority; smHidden asks the start-up information for a hidden first window (a new
    // console window is hidden too). wmWait blocks, without pumping messages, until it ends.
    // Returns its exit code (a DWORD read as a signed int) when it has ended, 0 while it still
    // runs, -1 when it could not be started.
    virtual int StartProcess(std::string_view command_line, TShowMode show, TWaitMode wait) = 0;

    // A new random GUID (CoCreateGuid); false when none could be made.
    virtual bool CreateGuid(TGuid& guid) = 0;

    // The current colour of system colour `index` (a COLOR_* number) as 0x00BBGGRR.
    virtual std::uint32_t SystemColor(int index) = 0;

    // Whether the existing file `file` is in use: it cannot be opened for writing without
    // sharing (a sharing or lock violation: another handle is open, or it is a running
    // program's image), with the programs the Restart Manager (rstrtmgr) names as its holders
    // (none where the system does not know them). A missing file is not in use.
    virtual TFileUse FileUse(std::string_view file) = 0;

    // Asks the programs that hold `files` to close (a Restart Manager shutdown, without forcing
    // them). True when the system reports that they closed.
    virtual bool CloseProgramsUsing(const std::vector<std::string>& files) = 0;
};

// The installed implementation: the one set by SetOsServices, else the platform's own (the
// Win32 layer on Windows, the POSIX stand-in elsewhere), which lives for the whole process.
IOsServices& OsServices();

// Installs `services` for OsServices (not owned: it must outlive its use); nullptr restores
// the platform's own. For tests; call on the user-interface thread.
void SetOsServices(IOsServices* services);

// The platform's own implementation (defined by the windows/ or posix/ layer).
IOsServices& PlatformOsServices();

}  // namespace support
