// Process-level queries of the run-time layer: command-line arguments, the executable's path,
// environment variables, a millisecond tick count and short sleeps.
#pragma once

#include <cstdint>
#include <string>

namespace rtl {

// Arguments as the run time split the command line, argument 0 included. On Windows the
// wide command line is split by the system's rules; on POSIX they are the process's argv.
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
