// The operating-system half of AbUtils that the portable routines build on: short (8.3)
// names, names as the folder spells them, and folder listings. Implemented once for Windows
// (windows/abutils_os.cc) and once for POSIX (posix/abutils_os.cc); CMake picks one.
#pragma once

#include <string>
#include <vector>

namespace zip::internal {

// The short (8.3) form of the last component of `long_path`, an existing file or folder;
// `long_name` (that component as given) where the system has no short form.
std::string ShortNameOf(const std::string& long_path, const std::string& long_name);

// The last component of `path`, an existing file or folder, spelt as the folder holds it (a
// case-insensitive file system may hold it in another case than asked for); `given_name`
// where the system cannot tell or tells nothing else (POSIX).
std::string NameOnDisk(const std::string& path, const std::string& given_name);

struct TFolderEntry {
    std::string name;  // without the folder
    bool is_folder = false;
    bool is_link = false;  // a link or reparse point: listed, never descended into
};
// The entries of `folder` (ending in "\"), without "." and "..". Empty when it cannot be read.
std::vector<TFolderEntry> ListFolder(const std::string& folder);

}  // namespace zip::internal
