// The platform half of rtl/system.h that the shared half builds on: posix/system.cc and
// windows/system.cc each define these. Not for use outside rtl.
#pragma once

#include <string>
#include <vector>

namespace rtl {

// The command-line arguments after argument 0, read from the system now (UTF-8). Called once,
// by CommandLineArguments, which keeps them.
std::vector<std::string> ReadCommandLineArguments();

}  // namespace rtl
