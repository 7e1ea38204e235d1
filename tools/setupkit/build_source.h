// The folder `setupkit build` packs: every file and folder below it, listed depth first in
// byte order of their names (a folder before its contents), each name checked to mean the
// same file on Windows as here, and nothing that is not a plain file or folder.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace setupkit {

// A build that cannot be made as asked; the message names the file or option and the reason.
class EBuildError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

struct TSourceEntry {
    std::string relative;   // below the folder, "/" separators, no trailing "/"
    std::string file_name;  // the name the system opens (the folder joined with `relative`)
    bool is_folder = false;
    int64_t size_bytes = 0;    // 0 for a folder
    int64_t unix_seconds = 0;  // last write time, seconds since 1970-01-01 UTC
};

// Lists `folder` (a UTF-8 path as given on the command line). Raises EBuildError when the
// folder does not exist or cannot be listed, and for an entry that is a symbolic link (or
// another reparse point), a device, pipe or socket, or whose name the installer could not
// write on Windows as it is: not UTF-8, a character Windows forbids (<>:"/\|? * and control
// characters), a trailing dot or space, a device name (CON, NUL, COM1...), or one that differs
// from another name of its folder only by the case of ASCII letters.
std::vector<TSourceEntry> ListSourceFolder(const std::string& folder);

// The name `folder` gets in messages: as given, with a trailing separator removed.
std::string FolderLabel(const std::string& folder);

}  // namespace setupkit
