// Entry point of setupkit: the arguments as UTF-8 (on Windows from the wide command line
// through wmain, so that any file name arrives intact) handed to the command table. On POSIX
// a file-size limit (ulimit -f) must not kill the process: SIGXFSZ is ignored, so the write
// fails with EFBIG and the item is reported as failed like any other write error.
#include <string>
#include <vector>

#include "commands.h"

#ifdef _WIN32
#include "rtl/strings.h"

int wmain(int argc, wchar_t** argv) {
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) {
        args.push_back(rtl::Utf16ToUtf8(reinterpret_cast<const char16_t*>(argv[i])));
    }
    return setupkit::RunSetupKit(args);
}
#else
#include <csignal>

int main(int argc, char** argv) {
    std::signal(SIGXFSZ, SIG_IGN);
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    return setupkit::RunSetupKit(args);
}
#endif
