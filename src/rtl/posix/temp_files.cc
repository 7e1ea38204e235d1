// The temporary folder from TMPDIR and temporary files made exclusively, as GetTempFileName
// makes them on Windows.
#include "rtl/temp_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "rtl/files.h"
#include "rtl/system.h"

namespace rtl {

std::string SystemTempDirectory() {
    std::string folder = GetEnvironmentVariableText("TMPDIR");
    if (folder.empty()) {
        folder = "/tmp";
    }
    std::replace(folder.begin(), folder.end(), '/', '\\');
    if (folder.back() != '\\' && folder.back() != ':') {
        folder += '\\';
    }
    return folder;
}

std::string MakeTempFileName(const std::string& folder, bool create_it) {
    const std::string path = DirectoryExists(folder) ? folder : SystemTempDirectory();
    if (!create_it) {
        return TempFileName(path, 1);
    }
    // As GetTempFileName: start at a number taken from the clock, never 0, and try each of the
    // 65535 numbers once until a new file can be created exclusively.
    unsigned unique =
        static_cast<unsigned>((GetTickCount64Ms() ^ static_cast<uint64_t>(getpid())) & 0xFFFF);
    for (unsigned tries = 0; tries < 0xFFFF; ++tries) {
        if (unique == 0) {
            unique = 1;
        }
        const std::string name = TempFileName(path, unique);
        const int fd =
            open(NativePath(name).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            close(fd);
            return name;
        }
        if (errno != EEXIST) {
            return {};
        }
        unique = (unique + 1) & 0xFFFF;
    }
    return {};
}

}  // namespace rtl
