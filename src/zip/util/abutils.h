// Support routines shared by the ZIP reader and the item decoders: CRC-32 (the ZIP
// application note's checksum), DOS date and time words, name and path handling, wildcard
// masks, Unix <-> DOS attributes, file queries and progress percentages (the operating-system
// helpers that are not about archives are in rtl: volumes.h, temp_files.h, time_zone.h). Texts are
// byte strings with 1-based positions and ASCII-only case folding; paths are Windows paths (see
// rtl/files.h for POSIX).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "rtl/datetime.h"
#include "rtl/strings.h"

namespace zip {

// --- CRC-32 (reflected polynomial 0xEDB88320) --------------------------------------------
// Runs the table-per-byte step over `count` bytes without inverting at either end; a count
// of 0 leaves `crc` unchanged. Start at 0xFFFFFFFF and invert the result for a checksum.
void Crc32Update(uint32_t& crc, const void* buffer, std::size_t count);
// The same step for one byte; returns the new value.
uint32_t Crc32UpdateByte(uint8_t value, uint32_t crc);
// The complete checksum of `text` (0 for the empty text; 0x352441C2 for "abc").
uint32_t Crc32OfBytes(std::string_view text);

// --- DOS date and time -------------------------------------------------------------------
// Date word: years since 1980 in bits 15-9, month 8-5, day 4-0. Time word: hours 15-11,
// minutes 10-5, seconds / 2 in 4-0. Raises rtl::EConvertError for an impossible date or time.
rtl::TDateTime DosToDateTime(uint16_t dos_date, uint16_t dos_time);
// Packed DOS date-time (date word high, time word low); 0 for years before 1980 or after 2099.
uint32_t DateTimeToDos(rtl::TDateTime value);

// --- names and paths ---------------------------------------------------------------------
enum TPathKind : uint8_t { pkNone = 0, pkRelative = 1, pkAbsolute = 2 };

void SlashesToBackslashes(std::string& name);
void BackslashesToSlashes(std::string& name);
std::string AddBackslash(const std::string& folder);
TPathKind PathKind(std::string_view value);
// Length of the part of `path` before its N-th "\" (the whole length when there are fewer).
int NthBackslashPos(std::string_view path, int n);
void SplitFileSpec(const std::string& file_spec, std::string& drive, std::string& folder,
                   std::string& name);
void StripDrive(std::string& name);
void StripLeadingDotDirs(std::string& name);
// Creates every missing level of an absolute folder path; raises rtl::EInOutError with the
// system's code when a level cannot be created.
void CreateDirectoryTree(const std::string& path);

// --- wildcard masks ----------------------------------------------------------------------
// Case-insensitive (ASCII) match of a file name against a mask with "*" and "?"; a mask with
// a folder part also matches the name's folder part.
bool FileMatchesMask(std::string file_name, std::string mask);
// Whether source[source_index..] matches pattern[pattern_index..]; indexes are 1-based and
// characters compare exactly. Any index is safe: a position outside a text holds no
// character, so only "*" passes over it. Time is at most source length x pattern length.
bool WildcardMatch(std::string_view source, int source_index, std::string_view pattern,
                   int pattern_index);

// --- attributes --------------------------------------------------------------------------
int32_t UnixToDosAttributes(int32_t mode);
int32_t DosToUnixAttributes(int32_t attr);

// --- file and drive queries (never raise) ------------------------------------------------
struct TFileInfoRec {
    rtl::TDateTime Time = 0;
    int64_t Size = -1;
    int32_t Attr = -1;
    int32_t Mode = 0;
};
bool QueryFileInfo(const std::string& file_name, TFileInfoRec& info);
int64_t FileSizeOf(const std::string& file_name);             // -1 on failure
rtl::TDateTime FileDateTimeOf(const std::string& file_name);  // 0 on failure
bool SetFileDateTime(const std::string& file_name, rtl::TDateTime value);
int SetFileAttr(const std::string& file_name, int32_t attr);  // 0 or the system's error code

// --- numbers and times -------------------------------------------------------------------
// Done * 100 / Total rounded down (exact for all values), 0 when Total <= 0 or Done <= 0,
// 100 when Done >= Total.
uint8_t Percentage(int64_t done, int64_t total);
// Seconds since 1 January 1970 UTC <-> local date-time values through the current bias;
// values beyond 32 bits are clamped.
rtl::TDateTime UnixToLocalDateTime(int32_t unix_time);
int32_t LocalDateTimeToUnix(rtl::TDateTime value);
// Raises EAbException("Path not found") for a missing folder level, EAbFileNotFound for a
// missing file.
std::string ShortFileSpec(const std::string& long_spec);
// Adds the full names of the entries of `folder` whose upper-cased names match `mask` (folders
// with a trailing "\"), descending into sub-folders (not links) when `recurse` is set.
void EnumerateFolder(const std::string& folder, const std::string& mask, bool recurse,
                     rtl::TStringList& list);

}  // namespace zip
