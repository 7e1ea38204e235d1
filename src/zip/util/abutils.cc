// The platform-independent routines of AbUtils: DOS date and time, names and paths, wildcard
// masks, attributes, file queries through the run-time layer, and percentages. Texts are
// byte strings; where the routines speak of 1-based positions the code keeps them so.
// Wildcard matching uses the greedy last-star backtracking search instead of the recursive
// try-every-position definition: the same answers in O(source x pattern) time at worst.
#include "zip/util/abutils.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>
#include <string_view>

#include "rtl/datetime.h"
#include "rtl/exceptions.h"
#include "rtl/files.h"
#include "rtl/strings.h"
#include "rtl/time_zone.h"
#include "zip/errors.h"
#include "zip/util/abutils_platform.h"

namespace zip {
namespace {

// Unix file types (mode AND 0xF000).
constexpr int32_t kTypeMask = 0xF000;
constexpr int32_t kTypePipe = 0x1000;
constexpr int32_t kTypeCharDevice = 0x2000;
constexpr int32_t kTypeDirectory = 0x4000;
constexpr int32_t kTypeBlockDevice = 0x6000;
constexpr int32_t kTypeSymlink = 0xA000;
constexpr int32_t kTypeSocket = 0xC000;
constexpr int32_t kOwnerWrite = 0x80;  // octal 200
constexpr int32_t kReadAll = 0x124;    // octal 444
constexpr int32_t kSearchAll = 0x49;   // octal 111

// The index after the last "\", "/" or ":" (0 when there is none): the folder part is
// text[0, index), the name part text[index, end).
std::size_t NamePartStart(std::string_view text) {
    const std::size_t last = text.find_last_of("\\/:");
    return last == std::string_view::npos ? 0 : last + 1;
}

void UpperCaseAscii(std::string& text) {
    for (char& c : text) {
        c = rtl::UpperCaseAscii(c);
    }
}

}  // namespace

// --- DOS date and time -------------------------------------------------------------------

rtl::TDateTime DosToDateTime(uint16_t dos_date, uint16_t dos_time) {
    const int year = 1980 + (dos_date >> 9);
    const int month = (dos_date >> 5) & 0x0F;
    const int day = dos_date & 0x1F;
    const int hour = dos_time >> 11;
    const int minute = (dos_time >> 5) & 0x3F;
    const int second = 2 * (dos_time & 0x1F);
    const rtl::TDateTime date = rtl::EncodeDate(year, month, day);
    return date + rtl::EncodeTime(hour, minute, second, 0);
}

uint32_t DateTimeToDos(rtl::TDateTime value) {
    // Far outside 1980 to 2099 (or not a number) there is nothing to decode: the answer is 0.
    // The margins leave the exact boundaries to the calendar split.
    if (!(value > 29000 && value < 74000)) {
        return 0;
    }
    const rtl::TDateTimeParts parts = rtl::DecodeDateTime(value);
    if (parts.year < 1980 || parts.year > 2099) {
        return 0;
    }
    return (static_cast<uint32_t>(parts.year - 1980) << 25) |
           (static_cast<uint32_t>(parts.month) << 21) | (static_cast<uint32_t>(parts.day) << 16) |
           (static_cast<uint32_t>(parts.hour) << 11) | (static_cast<uint32_t>(parts.minute) << 5) |
           static_cast<uint32_t>(parts.second / 2);
}

// --- names and paths ---------------------------------------------------------------------

void SlashesToBackslashes(std::string& name) { std::replace(name.begin(), name.end(), '/', '\\'); }

void BackslashesToSlashes(std::string& name) { std::replace(name.begin(), name.end(), '\\', '/'); }

std::string AddBackslash(const std::string& folder) {
    if (folder.empty()) {
        return folder;
    }
    const char last = folder.back();
    if (last == '\\' || last == ':' || last == '\0') {
        return folder;
    }
    return folder + '\\';
}

TPathKind PathKind(std::string_view value) {
    if (value.find("\\\\") != std::string_view::npos || value.find(':') != std::string_view::npos) {
        return pkAbsolute;
    }
    if (value.find_first_of("\\/") != std::string_view::npos) {
        return pkRelative;
    }
    return pkNone;
}

int NthBackslashPos(std::string_view path, int n) {
    const int length = static_cast<int>(std::min<std::size_t>(
        path.size(), static_cast<std::size_t>(std::numeric_limits<int>::max())));
    if (n <= 0) {
        return length;
    }
    int seen = 0;
    for (int i = 0; i < length; ++i) {
        if (path[static_cast<std::size_t>(i)] == '\\' && ++seen == n) {
            return i;  // 1-based position i + 1, minus one
        }
    }
    return length;
}

void SplitFileSpec(const std::string& file_spec, std::string& drive, std::string& folder,
                   std::string& name) {
    std::string path = file_spec;
    SlashesToBackslashes(path);
    const std::size_t name_start = NamePartStart(path);
    drive.clear();
    name = path.substr(name_start);
    folder = path.substr(0, name_start);
    if (folder.find("\\\\") == std::string::npos) {
        const std::size_t colon = folder.find(':');
        if (colon != std::string::npos) {
            drive = folder.substr(0, colon + 1);
            folder.erase(0, colon + 1);
            if (!folder.empty() && folder.front() == '\\') {
                folder.erase(0, 1);
            }
        }
    } else {
        // A network path: the drive is '\\server\share', everything before the fourth "\".
        const auto share_length = static_cast<std::size_t>(NthBackslashPos(folder, 4));
        drive = folder.substr(0, share_length);
        folder.erase(0, std::min(folder.size(), share_length + 1));
    }
}

void StripDrive(std::string& name) {
    std::string drive;
    std::string folder;
    std::string file;
    SplitFileSpec(name, drive, folder, file);
    name = folder + file;
}

void StripLeadingDotDirs(std::string& name) {
    std::size_t strip = 0;
    while (name.compare(strip, 3, "..\\") == 0) {
        strip += 3;
    }
    name.erase(0, strip);
}

void CreateDirectoryTree(const std::string& path) {
    if (rtl::DirectoryExists(path)) {
        return;
    }
    // Level 1 is the drive ('D:'); levels 1 to 4 of a network path are '\\server\share'.
    int level = path.find("\\\\") == std::string::npos ? 2 : 5;
    const auto whole = static_cast<int>(std::min<std::size_t>(
        path.size(), static_cast<std::size_t>(std::numeric_limits<int>::max())));
    for (;;) {
        const int prefix_length = NthBackslashPos(path, level);
        const std::string prefix = path.substr(0, static_cast<std::size_t>(prefix_length));
        if (!rtl::DirectoryExists(prefix) && !rtl::CreateDir(prefix)) {
            rtl::Raise<rtl::EInOutError>(rtl::GetLastOSError());
        }
        if (prefix_length >= whole) {
            return;
        }
        ++level;
    }
}

// --- wildcard masks ----------------------------------------------------------------------

bool FileMatchesMask(std::string file_name, std::string mask) {
    UpperCaseAscii(file_name);
    UpperCaseAscii(mask);
    const std::size_t mask_name = NamePartStart(mask);
    const std::size_t file_name_start = NamePartStart(file_name);
    if (mask_name > 0 && !WildcardMatch(std::string_view(file_name).substr(0, file_name_start), 1,
                                        std::string_view(mask).substr(0, mask_name), 1)) {
        return false;
    }
    return WildcardMatch(std::string_view(file_name).substr(file_name_start), 1,
                         std::string_view(mask).substr(mask_name), 1);
}

// The recursive definition, for source[s..] against pattern[p..] with 1-based indexes:
//   both past their ends: true; pattern past its end: false;
//   "*": true when it is the last pattern character, else the first K in s..len+1 for which
//        the rest of the pattern matches source[K..];
//   "?" with s on a character, or equal characters: advance both; anything else: false.
// A position outside the text holds no character, so "?" and letters fail there and only
// "*" can pass over positions below 1.
//
// Once s <= len + 1 this is ordinary glob matching, where it is enough to remember the last
// "*" seen: when a later mismatch occurs, that star takes one more character and matching
// resumes after it. An earlier star never needs to take more, because anything it could
// absorb the later star absorbs too. Each retry moves the star's start right, so the search
// ends after at most (source length) x (pattern length) steps, without recursion.
bool WildcardMatch(std::string_view source, int source_index, std::string_view pattern,
                   int pattern_index) {
    if (source.empty()) {
        return pattern.empty();
    }
    if (pattern_index == 1 && (pattern == "*.*" || pattern == "*")) {
        return true;
    }
    const auto source_length = static_cast<int64_t>(source.size());
    const auto pattern_length = static_cast<int64_t>(pattern.size());
    if (pattern.empty()) {
        return source_index == source_length + 1;
    }
    auto source_at = [&](int64_t i) { return source[static_cast<std::size_t>(i - 1)]; };
    auto pattern_at = [&](int64_t i) { return pattern[static_cast<std::size_t>(i - 1)]; };

    int64_t s = source_index;
    int64_t p = pattern_index;
    if (p < 1) {
        return false;  // no pattern character there
    }
    if (s > source_length + 1) {
        // Nothing is left to consume and no "*" loop can start: only an ended pattern or a
        // final "*" succeed.
        return p > pattern_length || (p == pattern_length && pattern_at(p) == '*');
    }
    int64_t star = 0;         // pattern index of the last "*" passed, 0 for none
    int64_t star_source = 0;  // source index where matching after that star resumes
    for (;;) {
        if (p <= pattern_length && pattern_at(p) == '*') {
            if (p == pattern_length) {
                return true;
            }
            star = p++;
            star_source = s;  // the star first takes nothing
            continue;
        }
        if (s > source_length && p > pattern_length) {
            return true;
        }
        const bool has_char = s >= 1 && s <= source_length;
        if (p <= pattern_length && has_char &&
            (pattern_at(p) == '?' || pattern_at(p) == source_at(s))) {
            ++s;
            ++p;
            continue;
        }
        if (star == 0 || star_source > source_length) {
            return false;
        }
        s = ++star_source;
        p = star + 1;
    }
}

// --- attributes --------------------------------------------------------------------------

int32_t UnixToDosAttributes(int32_t mode) {
    int32_t attr = 0;
    switch (mode & kTypeMask) {
        case kTypeDirectory:
            attr = rtl::faDirectory;
            break;
        case kTypePipe:
        case kTypeCharDevice:
        case kTypeBlockDevice:
        case kTypeSymlink:
        case kTypeSocket:
            attr = rtl::faSysFile;
            break;
        default:
            break;
    }
    if ((mode & kOwnerWrite) == 0) {
        attr |= rtl::faReadOnly;
    }
    return attr;
}

int32_t DosToUnixAttributes(int32_t attr) {
    int32_t mode = kReadAll;
    if ((attr & rtl::faReadOnly) == 0) {
        mode |= kOwnerWrite;
    }
    if ((attr & rtl::faDirectory) != 0) {
        mode |= kTypeDirectory | kSearchAll;
    }
    return mode;
}

// --- file queries ------------------------------------------------------------------------

bool QueryFileInfo(const std::string& file_name, TFileInfoRec& info) {
    info = TFileInfoRec{};
    rtl::TFileData data;
    if (!rtl::QueryFileData(file_name, data)) {
        return false;
    }
    uint32_t dos = 0;
    if (rtl::FileTimeToLocalDos(data.last_write_time, dos)) {
        try {
            info.Time = DosToDateTime(static_cast<uint16_t>(dos >> 16),
                                      static_cast<uint16_t>(dos & 0xFFFF));
        } catch (const rtl::EConvertError&) {
            // A stamp DOS cannot express leaves Time at 0, as documented.
        }
    }
    info.Size = data.size_bytes;
    info.Attr = data.attributes;
    info.Mode = DosToUnixAttributes(data.attributes);
    return true;
}

int64_t FileSizeOf(const std::string& file_name) {
    TFileInfoRec info;
    return QueryFileInfo(file_name, info) ? info.Size : -1;
}

rtl::TDateTime FileDateTimeOf(const std::string& file_name) {
    TFileInfoRec info;
    return QueryFileInfo(file_name, info) ? info.Time : 0;
}

bool SetFileDateTime(const std::string& file_name, rtl::TDateTime value) {
    return rtl::FileSetDate(file_name, DateTimeToDos(value)) == 0;
}

int SetFileAttr(const std::string& file_name, int32_t attr) {
    return rtl::FileSetAttr(file_name, attr);
}

// --- numbers and times -------------------------------------------------------------------

uint8_t Percentage(int64_t done, int64_t total) {
    if (total <= 0 || done <= 0) {
        return 0;  // a negative count of done bytes is no progress
    }
    if (done >= total) {
        return 100;
    }
    if (done <= std::numeric_limits<int64_t>::max() / 100) {
        return static_cast<uint8_t>(done * 100 / total);
    }
    // done * 100 would overflow: add done a hundred times, carrying whole totals out.
    // Both summands stay below total <= INT64_MAX, so the unsigned sum cannot wrap.
    const auto d = static_cast<uint64_t>(done);
    const auto t = static_cast<uint64_t>(total);
    uint64_t quotient = 0;
    uint64_t remainder = 0;
    for (int i = 0; i < 100; ++i) {
        remainder += d;
        if (remainder >= t) {
            remainder -= t;
            ++quotient;
        }
    }
    return static_cast<uint8_t>(quotient);
}

namespace {
constexpr double kUnixDateDelta = 25569;  // 1 January 1970 as a date-time value
}  // namespace

rtl::TDateTime UnixToLocalDateTime(int32_t unix_time) {
    const int64_t local_seconds = int64_t{unix_time} - rtl::TimeZoneBiasSeconds();
    return kUnixDateDelta + static_cast<double>(local_seconds) / rtl::kSecsPerDay;
}

int32_t LocalDateTimeToUnix(rtl::TDateTime value) {
    const double seconds = (value - kUnixDateDelta) * rtl::kSecsPerDay + rtl::TimeZoneBiasSeconds();
    // Values beyond what 32 bits hold are clamped (and NaN taken as 0) rather than undefined.
    if (std::isnan(seconds)) {
        return 0;
    }
    const double clamped = std::clamp(seconds, double{std::numeric_limits<int32_t>::min()},
                                      double{std::numeric_limits<int32_t>::max()});
    return static_cast<int32_t>(std::llround(clamped));
}

std::string ShortFileSpec(const std::string& long_spec) {
    std::string path = long_spec;
    SlashesToBackslashes(path);
    // The drive stays as it is: 'D:' or '\\server\share'.
    std::size_t pos = 0;
    if (path.compare(0, 2, "\\\\") == 0) {
        pos = static_cast<std::size_t>(NthBackslashPos(path, 4));
    } else if (path.size() >= 2 && path[1] == ':') {
        pos = 2;
    }
    std::string result = path.substr(0, pos);
    for (;;) {
        const std::size_t end = path.find('\\', pos);
        if (end == std::string::npos) {
            break;  // the rest is the file name
        }
        const std::string level = path.substr(pos, end - pos);
        if (!level.empty()) {
            const std::string long_level = result + level;
            if (!rtl::DirectoryExists(long_level)) {
                rtl::Raise<EAbException>(TAbMessageId::abpathnotfounds);
            }
            result += internal::ShortNameOf(long_level, level);
        }
        result += '\\';
        pos = end + 1;
    }
    const std::string name = path.substr(pos);
    const std::string long_file = result + name;
    if (!rtl::FileExists(long_file)) {
        rtl::Raise<EAbFileNotFound>();
    }
    return result + internal::ShortNameOf(long_file, name);
}

void EnumerateFolder(const std::string& folder, const std::string& mask, bool recurse,
                     rtl::TStringList& list) {
    std::string upper_mask = mask;
    UpperCaseAscii(upper_mask);
    const std::string base = AddBackslash(folder);
    for (const internal::TFolderEntry& entry : internal::ListFolder(base)) {
        std::string upper_name = entry.name;
        UpperCaseAscii(upper_name);
        if (WildcardMatch(upper_name, 1, upper_mask, 1)) {
            list.Add(base + entry.name + (entry.is_folder ? "\\" : ""));
        }
        if (entry.is_folder && !entry.is_link && recurse) {
            EnumerateFolder(base + entry.name, mask, recurse, list);
        }
    }
}

}  // namespace zip
