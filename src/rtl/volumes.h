// Queries about the volume a file lies on: whether it is a removable drive (a spanned set
// asks for its disks there) and how much space is free on it. Both never raise.
#pragma once

#include <cstdint>
#include <string>

namespace rtl {

// Whether the drive of `file_name` (made absolute first) is removable; always false on POSIX.
bool IsRemovableDrive(const std::string& file_name);
// Bytes free to the caller in the folder of `file_name` (made absolute first); -1 on failure.
int64_t FreeSpaceOnDrive(const std::string& file_name);

}  // namespace rtl
