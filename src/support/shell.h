// Process, elevation and shell helpers of the support library: starting programs with or
// without administrator rights, the administrator and 64-bit tests, desktop shortcuts,
// keyboard languages and the IsPersianUser flag, special folders, GUID text, opening an
// address, and two drawing helpers. Plain free functions over the seam of os_services.h, so
// tests see every command line and path through a recording fake. Only IsAdmin throws.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "rtl/graphics.h"
#include "support/os_services.h"

namespace support {

// Starts `file_name` with `params` as its single parameter (even when empty). The command
// line is the file name, a space and the parameter. The file name is enclosed in double
// quotes when it holds a space or tab; a file name holding a double quote is refused (no
// Windows file name has one, and it could not be quoted). A parameter holding a double quote
// is taken as the caller's ready-made argument text and passed unchanged; otherwise one with
// a space or tab is quoted as one argument by QuoteArgument. smHidden asks for a hidden first
// window; wmWait blocks the thread, without pumping messages, until the program ends.
// Returns the exit code, 0 when not waiting and the program still runs, -1 when it could not
// be started. Never throws.
int RunProcess(std::string_view file_name, std::string_view params, TShowMode show, TWaitMode wait);

// ShellExecuteEx with the verb "runas": owner `window`, the file and parameters as given (an
// empty parameter text is passed as an empty string), no working folder, mask 0x500 (no error
// dialogs, work done before returning) plus 0x40 with wmWait, whose process handle is closed
// at once: the call never waits. True when the shell started the program; false when it
// failed or the user declined the elevation prompt. Never throws.
bool RunAsAdmin(TWindowHandle window, std::string_view file_name, std::string_view params,
                TShowMode show, TWaitMode wait);

// The elevation prompt as RunAsAdmin, then a wait (without pumping messages) until the elevated
// program ends: its exit code, or -1 when it did not start (the shell failed or the user
// declined). Never throws.
int RunAsAdminAndWait(TWindowHandle window, std::string_view file_name, std::string_view params,
                      TShowMode show);

// An administrator starts the program directly (RunProcess; true exactly when that returned
// 0), anybody else through the elevation prompt (RunAsAdmin). False on either failure, and
// when IsAdmin throws. Never throws.
bool RunWithRights(TWindowHandle window, std::string_view file_name, std::string_view params,
                   TShowMode show, TWaitMode wait);

// Whether the process runs with administrator rights (membership of the built-in
// Administrators group; false for a process that User Account Control did not elevate).
// Asks the system on every call. Throws rtl::EInOutError when the group's identifier cannot
// be built.
bool IsAdmin();

// Whether Windows is 64-bit: always true for a 64-bit build, and for a 32-bit build whether
// the process runs under the 32-bit emulation of 64-bit Windows. Asks on every call.
bool IsWindows64();

// The language names of at most 10 installed keyboard layouts, in the system's order,
// separated by single spaces ("English (United States) Persian"). A layout whose name the
// system cannot give adds nothing. Empty when none is reported.
std::string KeyboardLanguages();

// The start-up step: sets the IsPersianUser flag from KeyboardLanguages (true when it holds
// "Persian", "Farsi" or "Iran", case-sensitive substrings). Called once during program start,
// before the main window is created; tests may call it again.
void InitIsPersianUser();
// The process-wide flag; false until InitIsPersianUser has run.
bool IsPersianUser();

// Creates the shortcut "<desktop>\<name>.lnk" on the current user's desktop pointing at
// `target`, with the working folder the folder part of `target` (up to and including its last
// "\", "/" or ":") and, when `run_as_administrator`, the link's run-as-administrator flag.
// An existing shortcut of that name is overwritten. Returns the shortcut file's full path,
// even when saving failed; empty when the link object cannot be made, the desktop folder is
// unknown, or `name` is not a plain file name (empty, ".", "..", or holding "\", "/" or ":"),
// so nothing is ever saved outside the desktop. A non-empty `desktop` is the desktop folder
// to use instead of the current user's (an elevated run puts the shortcut on the desktop of the
// person who started it). Never throws.
std::string CreateDesktopShortcut(std::string_view target, std::string_view name,
                                  bool run_as_administrator, std::string_view desktop = {});

// The path of special folder `csidl` (kCsidl...), created when missing, with a trailing "\";
// empty on failure.
std::string SpecialFolder(int csidl);

// A new random GUID in the registry's text form: 38 characters, "{", 8-4-4-4-12 upper-case
// hexadecimal digits separated by "-", "}". Empty when no GUID could be made.
std::string CreateGuidText();

// Opens `address` with the system's default handler, enclosed in double quotes when it holds
// a space. An address holding a double quote or a control character is not opened (it could
// not be quoted). Failures are ignored.
void OpenAddress(std::string_view address);

// A colour as the window toolkit keeps it (rtl/graphics.h): 0x00BBGGRR, or
// kSystemColorFlag | index for the system colour COLOR_* `index`.
using TColorRef = rtl::TColor;
constexpr TColorRef kSystemColorFlag = rtl::kSysColorFlag;

// The red, green and blue of `color` as 0x00BBGGRR, a system colour through the system's
// current colour table (the seam's SystemColor).
std::uint32_t ColorToRgb(TColorRef color);

// True when red + green + blue of ColorToRgb(color) is greater than 384 (rtl::IsLightRgb).
bool IsLightColor(TColorRef color);

using rtl::TPoint;
using rtl::TRect;

// Whether `point` lies in `rect`, edges included, after swapping Left/Right and Top/Bottom
// where they are reversed.
bool PointInRect(TPoint point, TRect rect);

// One argument for a Windows command line, read back unchanged by CommandLineToArgvW and the
// C run time: returned as it is when it is not empty and holds no space, tab, line break or
// double quote; otherwise enclosed in double quotes, with each double quote and each run of
// backslashes before a double quote (or before the closing one) escaped.
std::string QuoteArgument(std::string_view argument);

// `path` enclosed in double quotes for a "cmd.exe /c" line or a batch file; empty when the
// path is empty or holds a character that could end the quotes or that cmd.exe might
// interpret (" % ^ & | < > and control characters such as line breaks). Callers then refuse
// the command.
std::string CmdQuotedPath(std::string_view path);

}  // namespace support
