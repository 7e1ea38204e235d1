// Process queries on Windows: the wide command line split by CommandLineToArgvW (read once),
// argument 0 and the executable's path from GetModuleFileNameW, environment variables from
// GetEnvironmentVariableW, GetTickCount64 and Sleep.
#include "rtl/system.h"

#include <windows.h>
// shellapi.h needs the types of windows.h.
#include <shellapi.h>

#include <string>
#include <vector>

#include "rtl/system_platform.h"
#include "rtl/windows/win_text.h"

namespace rtl {

// The arguments after argument 0, as the system splits the command line.
std::vector<std::string> ReadCommandLineArguments() {
    std::vector<std::string> arguments;
    int count = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &count);
    if (argv == nullptr) {
        return arguments;
    }
    for (int i = 1; i < count; ++i) {
        arguments.push_back(win::Utf8Text(argv[i]));
    }
    LocalFree(argv);
    return arguments;
}

std::string ExecutableFileName() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length =
            GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0) {
            return {};
        }
        // A full buffer means the name may have been cut: try again with more room.
        if (length < path.size()) {
            path.resize(length);
            return win::Utf8Text(path);
        }
        if (path.size() >= 32768) {
            return {};
        }
        path.resize(path.size() * 2);
    }
}

std::string GetEnvironmentVariableText(const std::string& name) {
    if (name.empty() || name.find('\0') != std::string::npos) {
        return {};
    }
    const std::wstring wide_name = win::WideText(name);
    std::wstring value(256, L'\0');
    for (;;) {
        const DWORD length = GetEnvironmentVariableW(wide_name.c_str(), value.data(),
                                                     static_cast<DWORD>(value.size()));
        if (length == 0) {
            return {};  // unset (or empty)
        }
        if (length < value.size()) {
            value.resize(length);
            return win::Utf8Text(value);
        }
        value.resize(length);  // the length asked for includes the terminating NUL
    }
}

uint64_t GetTickCount64Ms() { return GetTickCount64(); }

void SleepMs(uint32_t milliseconds) { Sleep(milliseconds); }

}  // namespace rtl
