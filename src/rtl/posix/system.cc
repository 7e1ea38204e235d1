// Process queries on Linux: the arguments come from /proc/self/cmdline (read once, so any
// code can ask without main's argv), argument 0 and the executable's path from
// /proc/self/exe; the tick count is CLOCK_MONOTONIC.
#include "rtl/system.h"

#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "rtl/system_platform.h"

namespace rtl {

namespace {

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

}  // namespace

// The arguments after argument 0, split at the NUL bytes of /proc/self/cmdline.
std::vector<std::string> ReadCommandLineArguments() {
    std::vector<std::string> arguments;
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen("/proc/self/cmdline", "rb"));
    if (!file) {
        return arguments;
    }
    std::string current;
    bool any = false;
    int c = 0;
    while ((c = std::fgetc(file.get())) != EOF) {
        any = true;
        if (c == '\0') {
            arguments.push_back(std::move(current));
            current.clear();
        } else {
            current += static_cast<char>(c);
        }
    }
    if (!current.empty()) {
        arguments.push_back(std::move(current));  // a cmdline rewritten without the final NUL
    }
    if (any && !arguments.empty()) {
        arguments.erase(arguments.begin());
    }
    return arguments;
}

std::string ExecutableFileName() {
    std::string path(256, '\0');
    for (;;) {
        const ssize_t length = readlink("/proc/self/exe", path.data(), path.size());
        if (length < 0) {
            return {};
        }
        if (static_cast<std::size_t>(length) < path.size()) {
            path.resize(static_cast<std::size_t>(length));
            return path;
        }
        path.resize(path.size() * 2);
    }
}

std::string GetEnvironmentVariableText(const std::string& name) {
    if (name.empty() || name.find('=') != std::string::npos ||
        name.find('\0') != std::string::npos) {
        return {};
    }
    const char* value = std::getenv(name.c_str());
    return value == nullptr ? std::string() : std::string(value);
}

uint64_t GetTickCount64Ms() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000 + static_cast<uint64_t>(now.tv_nsec) / 1000000;
}

void SleepMs(uint32_t milliseconds) {
    timespec left{};
    left.tv_sec = static_cast<time_t>(milliseconds / 1000);
    left.tv_nsec = static_cast<long>(milliseconds % 1000) * 1000000;
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

}  // namespace rtl
