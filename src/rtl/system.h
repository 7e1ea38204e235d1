// Process-level queries of the run-time layer: command-line arguments, the executable's path,
// environment variables, a millisecond tick count and short sleeps.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace rtl {

// The command-line arguments after argument 0, in order, as UTF-8: the one reader of the
// command line, read at the first call and kept. On Windows the wide command line is split by
// the system's rules (CommandLineToArgvW); on POSIX they are the process's argv.
const std::vector<std::string>& CommandLineArguments();
// The same arguments one at a time, argument 0 included.
int ParamCount();  // not counting argument 0
// Argument N (0 = the executable's full path); empty when N is out of range.
std::string ParamStr(int n);
// The full path of the running executable (UTF-8).
std::string ExecutableFileName();

// The value of an environment variable, empty when it is unset.
std::string GetEnvironmentVariableText(const std::string& name);

// Milliseconds since an unspecified start (the system's tick count), monotonic.
uint64_t GetTickCount64Ms();
// Suspends the thread for about `milliseconds`.
void SleepMs(uint32_t milliseconds);

}  // namespace rtl
