// The command-line arguments on every platform: read once through the platform's reader and
// handed out from that one list.
#include <string>
#include <vector>

#include "rtl/system.h"
#include "rtl/system_platform.h"

namespace rtl {

const std::vector<std::string>& CommandLineArguments() {
    static const std::vector<std::string> arguments = ReadCommandLineArguments();
    return arguments;
}

int ParamCount() { return static_cast<int>(CommandLineArguments().size()); }

std::string ParamStr(int n) {
    if (n == 0) {
        return ExecutableFileName();
    }
    const std::vector<std::string>& arguments = CommandLineArguments();
    if (n < 0 || static_cast<std::size_t>(n) > arguments.size()) {
        return {};
    }
    return arguments[static_cast<std::size_t>(n) - 1];
}

}  // namespace rtl
