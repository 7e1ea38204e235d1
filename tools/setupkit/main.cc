// Entry point of setupkit: the arguments as UTF-8 from the run-time layer's one reader of the
// command line (on Windows the wide command line split by the system's rules, so that any
// file name arrives intact) handed to the command table. On POSIX a file-size limit
// (ulimit -f) must not kill the process: SIGXFSZ is ignored, so the write fails with EFBIG and
// the item is reported as failed like any other write error.
#include "commands.h"
#include "rtl/system.h"

#ifdef _WIN32
// A console program with the wide entry point (-municode); the arguments are read as above.
int wmain(int, wchar_t**) { return setupkit::RunSetupKit(rtl::CommandLineArguments()); }
#else
#include <csignal>

int main() {
    std::signal(SIGXFSZ, SIG_IGN);
    return setupkit::RunSetupKit(rtl::CommandLineArguments());
}
#endif
