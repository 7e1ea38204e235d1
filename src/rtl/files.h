// Files and folders by name. Names are Windows paths in UTF-8 with `\`; the POSIX build maps
// `\` to `/` at the operating-system boundary so that the same logic runs on Linux.
//
// Windows attributes on POSIX: faDirectory for a folder; faReadOnly when the owner may not
// write; faHidden when the last name component starts with "."; faArchive for every regular
// file; faSysFile for devices, pipes, sockets and symbolic links. Setting faReadOnly clears
// all write bits, clearing it restores the owner's; the other bits cannot be set there.
#pragma once

#include <cstdint>
#include <string>

namespace rtl {

// DOS / Windows file attribute bits.
constexpr int32_t faReadOnly = 0x01;
constexpr int32_t faHidden = 0x02;
constexpr int32_t faSysFile = 0x04;
constexpr int32_t faDirectory = 0x10;
constexpr int32_t faArchive = 0x20;

// The operating system's name for `name`: itself on Windows, with `\` turned into `/` on POSIX.
std::string NativePath(const std::string& name);

bool FileExists(const std::string& name);       // an existing entry that is not a folder
bool DirectoryExists(const std::string& name);  // an existing folder
// Creates one folder level; false when it cannot (the system's error in GetLastOSError).
bool CreateDir(const std::string& name);
// Creates the folder and every missing parent; true when the folder exists afterwards.
// Both separators are accepted. A root ("C:", "C:\", a leading "\", "\\server\share") is
// only tested, never created; "" answers false.
bool ForceDirectories(const std::string& name);
// Whether `name` itself is a symbolic link or, on Windows, any reparse point (a junction, a
// symbolic link, a mount point): an entry through which a path leads somewhere else. False
// when it is anything else or does not exist.
bool IsLink(const std::string& name);
// Deletes one file (not a folder); false when it cannot.
bool RemoveFile(const std::string& name);
// Removes an empty folder; false when it cannot.
bool RemoveDir(const std::string& name);
// Moves the file `source` to `target` in the same folder, replacing a file that `target`
// names (never a folder): a rename, so `target` holds either its old or its new content,
// never part of one. On Windows (MoveFileExW, write-through) a read-only, hidden or system
// `target` that the system refuses to replace has those attributes cleared and the move
// tried again, and gets them back when that fails too; POSIX
// renames over any file. False when it cannot (the system's error in GetLastOSError), and
// then both files are as they were.
bool MoveFileOver(const std::string& source, const std::string& target);
// Deletes everything inside `name`, files and sub-folders recursively, keeping `name` itself.
// Stops at the first entry that cannot be removed and answers false; true when all went.
// A symbolic link or junction is removed itself, never followed. Windows refuses to delete
// a read-only file (it then stops the run); POSIX deletes it when the folder is writable.
bool DeleteDirectoryContents(const std::string& name);

struct TFileData {
    int32_t attributes = 0;       // fa* bits (Windows: the system's whole attribute word)
    int64_t size_bytes = 0;       // 0 for folders
    int64_t last_write_time = 0;  // FILETIME: 100-ns ticks since 1601-01-01 UTC
};
// The standard attribute data of a file or folder; false when it cannot be had. POSIX reports
// a symbolic link's target (size, time, type) with faSysFile added.
bool QueryFileData(const std::string& name, TFileData& data);
// File size in bytes (0 for a folder), -1 on failure.
int64_t FileSize(const std::string& name);
// Attributes (fa* bits; Windows: the whole attribute word), -1 on failure.
int32_t FileGetAttr(const std::string& name);
// Sets the attributes (faDirectory is ignored); 0 on success, else the system's error code.
int FileSetAttr(const std::string& name, int32_t attributes);

// Converts a UTC FILETIME stamp to the packed DOS date-time of local time (date word high,
// time word low); false when the stamp lies outside what DOS can hold (1980 to 2107).
bool FileTimeToLocalDos(int64_t file_time, uint32_t& dos);
// Sets a file's (or folder's) last-write time from a packed DOS date-time read as local
// time. 0 on success, else the system's error code; an impossible date or time (month 0,
// 30 February, hour 24, seconds field 30 or 31) gives EINVAL / ERROR_INVALID_PARAMETER.
int FileSetDate(const std::string& name, uint32_t dos_local);

}  // namespace rtl
