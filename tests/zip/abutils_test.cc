// AbUtils: DOS date and time words, names and paths, wildcard masks (with a randomized check
// of the fast matcher against a direct transcription of the recursive definition), attribute
// mapping, percentages, and the file routines on real files in a private temporary folder.
#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <future>
#include <limits>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "rtl/datetime.h"
#include "rtl/exceptions.h"
#include "rtl/files.h"
#include "rtl/strings.h"
#include "rtl/system.h"
#include "rtl/temp_files.h"
#include "rtl/time_zone.h"
#include "rtl/volumes.h"
#include "zip/errors.h"
#include "zip/util/abutils.h"

namespace {

using namespace zip;

// Packs a DOS date word: years since 1980 in the top seven bits, month in the next four, day in
// the low five. 2025-01-01 gives 45 << 9 | 1 << 5 | 1 = 0x5A21. Nothing is range-checked, which
// lets the tests below build words for month 13 or day 0.
constexpr uint16_t DosDate(int year, int month, int day) {
    return static_cast<uint16_t>(((year - 1980) << 9) | (month << 5) | day);
}
// The last argument is the raw field, counted in two-second units, not seconds: 15 stands for 30
// seconds and 29 is the highest valid value. 17:35:00 packs to 17 << 11 | 35 << 5 = 0x8C60.
constexpr uint16_t DosTime(int hour, int minute, int seconds_field) {
    return static_cast<uint16_t>((hour << 11) | (minute << 5) | seconds_field);
}

// --- DOS date and time -------------------------------------------------------------------

TEST(DosDateTime, DosToDateTime_ValidWords) {
    // The expected values are plain arithmetic, so they don't lean on the library's own date
    // encoding. A seconds field of 29 means 58 seconds, hence 86400 - 2 in the last row, whose
    // year 2107 is the highest that seven bits can hold (1980 + 127).
    const struct {
        uint16_t date;
        uint16_t time;
        double expected;  // days since 30 December 1899
    } cases[] = {
        {DosDate(2025, 1, 1), DosTime(17, 35, 0), 45658 + (17 * 60 + 35) / 1440.0},
        {DosDate(1980, 1, 1), DosTime(0, 0, 0), 29221},
        {DosDate(2000, 2, 29), DosTime(12, 0, 15), 36585 + (12 * 3600 + 30) / 86400.0},
        {DosDate(2107, 12, 31), DosTime(23, 59, 29), 75971 + (86400 - 2) / 86400.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.date << " " << c.time);
        // 1e-9 of a day is under a tenth of a millisecond: room for rounding in the fraction, yet
        // far below the two-second step of the format.
        EXPECT_NEAR(DosToDateTime(c.date, c.time), c.expected, 1e-9);
    }
}

TEST(DosDateTime, DosToDateTime_InvalidWordsRaiseConversionError) {
    // The messages show the decoded fields without zero padding and with the seconds already
    // doubled, so a field of 30 reads "60.0" and 31 reads "62.0". 2100 is divisible by four but is
    // no leap year, so its 29 February has to be refused.
    const struct {
        uint16_t date;
        uint16_t time;
        const char* message;
    } cases[] = {
        {0, 0, "1980-0-0 is not a valid date specification"},
        {DosDate(1980, 13, 1), 0, "1980-13-1 is not a valid date specification"},
        {DosDate(1981, 4, 31), 0, "1981-4-31 is not a valid date specification"},
        {DosDate(2100, 2, 29), 0, "2100-2-29 is not a valid date specification"},
        {DosDate(2001, 2, 29), 0, "2001-2-29 is not a valid date specification"},
        {DosDate(2025, 1, 0), 0, "2025-1-0 is not a valid date specification"},
        {DosDate(2025, 1, 1), DosTime(17, 35, 30), "17:35:60.0 is not a valid time specification"},
        {DosDate(2025, 1, 1), DosTime(0, 0, 31), "0:0:62.0 is not a valid time specification"},
        {DosDate(2025, 1, 1), DosTime(24, 0, 0), "24:0:0.0 is not a valid time specification"},
        {DosDate(2025, 1, 1), DosTime(1, 60, 0), "1:60:0.0 is not a valid time specification"},
        // Both wrong: the date is checked first.
        {0, DosTime(31, 63, 31), "1980-0-0 is not a valid date specification"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        try {
            // The result is dropped on purpose: only the exception matters, and a normal return
            // falls through to the failure below.
            DosToDateTime(c.date, c.time);
            ADD_FAILURE() << "no error raised";
        } catch (const rtl::EConvertError& e) {
            EXPECT_EQ(e.Message(), c.message);
        }
    }
}

TEST(DosDateTime, DateTimeToDos_Values) {
    // Date and time can simply be added because the value counts days, with the time of day as its
    // fraction.
    const auto at = [](int y, int mo, int d, int h, int mi, int s) {
        return rtl::EncodeDate(y, mo, d) + rtl::EncodeTime(h, mi, s, 0);
    };
    // The date is widened before the shift because a uint16_t would first be promoted to a signed
    // int. The word for 2099-12-31 has its top bit set, so shifting it by 16 would not fit in one.
    const auto packed = [](uint16_t date, uint16_t time) { return uint32_t{date} << 16 | time; };
    // Values outside 1980 to 2099 give 0 instead of an error. The upper limit is tighter than that
    // of DosToDateTime, which accepts words up to 2107, so the two functions are not inverses for
    // the last eight years.
    const struct {
        const char* name;
        rtl::TDateTime value;
        uint32_t expected;
    } cases[] = {
        {"1979-12-31 23:59:59", at(1979, 12, 31, 23, 59, 59), 0},
        {"1980-01-01 00:00:00", at(1980, 1, 1, 0, 0, 0), 0x00210000},
        {"2025-01-01 17:35:00", at(2025, 1, 1, 17, 35, 0),
         packed(DosDate(2025, 1, 1), DosTime(17, 35, 0))},
        {"2025-01-01 17:35:01 (odd second dropped)", at(2025, 1, 1, 17, 35, 1),
         packed(DosDate(2025, 1, 1), DosTime(17, 35, 0))},
        {"2099-12-31 23:59:59", at(2099, 12, 31, 23, 59, 59),
         packed(DosDate(2099, 12, 31), DosTime(23, 59, 29))},
        {"2100-01-01 00:00:00", at(2100, 1, 1, 0, 0, 0), 0},
        {"before 1899", -1000.5, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(DateTimeToDos(c.value), c.expected);
    }
}

TEST(DosDateTime, RoundTrip_RandomValidWords) {
    // The fixed seed makes the generator deliver the same sequence on each run, so a failing pair
    // can be met again.
    std::mt19937 rng(1980);
    for (int i = 0; i < 2000; ++i) {
        // Years stop at 2099 because DateTimeToDos returns 0 from 2100 on and the round trip could
        // not hold there.
        const int year = 1980 + static_cast<int>(rng() % 120);  // up to 2099
        const int month = 1 + static_cast<int>(rng() % 12);
        // The day is bounded by the length of the drawn month; otherwise a word such as 31 April
        // would make DosToDateTime raise.
        const int day = 1 + static_cast<int>(rng() % rtl::DaysInMonth(year, month));
        const uint16_t date = DosDate(year, month, day);
        // The order in which the three arguments are evaluated is unspecified, so compilers may
        // draw different times from the same seed. Each draw is a valid time either way, with the
        // seconds field kept to 0..29.
        const uint16_t time = DosTime(static_cast<int>(rng() % 24), static_cast<int>(rng() % 60),
                                      static_cast<int>(rng() % 30));
        ASSERT_EQ(DateTimeToDos(DosToDateTime(date, time)), uint32_t{date} << 16 | time)
            << std::hex << date << " " << time;
    }
}

// --- names and paths ---------------------------------------------------------------------

TEST(AbPaths, SlashConversion_InPlace) {
    // The text starts with both kinds of separator. After the first call nothing tells them apart,
    // so converting back yields slashes throughout and not the original mixture.
    std::string name = "a/b\\c/d";
    SlashesToBackslashes(name);
    EXPECT_EQ(name, "a\\b\\c\\d");
    BackslashesToSlashes(name);
    EXPECT_EQ(name, "a/b/c/d");
}

TEST(AbPaths, AddBackslash_Table) {
    // The fields are std::string because the last row holds a NUL, at which a conversion from a
    // plain literal would stop. Texts left unchanged are the empty one, a bare drive, one already
    // ending in a backslash and one ending in NUL. A trailing "/" does not count as a backslash,
    // so one is still added.
    const struct {
        std::string in;
        std::string out;
    } cases[] = {
        {"", ""},
        {"D:", "D:"},
        {"D:\\x", "D:\\x\\"},
        {"D:\\x\\", "D:\\x\\"},
        {"x/", "x/\\"},
        {std::string("x\0", 2), std::string("x\0", 2)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(AddBackslash(c.in), c.out);
    }
}

TEST(AbPaths, PathKind_Table) {
    // A drive colon or a doubled backslash makes a path absolute, the latter even in the middle of
    // the text. A single leading backslash does not: "\dir\file" is relative.
    const struct {
        const char* value;
        TPathKind kind;
    } cases[] = {
        {"file.txt", pkNone},         {"", pkNone},
        {"dir/file.txt", pkRelative}, {"dir\\file.txt", pkRelative},
        {"\\dir\\file", pkRelative},  {"D:file", pkAbsolute},
        {"\\\\srv\\x", pkAbsolute},   {"a\\\\b", pkAbsolute},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(PathKind(c.value), c.kind);
    }
}

TEST(AbPaths, NthBackslashPos_Table) {
    // The result is the zero-based index of the nth backslash, in other words the number of
    // characters before it. If there is no such backslash, or n is zero or negative, the result is
    // the length of the text: "D:\x\y" has two backslashes and six characters, so n = 3 gives 6.
    const struct {
        const char* path;
        int n;
        int expected;
    } cases[] = {
        {"D:\\x\\y", 1, 2},  {"D:\\x\\y", 2, 4}, {"D:\\x\\y", 3, 6}, {"D:\\x\\y", 0, 6},
        {"D:\\x\\y", -4, 6}, {"", 1, 0},         {"\\", 1, 0},       {"\\\\srv\\share\\d", 4, 11},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.path << " " << c.n);
        EXPECT_EQ(NthBackslashPos(c.path, c.n), c.expected);
    }
}

TEST(AbPaths, SplitFileSpec_Table) {
    // The backslash between drive and folder belongs to neither part, while the folder keeps its
    // trailing one. For a network path the drive ends before the fourth backslash, so
    // "\\srv\share\dir\f.txt" splits into "\\srv\share", "dir\" and "f.txt". Slashes come back as
    // backslashes.
    const struct {
        const char* file_spec;
        const char* drive;
        const char* folder;
        const char* name;
    } cases[] = {
        {"D:\\dir\\sub\\file.txt", "D:", "dir\\sub\\", "file.txt"},
        {"\\\\srv\\share\\dir\\f.txt", "\\\\srv\\share", "dir\\", "f.txt"},
        {"dir/f.txt", "", "dir\\", "f.txt"},
        {"D:file", "D:", "", "file"},
        {"D:\\", "D:", "", ""},
        {"file.txt", "", "", "file.txt"},
        {"", "", "", ""},
        {"\\dir\\f", "", "\\dir\\", "f"},
        {"\\\\srv\\share\\f", "\\\\srv\\share", "", "f"},
        {"\\\\srv\\f", "\\\\srv\\", "", "f"},  // fewer than four "\": the whole folder is drive
        {"\\\\", "\\\\", "", ""},
        {"//srv/share/x/y.z", "\\\\srv\\share", "x\\", "y.z"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file_spec);
        // The outputs start with stale text, so a part that should be empty passes only if the
        // function really assigns it.
        std::string drive = "old";
        std::string folder = "old";
        std::string name = "old";
        SplitFileSpec(c.file_spec, drive, folder, name);
        EXPECT_EQ(drive, c.drive);
        EXPECT_EQ(folder, c.folder);
        EXPECT_EQ(name, c.name);
    }
}

TEST(AbPaths, StripDriveAndDotDirs_Table) {
    // What remains is folder plus name as SplitFileSpec cuts them. That is why "dir/file", which
    // has no drive to lose, still comes back with a backslash.
    const struct {
        const char* in;
        const char* stripped;
    } drives[] = {
        {"D:\\dir\\file", "dir\\file"},
        {"dir/file", "dir\\file"},
        {"\\\\srv\\share\\a\\b", "a\\b"},
        {"file", "file"},
    };
    for (const auto& c : drives) {
        SCOPED_TRACE(c.in);
        std::string name = c.in;
        StripDrive(name);
        EXPECT_EQ(name, c.stripped);
    }
    // Only whole "..\" groups at the very start are removed, as many as follow one another. A bare
    // "..", one further inside the path and one followed by a forward slash all stay.
    const struct {
        const char* in;
        const char* stripped;
    } dots[] = {
        {"..\\..\\x", "x"}, {"..\\", ""}, {"..", ".."}, {"a\\..\\x", "a\\..\\x"}, {"../x", "../x"},
    };
    for (const auto& c : dots) {
        SCOPED_TRACE(c.in);
        std::string name = c.in;
        StripLeadingDotDirs(name);
        EXPECT_EQ(name, c.stripped);
    }
}

// --- wildcard masks ----------------------------------------------------------------------

TEST(AbMasks, FileMatchesMask_Table) {
    // A mask without a folder is compared with the name alone, so "info.txt" finds "sub\info.txt";
    // a mask with a folder must fit the folder too. Letter case is ignored, "*.*" also accepts
    // names without a dot, and an empty file name or an empty mask matches nothing.
    const struct {
        const char* file;
        const char* mask;
        bool matches;
    } cases[] = {
        {"README.TXT", "*.txt", true},
        {"readme", "*.*", true},
        {"readme", "*", true},
        {"sub\\info.txt", "info.txt", true},
        {"sub\\info.txt", "other\\*.txt", false},
        {"sub\\info.txt", "SUB\\*.TXT", true},
        {"sub\\info.txt", "s?b\\*", true},
        {"info.txt", "sub\\info.txt", false},
        {"a.b", "?.b", true},
        {"ab.b", "?.b", false},
        {"", "*", false},
        {"x.txt", "", false},
        {"Info.Txt", "INFO.TXT", true},
        {"uninstall.exe", "unins*.exe", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.file << " / " << c.mask);
        EXPECT_EQ(FileMatchesMask(c.file, c.mask), c.matches);
    }
}

TEST(AbMasks, WildcardMatch_Table) {
    // Start positions count from 1 and may lie outside the text. A star can step forward from a
    // position below 1, so "*abc" matches "abc" from -3, while a plain letter finds no character
    // at 0 and fails. Past both ends nothing is left to compare, which counts as a match.
    const struct {
        const char* source;
        int source_index;
        const char* pattern;
        int pattern_index;
        bool matches;
    } cases[] = {
        {"xyz", 1, "x*y*z", 1, true}, {"xaybz", 1, "x*y*z", 1, true}, {"xyw", 1, "x*z", 1, false},
        {"", 1, "*", 1, false},  // an empty source matches only an empty pattern
        {"", 1, "", 1, true},         {"abc", 1, "", 1, false},       {"abc", 4, "", 1, true},
        {"abc", 2, "bc", 1, true},    {"abc", 2, "xbc", 2, true},     {"abc", 1, "a?c", 1, true},
        {"ab", 1, "a?c", 1, false},   {"abc", 0, "abc", 1, false},    {"abc", -3, "*abc", 1, true},
        {"abc", 9, "*", 2, true},     {"abc", 9, "x*", 2, true},      {"abc", 1, "abc", 0, false},
        {"abc", 1, "abc", 9, false},  {"abc", 4, "abc", 9, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.source << "@" << c.source_index << " / " << c.pattern
                                        << "@" << c.pattern_index);
        EXPECT_EQ(WildcardMatch(c.source, c.source_index, c.pattern, c.pattern_index), c.matches);
    }
}

// The recursive definition transcribed directly (1-based; a position outside the text holds
// no character). Exponential on unlucky inputs, so only used on short ones.
bool RecursiveMatch(std::string_view source, int s, std::string_view pattern, int p) {
    // An empty source is settled before the pattern is read, so not even "*" matches it, and the
    // positions play no part.
    if (source.empty()) {
        return pattern.empty();
    }
    // These two patterns accept any non-empty source, but only when read from their first
    // character. This is what lets "*.*" match "readme", which has no dot; from any other position
    // the pattern is taken character by character.
    if (p == 1 && (pattern == "*.*" || pattern == "*")) {
        return true;
    }
    const int ls = static_cast<int>(source.size());
    const int lp = static_cast<int>(pattern.size());
    if (pattern.empty()) {
        // Only the position directly after the last character counts as the end here. "abc" from 4
        // matches an empty pattern, "abc" from 9 does not, although the loop below treats any
        // position past the end alike.
        return s == ls + 1;
    }
    // The two lookups answer with different values outside their text, so two missing characters
    // never compare equal: position 0 in both gives -1 against -2, a mismatch. Both values must
    // stay unequal to any character in use, which holds for the ASCII letters of the test.
    const auto source_char = [&](int i) { return i >= 1 && i <= ls ? source[i - 1] : -1; };
    const auto pattern_char = [&](int i) { return i >= 1 && i <= lp ? pattern[i - 1] : -2; };
    // Each pass either returns or moves both positions forward by one, so the loop ends at the
    // latest when the pattern runs out.
    for (;;) {
        if (s > ls && p > lp) {
            return true;
        }
        // The pattern is used up but characters of the source remain: the match has to cover the
        // source to its end.
        if (p > lp) {
            return false;
        }
        if (pattern_char(p) == '*') {
            // A star at the very end takes whatever is left, including nothing.
            if (p == lp) {
                return true;
            }
            // The star may swallow everything, so the position after the last character has to be
            // tried as well. For "a" against "a**" the first star is reached at position 2, one
            // past the end; stopping at ls would skip the only try and miss the match.
            for (int k = s; k <= ls + 1; ++k) {
                if (RecursiveMatch(source, k, pattern, p + 1)) {
                    return true;
                }
            }
            return false;
        }
        // "?" needs a real character, so it fails before the start and past the end. Letters are
        // compared exactly here, with no folding of case.
        if ((pattern_char(p) == '?' && s >= 1 && s <= ls) || pattern_char(p) == source_char(s)) {
            ++s;
            ++p;
            continue;
        }
        return false;
    }
}

TEST(AbMasks, WildcardMatch_AgreesWithRecursiveDefinition) {
    std::mt19937 rng(31);
    // So few letters make matches and near misses frequent. The dot is there for the "*.*"
    // shortcut. The alphabet sizes passed to random_text below have to be kept in step with these
    // texts.
    const char source_letters[] = "ab.";
    const char pattern_letters[] = "ab.*?";
    auto random_text = [&](const char* letters, std::size_t alphabet, std::size_t max_length) {
        // Taking the remainder of max_length + 1 makes lengths from 0 to max_length possible, so
        // empty texts are drawn too. The blanks are only placeholders and are overwritten.
        std::string text(rng() % (max_length + 1), ' ');
        for (char& ch : text) {
            ch = letters[rng() % alphabet];
        }
        return text;
    };
    for (int i = 0; i < 100000; ++i) {
        // The short limits, nine and seven characters, keep the exponential reference affordable
        // over 100000 rounds.
        const std::string source = random_text(source_letters, 3, 9);
        const std::string pattern = random_text(pattern_letters, 5, 7);
        const int ls = static_cast<int>(source.size());
        const int lp = static_cast<int>(pattern.size());
        // The 2 is subtracted after the conversion to int, because the generator's unsigned type
        // would wrap instead of going below zero. An empty source gives positions from -2 to 3.
        const int s = static_cast<int>(rng() % static_cast<unsigned>(ls + 6)) - 2;  // -2..ls+3
        const int p = static_cast<int>(rng() % static_cast<unsigned>(lp + 6)) - 2;
        ASSERT_EQ(WildcardMatch(source, s, pattern, p), RecursiveMatch(source, s, pattern, p))
            << '"' << source << "\"@" << s << " / \"" << pattern << "\"@" << p;
    }
}

TEST(AbMasks, WildcardMatch_ManyStarsOnLongSourceEnd) {
    // Each "*" would retry every remaining position: exponential in the number of stars for
    // the recursive definition. These must come back at once with the right answers.
    const std::string source(5000, 'a');
    // The source holds no "b", so the answer is known only once no placement of the stars can
    // work: the worst case for backtracking.
    EXPECT_FALSE(WildcardMatch(source, 1, "*a*a*a*a*a*a*a*a*a*a*a*a*b", 1));
    EXPECT_TRUE(WildcardMatch(source + "b", 1, "*a*a*a*a*a*a*a*a*a*a*a*a*b", 1));
    EXPECT_FALSE(FileMatchesMask(source, "*A*A*A*A*A*A*A*A*A*A*?*?*?*.B"));
    // The five pairs of "?" need ten characters, and the stars around them absorb the other 4990.
    EXPECT_TRUE(WildcardMatch(source, 1, "*??*??*??*??*??*", 1));
}

// --- attributes --------------------------------------------------------------------------

TEST(AbAttributes, UnixToDos_Table) {
    // Read-only (1) depends on the owner's write bit alone: 0577 lacks it and gives 1, although
    // group and others may write. The type bits add 16 for a folder and 4 for links, pipes,
    // devices and sockets, so a socket with 0555 gives 4 + 1 = 5. A missing or unknown type adds
    // nothing.
    const struct {
        int32_t mode;
        int32_t attr;
    } cases[] = {
        {0x8000 | 0644, 0}, {0x8000 | 0444, 1}, {0x4000 | 0755, 16}, {0x4000 | 0555, 17},
        {0xA000 | 0777, 4}, {0x1000 | 0644, 4}, {0x2000 | 0600, 4},  {0x6000 | 0600, 4},
        {0xC000 | 0755, 4}, {0xC000 | 0555, 5}, {0644, 0},           {0xE000 | 0600, 0},
        {0x8000 | 0200, 0}, {0x8000 | 0577, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::oct << c.mode);
        EXPECT_EQ(UnixToDosAttributes(c.mode), c.attr);
    }
}

TEST(AbAttributes, DosToUnix_Table) {
    // Only the read-only bit (1) and the folder bit (16) have an effect; 2, 4 and 0x20 are
    // ignored. Folders get type and execute bits, but a plain file gets no type bits: 0644, not
    // 0100644.
    const struct {
        int32_t attr;
        int32_t mode;
    } cases[] = {
        {0, 0644}, {1, 0444}, {16, 040755}, {17, 040555}, {0x20, 0644}, {2 | 4, 0644},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.attr);
        EXPECT_EQ(DosToUnixAttributes(c.attr), c.mode);
    }
}

// --- numbers and times -------------------------------------------------------------------

TEST(AbNumbers, Percentage_Table) {
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
    // The share is rounded down (3 of 7 is 42.86, so 42) and held within 0 and 100; a total of
    // zero or less gives 0, not an error. In the rows with kMax, done * 100 would not fit in 64
    // bits, so a plain multiplication first would give wrong results there.
    const struct {
        int64_t done;
        int64_t total;
        int expected;
    } cases[] = {
        {5, 0, 0},
        {3, 7, 42},
        {9, 7, 100},
        {7, 7, 100},
        {0, 7, 0},
        {5, -1, 0},
        {-5, 7, 0},
        {kMax - 1, kMax, 99},
        {kMax / 2, kMax, 49},
        {kMax / 100 + 1, kMax, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.done << " of " << c.total);
        EXPECT_EQ(Percentage(c.done, c.total), c.expected);
    }
}

TEST(AbNumbers, UnixTime_RoundTripsThroughLocalTime) {
    const int32_t bias = rtl::TimeZoneBiasSeconds();
    EXPECT_LE(std::abs(bias), 15 * 3600);
    // 25569 is 1 January 1970 counted in days from 30 December 1899. The bias is subtracted to
    // reach local time, so a zone one hour east of UTC has -3600 and lands a twenty-fourth of a
    // day later. The same bias is expected for this date as for the present.
    EXPECT_NEAR(UnixToLocalDateTime(0), 25569 - bias / 86400.0, 1e-9);
    for (int32_t t :
         {0, 1, 86399, 1000000000, 1735752900, std::numeric_limits<int32_t>::max() / 2}) {
        SCOPED_TRACE(t);
        // The comparison is exact although the value travels as a fraction of a day, so the way
        // back must not lose a second to rounding.
        EXPECT_EQ(LocalDateTimeToUnix(UnixToLocalDateTime(t)), t);
    }
}

// --- files and folders -------------------------------------------------------------------

void SetVariable(const char* name, const std::string& value) {
#ifdef _WIN32
    const std::u16string wide_name = rtl::Utf8ToUtf16(name);
    const std::u16string wide_value = rtl::Utf8ToUtf16(value);
    // An empty value removes the variable, as in the POSIX branch. A variable that was not set and
    // was read as empty text is thus unset again when the caller restores it.
    SetEnvironmentVariableW(
        reinterpret_cast<const wchar_t*>(wide_name.c_str()),
        value.empty() ? nullptr : reinterpret_cast<const wchar_t*>(wide_value.c_str()));
#else
    if (value.empty()) {
        unsetenv(name);
    } else {
        // The final 1 asks for an existing value to be replaced; with 0 the old one would stay.
        setenv(name, value.c_str(), 1);
    }
#endif
}

// A fresh folder under the system's temporary folder, removed with everything in it.
class AbFiles : public testing::Test {
  protected:
    void SetUp() override {
        // Tick count and random number together keep the folders of successive tests and of
        // parallel runs apart. The trailing backslash is part of root_, since the tests append
        // names to it directly.
        root_ = rtl::SystemTempDirectory() + "abutils_test_" +
                std::to_string(rtl::GetTickCount64Ms()) + "_" +
                std::to_string(std::random_device{}() % 100000) + "\\";
        CreateDirectoryTree(root_);
        // A fatal failure in SetUp makes the framework skip the test body, so no test runs without
        // its folder. TearDown still runs.
        ASSERT_TRUE(rtl::DirectoryExists(root_));
    }
    void TearDown() override {
        // The contents go first because a folder that still holds entries cannot be removed by a
        // plain directory removal.
        rtl::DeleteDirectoryContents(root_);
        rtl::RemoveDir(root_);
    }
    // Writes one line plus its line break and returns the full path, so the file is two bytes
    // longer than the text. Any subfolder in the name has to exist already.
    std::string MakeFile(const std::string& name, const std::string& line) {
        rtl::TStringList lines;
        lines.Add(line);
        lines.SaveToFile(root_ + name);
        return root_ + name;
    }
    std::string root_;
};

TEST_F(AbFiles, SystemTempDirectory_IsAnExistingFolderEndingInBackslash) {
    const std::string temp = rtl::SystemTempDirectory();
    ASSERT_FALSE(temp.empty());
    EXPECT_EQ(temp.back(), '\\');
    EXPECT_TRUE(rtl::DirectoryExists(temp));
}

// The temporary folder comes from TMPDIR on POSIX and from TMP on Windows; a value longer
// than the 260-character buffer must come back whole.
TEST(AbTemp, SystemTempDirectory_LongerThanMaxPath) {
#ifdef _WIN32
    const char* variable = "TMP";
    std::string value = "C:";
#else
    const char* variable = "TMPDIR";
    std::string value;
#endif
    // Each round adds ten characters, 310 in all, which is well beyond 260. The folder is never
    // created; only the text matters.
    for (int i = 0; i < 31; ++i) {
        value += "\\abcdefghi";
    }
    ASSERT_GT(value.size(), 300u);
    const std::string saved = rtl::GetEnvironmentVariableText(variable);
    SetVariable(variable, value);
    const std::string temp = rtl::SystemTempDirectory();
    // The variable is restored before any check, so a failed expectation or the skip below cannot
    // leave the changed value to later tests.
    SetVariable(variable, saved);
#ifdef _WIN32
    // Wine (unlike Windows) refuses a TMP beyond MAX_PATH and reports failure: then the text
    // is empty, never a cut or undefined one.
    if (temp.empty()) {
        GTEST_SKIP() << "the system reports no temporary folder for a TMP this long";
    }
#endif
    EXPECT_EQ(temp, value + "\\");
}

TEST_F(AbFiles, CreateDirectoryTree_CreatesEveryLevel) {
    const std::string deep = root_ + "a\\b\\c";
    CreateDirectoryTree(deep);
    EXPECT_TRUE(rtl::DirectoryExists(root_ + "a"));
    EXPECT_TRUE(rtl::DirectoryExists(root_ + "a\\b"));
    EXPECT_TRUE(rtl::DirectoryExists(deep));
    CreateDirectoryTree(deep);  // existing: nothing to do
    // The trailing backslash must neither stop the last level from being created nor count as a
    // further, empty one. "a" and "a\b" exist by now, so only "d" is new.
    CreateDirectoryTree(root_ + "a\\b\\d\\");
    EXPECT_TRUE(rtl::DirectoryExists(root_ + "a\\b\\d"));
}

TEST_F(AbFiles, CreateDirectoryTree_UnderAFileRaisesInOutError) {
    const std::string file = MakeFile("plain.txt", "x");
    try {
        // The obstacle is a plain file where a folder is needed, so the failure comes in the
        // middle of the path and not at its last level.
        CreateDirectoryTree(file + "\\sub\\deeper");
        ADD_FAILURE() << "no error raised";
    } catch (const rtl::EInOutError& e) {
        EXPECT_NE(e.ErrorCode(), 0);
        EXPECT_FALSE(e.Message().empty());
    }
}

TEST_F(AbFiles, CreateDirectoryTree_MissingDriveRaisesInOutError) {
    // On Windows an unused drive letter; on POSIX the same text is a relative name whose first
    // level "Q:" is never created by itself, so nothing appears in the current folder.
    std::string drive = "Q:";
    // The test looks at the drive set in the round before, so the letter runs one step ahead: the
    // first round writes Q again, the second moves on to R. The loop leaves either a free drive or
    // Y, which the assertion after it checks.
    for (char letter = 'Q'; letter <= 'Y' && rtl::DirectoryExists(drive + "\\"); ++letter) {
        drive[0] = letter;
    }
    ASSERT_FALSE(rtl::DirectoryExists(drive + "\\"));
    EXPECT_THROW(CreateDirectoryTree(drive + "\\abutils\\x"), rtl::EInOutError);
    EXPECT_FALSE(rtl::DirectoryExists(drive + "\\abutils"));
}

TEST_F(AbFiles, CreateDirectoryTree_EndsOnDegenerateInput) {
    // Raising EInOutError is as good as returning here: the point is that it ends. Each call
    // runs on a thread of its own and is waited for a minute at most, so a loop that never ends
    // fails with the input's name instead of hanging the suite (the thread is then left
    // behind; the process ends it). The minute bounds a hang; it measures nothing.
    for (const std::string path : {"", "\\\\", "\\\\\\\\\\"}) {
        SCOPED_TRACE("\"" + path + "\"");
        // The path is captured by value because the thread may outlive this round of the loop, and
        // a reference would then dangle.
        std::packaged_task<void()> call([path] {
            try {
                CreateDirectoryTree(path);
            } catch (const rtl::EInOutError&) {
                // An error ends it too.
            }
        });
        // The future has to be taken before the task is moved into the thread. Unlike one from
        // std::async, it does not block when destroyed, so a failed assertion can leave the test
        // while the call is still running.
        std::future<void> ended = call.get_future();
        // Detached because joining would hang together with the call, and destroying a joinable
        // thread would terminate the process.
        std::thread(std::move(call)).detach();
        ASSERT_EQ(ended.wait_for(std::chrono::minutes(1)), std::future_status::ready)
            << "CreateDirectoryTree does not end";
        ended.get();  // an error other than EInOutError fails here
    }
}

TEST_F(AbFiles, QueryFileInfo_RoundTripsDateAndSize) {
    const std::string file = MakeFile("dated.txt", "hello");  // "hello\r\n"
    // The odd second is deliberate: it shows the rounding down to two-second steps in the value
    // read back.
    const rtl::TDateTime stamp = rtl::EncodeDate(2020, 6, 15) + rtl::EncodeTime(10, 20, 31, 0);
    ASSERT_TRUE(SetFileDateTime(file, stamp));
    TFileInfoRec info;
    ASSERT_TRUE(QueryFileInfo(file, info));
    // Two-second steps: 10:20:31 comes back as 10:20:30.
    EXPECT_NEAR(info.Time, rtl::EncodeDate(2020, 6, 15) + rtl::EncodeTime(10, 20, 30, 0), 1e-9);
    EXPECT_EQ(info.Size, 7);
    EXPECT_EQ(info.Attr & rtl::faDirectory, 0);
    // Mode is expected to follow from Attr through the same mapping the attribute tests cover, not
    // from the permissions stored on disk.
    EXPECT_EQ(info.Mode, DosToUnixAttributes(info.Attr));
    EXPECT_EQ(FileSizeOf(file), 7);
    EXPECT_NEAR(FileDateTimeOf(file), info.Time, 1e-9);
    // Packing drops the odd second too, so the original and the stored time give the same DOS
    // words.
    EXPECT_EQ(DateTimeToDos(info.Time), DateTimeToDos(stamp));
}

TEST_F(AbFiles, QueryFileInfo_FolderAndMissingFile) {
    TFileInfoRec info;
    ASSERT_TRUE(QueryFileInfo(root_, info));
    EXPECT_NE(info.Attr & rtl::faDirectory, 0);
    EXPECT_EQ(info.Mode & 0xF000, 0x4000);

    // A stale size is planted first to show that a failed query resets the record and does not
    // leave old values in it.
    info.Size = 99;
    EXPECT_FALSE(QueryFileInfo(root_ + "missing.txt", info));
    EXPECT_EQ(info.Time, 0);
    EXPECT_EQ(info.Size, -1);
    // -1 has every bit set, so a test such as Attr & faDirectory would succeed for a missing file.
    // Callers have to look at the return value first.
    EXPECT_EQ(info.Attr, -1);
    EXPECT_EQ(info.Mode, 0);
    EXPECT_EQ(FileSizeOf(root_ + "missing.txt"), -1);
    EXPECT_EQ(FileDateTimeOf(root_ + "missing.txt"), 0);
}

TEST_F(AbFiles, SetFileAttr_ReadOnlyShowsInInfo) {
    const std::string file = MakeFile("ro.txt", "x");
    // The result is an error code: 0 means success, and a missing file gives something else, as
    // the last line of this test checks.
    ASSERT_EQ(SetFileAttr(file, rtl::faReadOnly), 0);
    TFileInfoRec info;
    ASSERT_TRUE(QueryFileInfo(file, info));
    EXPECT_NE(info.Attr & rtl::faReadOnly, 0);
    EXPECT_EQ(info.Mode, 0444);
    // Clearing the attribute is also needed for the clean-up, as Windows refuses to delete a
    // read-only file.
    ASSERT_EQ(SetFileAttr(file, 0), 0);
    ASSERT_TRUE(QueryFileInfo(file, info));
    EXPECT_EQ(info.Attr & rtl::faReadOnly, 0);
    EXPECT_NE(SetFileAttr(root_ + "missing.txt", 0), 0);
}

TEST_F(AbFiles, DriveQueries_OnTheTemporaryFolder) {
    const std::string file = MakeFile("q.txt", "x");
    EXPECT_FALSE(rtl::IsRemovableDrive(file));
    EXPECT_GT(rtl::FreeSpaceOnDrive(file), 0);
    // An unknown folder gives -1, which stays distinct from 0 for a full drive. Above, the path of
    // a file is enough to find its drive.
    EXPECT_EQ(rtl::FreeSpaceOnDrive(root_ + "no such folder\\x.txt"), -1);
}

TEST_F(AbFiles, MakeTempFileName_CreatesUniqueFiles) {
    const std::string first = rtl::MakeTempFileName(root_, true);
    const std::string second = rtl::MakeTempFileName(root_, true);
    for (const std::string& name : {first, second}) {
        SCOPED_TRACE(name);
        // The length of root_ plus three covers the folder and the prefix "VMS". The assertion
        // also guarantees a name long enough for the four-character cut that follows.
        ASSERT_EQ(name.compare(0, root_.size() + 3, root_ + "VMS"), 0);
        std::string extension = name.substr(name.size() - 4);
        // Folds ASCII capitals only ('A' is 65, 65 + 32 = 'a'), so the case of the extension does
        // not matter.
        std::transform(extension.begin(), extension.end(), extension.begin(),
                       [](char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
        EXPECT_EQ(extension, ".tmp");
        EXPECT_TRUE(rtl::FileExists(name));
        EXPECT_EQ(FileSizeOf(name), 0);
    }
    // Both files exist at this point, so the second call had to pass over the name the first had
    // taken.
    EXPECT_NE(first, second);
}

TEST_F(AbFiles, MakeTempFileName_WithoutCreateUsesNumberOne) {
    // With false, no file is created and nothing reserves the name, as the FileExists check below
    // confirms.
    std::string name = rtl::MakeTempFileName(root_, false);
    std::transform(name.begin(), name.end(), name.begin(),
                   [](char c) { return static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c); });
    std::string expected = root_ + "VMS1.TMP";
    // The expected text is folded like the result because it contains the folder, whose letters
    // are mixed in case.
    std::transform(expected.begin(), expected.end(), expected.begin(),
                   [](char c) { return static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c); });
    EXPECT_EQ(name, expected);
    EXPECT_FALSE(rtl::FileExists(root_ + "VMS1.tmp"));
    // A folder that does not exist falls back to the system's temporary folder.
    const std::string elsewhere = rtl::MakeTempFileName(root_ + "missing", false);
    EXPECT_EQ(elsewhere.compare(0, rtl::SystemTempDirectory().size(), rtl::SystemTempDirectory()),
              0);
}

TEST_F(AbFiles, ShortFileSpec_NamesTheSameFileOrRaises) {
    // MakeFile does not create folders, so this one has to come first.
    CreateDirectoryTree(root_ + "long folder name");
    const std::string file = MakeFile("long folder name\\long file name.text", "x");
    const std::string short_spec = ShortFileSpec(file);
    EXPECT_TRUE(rtl::FileExists(short_spec)) << short_spec;
    try {
        ShortFileSpec(root_ + "missing\\file.txt");
        ADD_FAILURE() << "no error for a missing folder";
    } catch (const EAbFileNotFound&) {
        ADD_FAILURE() << "a missing folder is not a missing file";
    } catch (const EAbException& e) {
        EXPECT_EQ(e.Message(), "Path not found");
        EXPECT_EQ(e.ErrorCode(), 0);
    }
    EXPECT_THROW(ShortFileSpec(root_ + "long folder name\\missing.txt"), EAbFileNotFound);
}

TEST_F(AbFiles, EnumerateFolder_MatchesUpperCasedNames) {
    CreateDirectoryTree(root_ + "tree\\sub");
    MakeFile("tree\\b.txt", "x");
    MakeFile("tree\\c.dat", "x");
    MakeFile("tree\\sub\\d.TXT", "x");
    const std::string tree = root_ + "tree\\";
    auto listed = [](const std::string& folder, const std::string& mask, bool recurse) {
        rtl::TStringList list;
        EnumerateFolder(folder, mask, recurse, list);
        std::vector<std::string> lines = list.Lines();
        // The order in which a file system delivers its entries is not fixed, so the lines are
        // sorted before the comparison.
        std::sort(lines.begin(), lines.end());
        return lines;
    };
    EXPECT_EQ(listed(tree, "*.txt", false), std::vector<std::string>{tree + "b.txt"});
    // The search goes down into "sub" although that name does not fit "*.txt", and the folder
    // itself is not listed. "d.TXT" is found regardless of case, and each entry carries its full
    // path.
    EXPECT_EQ(listed(tree, "*.txt", true),
              (std::vector<std::string>{tree + "b.txt", tree + "sub\\d.TXT"}));
    // A folder that fits the mask is listed itself, marked by a trailing backslash. Its contents
    // stay out because recursion is off, and the entries "." and ".." do not appear.
    EXPECT_EQ(listed(tree, "*", false),
              (std::vector<std::string>{tree + "b.txt", tree + "c.dat", tree + "sub\\"}));
}

}  // namespace
