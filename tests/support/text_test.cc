// Tests of the support library's text, word-list, path, argument and delay helpers: tables of
// cases for the field and text routines, plain reference versions (a split, a cascade that
// rescans from the start) as oracles for random inputs, and the process-facing helpers
// checked against what the run-time layer reports.
#include "support/text.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <stdlib.h>
#endif

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "rtl/datetime.h"
#include "rtl/system.h"

namespace support {
namespace {

using namespace std::string_literals;

// Holds the helpers to expected values from two main sources: tables that pin edge cases, and
// SplitFields and NaiveCascade, which work out the answer in the plainest way for random texts.
// Some helpers depend on state shared by the whole process, so their tests put it in place first:
// ScopedEnvironment sets TEMP and TMP for one table row, RandomSeed fixes the sequence of random
// names, and SetMessagePump installs a counting pump that the delay test takes out again. The
// random texts come from generators with fixed seeds, so a failure can be repeated.
const TCharSet kComma(",");
const TCharSet kEquals("=");
const TCharSet kSpace(" ");
constexpr char kKnownKeys[] = "Title Version Win32 Win64 WinArm64 WebPage VSTPlugin";

// Sets (or, with nullopt, removes) an environment variable for one test and restores it.
class ScopedEnvironment {
  public:
    ScopedEnvironment(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
        // getenv returns a pointer into storage that a later change may overwrite, so the value is
        // copied before Set runs.
        if (const char* old = std::getenv(name_.c_str()); old != nullptr) {
            old_ = old;
        }
        Set(value);
    }
    // old_ without a value means the variable was not set before, so it is removed again rather
    // than left as an empty string.
    ~ScopedEnvironment() { Set(old_); }
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

  private:
    void Set(const std::optional<std::string>& value) {
#ifdef _WIN32
        // Windows keeps the process environment and the C run-time keeps its own copy, and code
        // may read either, so both are set. A null value removes the variable in the first call,
        // an empty one in the second.
        SetEnvironmentVariableA(name_.c_str(), value ? value->c_str() : nullptr);
        _putenv_s(name_.c_str(), value ? value->c_str() : "");
#else
        if (value) {
            setenv(name_.c_str(), value->c_str(), 1);
        } else {
            unsetenv(name_.c_str());
        }
#endif
    }

    std::string name_;
    std::optional<std::string> old_;
};

// Reference: the fields of a plain split at every delimiter.
std::vector<std::string> SplitFields(const std::string& text, TCharSet delimiters) {
    std::vector<std::string> fields;
    // Empty text has no fields at all, not one empty field, in step with WordCount giving 0.
    if (text.empty()) {
        return fields;
    }
    std::string current;
    for (const char c : text) {
        if (delimiters.Contains(static_cast<unsigned char>(c))) {
            fields.push_back(current);
            current.clear();
        } else {
            current += c;
        }
    }
    fields.push_back(current);
    return fields;
}

// Folds A to Z alone and leaves other bytes as they are, so the length never changes and a
// position found in the lowered text fits the original. NaiveCascade relies on this.
std::string AsciiLower(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return text;
}

// Reference: the cascade as written, rescanning from the start after every replacement.
// nullopt when it has not ended after `max_rounds` replacements.
std::optional<std::string> NaiveCascade(std::string text, const std::string& old_text,
                                        const std::string& new_text, bool case_sensitive,
                                        int max_rounds) {
    // Either case would otherwise find a match for ever: empty text matches at 0, and equal texts
    // leave the match in place.
    if (old_text.empty() || old_text == new_text) {
        return text;
    }
    // The bound is inclusive so that a cascade ending after exactly max_rounds replacements still
    // gets the search that finds nothing more.
    for (int round = 0; round <= max_rounds; ++round) {
        const std::size_t at =
            case_sensitive ? text.find(old_text) : AsciiLower(text).find(AsciiLower(old_text));
        if (at == std::string::npos) {
            return text;
        }
        text = text.substr(0, at) + new_text + text.substr(at + old_text.size());
    }
    return std::nullopt;
}

// Lengths run from 0 to max_length inclusive, so empty texts occur. The alphabet must not be
// empty, as size() - 1 would wrap around.
std::string RandomText(std::mt19937& random, const std::string& alphabet, std::size_t max_length) {
    std::string text(std::uniform_int_distribution<std::size_t>(0, max_length)(random), ' ');
    for (char& c : text) {
        c = alphabet[std::uniform_int_distribution<std::size_t>(0, alphabet.size() - 1)(random)];
    }
    return text;
}

bool IsRandomNameChar(char c) {
    return (c >= 'A' && c <= 'Y') || (c >= 'a' && c <= 'y') || (c >= '0' && c <= '8');
}

// ---- Fields ------------------------------------------------------------------------------

TEST(WordCount, CountsDelimitersPlusOne_ForNonEmptyText) {
    struct Case {
        std::string text;
        std::int64_t count;
    };
    // Neighbouring delimiters enclose an empty field that counts: "a,,b" has 2 delimiters and 3
    // words. The s suffix keeps the NUL in the text, where it is an ordinary character.
    const Case cases[] = {
        {"", 0}, {"a", 1}, {",", 2}, {"a,", 2}, {"a,,b", 3}, {",,,", 4}, {"a\0,b"s, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(WordCount(c.text, kComma), c.count);
    }
    EXPECT_EQ(WordCount("a\0b\0"s, TCharSet("\0"s)), 3);
}

TEST(ExtractWord, FindsFieldFromEitherEnd_Table) {
    struct Case {
        std::string text;
        int n;
        TCharSet delimiters;
        bool trim;
        std::string word;
    };
    // Positive n counts from the left and negative n from the right, so with three fields -1 is z
    // and -3 is x; 0 and numbers past either end give empty text. Trimming takes off control
    // characters as well as spaces but keeps bytes above 127. INT_MIN has no positive counterpart
    // in int, so plain negation would overflow.
    const Case cases[] = {
        {"Title=My App", 1, kEquals, true, "Title"},
        {"Title=My App", 2, kEquals, true, "My App"},
        {" Title = x ", 1, kEquals, true, "Title"},
        {" Title = x ", 2, kEquals, true, "x"},
        {" Title = x ", 1, kEquals, false, " Title "},
        {"x=y=z", 2, kEquals, false, "y"},
        {"x=y=z", -1, kEquals, false, "z"},
        {"x=y=z", -3, kEquals, false, "x"},
        {"x=y=z", 4, kEquals, false, ""},
        {"x=y=z", -4, kEquals, false, ""},
        {"x=y=z", 0, kEquals, false, ""},
        {"a==b", 2, kEquals, false, ""},
        {"a==b", 3, kEquals, false, "b"},
        {"a==b", -2, kEquals, false, ""},
        {"=a", 1, kEquals, false, ""},
        {"=a", -1, kEquals, false, "a"},
        {"a=", 2, kEquals, false, ""},
        {"", 1, kEquals, false, ""},
        {"\t\x01 v\x20\n=", 1, kEquals, true, "v"},
        {"\x80\xff=\xc3\xa9", 2, kEquals, true, "\xc3\xa9"},
        {"a\0b=c"s, 1, kEquals, false, "a\0b"s},
        {"x=y=z", INT_MAX, kEquals, false, ""},
        {"x=y=z", INT_MIN, kEquals, false, ""},
        {"x=y=z", INT_MIN + 1, kEquals, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "'" << c.text << "' n=" << c.n << " trim=" << c.trim);
        EXPECT_EQ(
            ExtractWord(c.text, c.n, c.delimiters, c.trim ? TTrimMode::tmTrim : TTrimMode::tmKeep),
            c.word);
    }
}

TEST(WordPosition, GivesInclusivePositions_Table) {
    struct Case {
        std::string text;
        int n;
        std::int64_t start;
        std::int64_t stop;
    };
    // Positions count from 1 and both ends are included, so an empty field has stop one below
    // start: field 2 of "a,,b" gives 3 and 2. A field that does not exist gives 1 and 0, the same
    // pair as an empty first field, so the two cannot be told apart here.
    const Case cases[] = {
        {"ab,cd", 1, 1, 2}, {"ab,cd", 2, 4, 5}, {"ab,cd", -1, 4, 5},      {"ab,cd", -2, 1, 2},
        {"a,,b", 2, 3, 2},  {"a,,b", -2, 3, 2}, {",a", 1, 1, 0},          {"a,", -1, 3, 2},
        {"ab,cd", 3, 1, 0}, {"ab,cd", 0, 1, 0}, {"ab,cd", INT_MIN, 1, 0}, {"ab,cd", INT_MAX, 1, 0},
        {"", -1, 1, 0},     {",", 1, 1, 0},     {",", -1, 2, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "'" << c.text << "' n=" << c.n);
        std::int64_t start = -7;
        std::int64_t stop = -7;
        WordPosition(c.text, c.n, start, stop, kComma);
        EXPECT_EQ(start, c.start);
        EXPECT_EQ(stop, c.stop);
    }
}

TEST(ExtractWord, EqualsPlainSplit_RandomTexts) {
    std::mt19937 random(20240611);
    const TCharSet delimiters(",;");
    for (int round = 0; round < 2000; ++round) {
        const std::string text = RandomText(random, "ab,;", 12);
        const std::vector<std::string> fields = SplitFields(text, delimiters);
        const int count = static_cast<int>(fields.size());
        ASSERT_EQ(WordCount(text, delimiters), count);
        // Goes two steps past both ends and through 0, where the expected text stays empty.
        for (int n = -count - 2; n <= count + 2; ++n) {
            SCOPED_TRACE(testing::Message() << "'" << text << "' n=" << n);
            std::string expected;
            if (n >= 1 && n <= count) {
                expected = fields[static_cast<std::size_t>(n - 1)];
            } else if (n <= -1 && -n <= count) {
                expected = fields[static_cast<std::size_t>(count + n)];
            }
            ASSERT_EQ(ExtractWord(text, n, delimiters, TTrimMode::tmKeep), expected);
        }
    }
}

TEST(WordIndex, FindsTrimmedField_Table) {
    struct Case {
        std::string word;
        std::string list;
        bool case_sensitive;
        std::int64_t index;
    };
    // The fields of the list are trimmed but the word is not: "b" matches the field between tabs,
    // while " Title" matches nothing. An empty word finds the first empty field, so "a  b" gives
    // 2. Ignoring case covers ASCII only, which is why the last row passes over the capital letter
    // in field 1.
    const Case cases[] = {
        {"version", kKnownKeys, false, 2},
        {"version", kKnownKeys, true, 0},
        {"Version", kKnownKeys, true, 2},
        {"VSTPLUGIN", kKnownKeys, false, 7},
        {"Foo", kKnownKeys, false, 0},
        {"", kKnownKeys, false, 0},
        {"", "a  b", false, 2},
        {"", "a ", false, 2},
        {"", "", false, 0},
        {"x", "", false, 0},
        {" Title", kKnownKeys, false, 0},
        {"b", "a \tb\t c", true, 2},
        {"\xc3\xa9", "\xc3\x89 \xc3\xa9", false, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "'" << c.word << "' in '" << c.list << "'");
        EXPECT_EQ(
            WordIndex(c.word, c.list, kSpace,
                      c.case_sensitive ? TCaseMatch::cmCaseSensitive : TCaseMatch::cmIgnoreCase),
            c.index);
    }
}

// ---- Replacing ---------------------------------------------------------------------------

TEST(ReplaceAll, Cascades_Table) {
    struct Case {
        std::string text;
        std::string old_text;
        std::string new_text;
        bool case_sensitive;
        std::string result;
    };
    // A replacement may form a new match with the text before it, and that is replaced too: "aaab"
    // goes to "aab", "ab" and "b", and "abab" goes to "baab", "baba" and "bbaa". Empty old text,
    // or old and new alike, returns the text unchanged.
    const Case cases[] = {
        {"x/y/z", "/", "\\", false, "x\\y\\z"},
        {"aaab", "ab", "b", true, "b"},
        {"XAB", "ab", "d", false, "Xd"},
        {"XAB", "ab", "d", true, "XAB"},
        {"x/y", "", "q", true, "x/y"},
        {"abc", "b", "b", true, "abc"},
        {"", "a", "b", true, ""},
        {"abab", "ab", "ba", true, "bbaa"},
        {"a\0b\0"s, "\0"s, "-", true, "a-b-"},
        {"\xc3\x89t\xc3\xa9", "\xc3\xa9", "e", false, "\xc3\x89te"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "'" << c.text << "' '" << c.old_text << "' -> '" << c.new_text << "'");
        EXPECT_EQ(
            ReplaceAll(c.text, c.old_text, c.new_text,
                       c.case_sensitive ? TCaseMatch::cmCaseSensitive : TCaseMatch::cmIgnoreCase),
            c.result);
    }
}

TEST(ReplaceAll, EqualsRescanningCascade_RandomInputs) {
    std::mt19937 random(7);
    int compared = 0;
    for (int round = 0; round < 10000; ++round) {
        const std::string old_text = RandomText(random, "abA", 3);
        const std::string new_text = RandomText(random, "abA", 4);
        const std::string text = RandomText(random, "abA", 10);
        const bool case_sensitive = (round & 1) != 0;
        const std::optional<std::string> expected =
            NaiveCascade(text, old_text, new_text, case_sensitive, 200);
        if (!expected) {
            continue;  // no end in sight: the rules for runaway cascades are tested below
        }
        SCOPED_TRACE(testing::Message() << "'" << text << "' '" << old_text << "' -> '" << new_text
                                        << "' case_sensitive=" << case_sensitive);
        ASSERT_EQ(
            ReplaceAll(text, old_text, new_text,
                       case_sensitive ? TCaseMatch::cmCaseSensitive : TCaseMatch::cmIgnoreCase),
            *expected);
        ++compared;
    }
    // Skipped rounds prove nothing, so more than half of them must have been compared.
    EXPECT_GT(compared, 5000);
}

TEST(ReplaceAll, ReplacesOncePerOccurrence_WhenNewContainsOld) {
    struct Case {
        std::string text;
        std::string old_text;
        std::string new_text;
        bool case_sensitive;
        std::string result;
    };
    // When the new text holds the old one, a cascade could never end, so the text is gone through
    // once and replaced parts are not searched again: "aaa" gives "aa!" plus the left-over "a".
    // The case mode counts in this test too: [AB] holds "ab" only when case is ignored.
    const Case cases[] = {
        {"banana", "a", "aa", true, "baanaanaa"}, {"a/b", "/", "//", true, "a//b"},
        {"xaBy", "ab", "[AB]", false, "x[AB]y"},  {"xaBy", "ab", "[AB]", true, "xaBy"},
        {"aaa", "aa", "aa!", true, "aa!a"},       {"none", "x", "xx", true, "none"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "'" << c.text << "' '" << c.old_text << "' -> '" << c.new_text << "'");
        EXPECT_EQ(
            ReplaceAll(c.text, c.old_text, c.new_text,
                       c.case_sensitive ? TCaseMatch::cmCaseSensitive : TCaseMatch::cmIgnoreCase),
            c.result);
    }
}

TEST(ReplaceAll, FallsBackToSinglePass_WhenCascadeRunsAway) {
    // "ab" -> "bbaa" on "aab" grows without end, "ab" -> "bba" doubles the b's per leading a.
    EXPECT_EQ(ReplaceAll("aab", "ab", "bbaa", TCaseMatch::cmCaseSensitive), "abbaa");
    // The run of b's doubles for each a it passes, so the full cascade would end with 2^40 of
    // them. The single pass changes just the one match. With two a's the same rule gives 2^2 = 4
    // b's, short enough to carry out, as the check below shows.
    EXPECT_EQ(ReplaceAll(std::string(40, 'a') + "b", "ab", "bba", TCaseMatch::cmCaseSensitive),
              std::string(39, 'a') + "bba");
    // A cascade of the same kind that ends soon is kept: "aab" -> "abba" -> "bbaba" -> ...
    EXPECT_EQ(ReplaceAll("aab", "ab", "bba", TCaseMatch::cmCaseSensitive),
              "bbbba"
              "a");
}

TEST(ReplaceAll, HandlesLongTexts) {
    // Both would take about 10^10 steps if every round rescanned from the start.
    std::string path;
    std::string expected;
    for (int i = 0; i < 200000; ++i) {
        path += "dir/";
        expected += "dir\\";
    }
    EXPECT_EQ(ReplaceAll(path, "/", "\\", TCaseMatch::cmIgnoreCase), expected);
    // Each replacement forms the next match one character further left, so the search must step
    // back a little instead of starting over. A forward pass alone would stop after one
    // replacement.
    EXPECT_EQ(ReplaceAll(std::string(200000, 'a') + "b", "ab", "b", TCaseMatch::cmCaseSensitive),
              "b");
    EXPECT_EQ(RemoveAll(std::string(100000, 'a') + std::string(100000, 'b'), "ab",
                        TCaseMatch::cmCaseSensitive),
              "");
}

TEST(RemoveAll, RemovesCascading_Table) {
    struct Case {
        std::string text;
        std::string sub;
        bool case_sensitive;
        std::string result;
    };
    // "aabb" first loses its middle and becomes "ab", which is then removed as well. An empty sub
    // removes nothing.
    const Case cases[] = {
        {"D:\\Program Files (x86)", " (X86)", false, "D:\\Program Files"},
        {"D:\\Program Files (x86)", " (X86)", true, "D:\\Program Files (x86)"},
        {"aabb", "ab", true, ""},
        {"abc", "", true, "abc"},
        {"", "x", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "'" << c.text << "' - '" << c.sub << "'");
        EXPECT_EQ(
            RemoveAll(c.text, c.sub,
                      c.case_sensitive ? TCaseMatch::cmCaseSensitive : TCaseMatch::cmIgnoreCase),
            c.result);
    }
}

// ---- Joining, sizes, paths ---------------------------------------------------------------

TEST(JoinWith, AddsSeparatorOnlyWhenMissing_Table) {
    struct Case {
        std::string first;
        std::string second;
        char separator;
        std::string result;
    };
    // A separator already at the end of the first or the start of the second text is enough, but
    // none is taken away: with one on both sides, both stay. An empty first text adds no
    // separator, an empty second one does.
    const Case cases[] = {
        {"", "x", '.', "x"},
        {"", "", '.', ""},
        {"name", "txt", '.', "name.txt"},
        {"name.", "txt", '.', "name.txt"},
        {"name", ".txt", '.', "name.txt"},
        {"name.", ".txt", '.', "name..txt"},
        {"name", "", '.', "name."},
        {"a", "b", '\0', "a\0b"s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "'" << c.first << "' '" << c.second << "'");
        EXPECT_EQ(JoinWith(c.first, c.second, c.separator), c.result);
    }
}

TEST(SizeToText, UsesLargestUnitReached_Table) {
    // The 64-bit type keeps the products below from being computed in int, where 3 * 1024^3 would
    // overflow.
    constexpr std::int64_t kKi = 1024;
    struct Case {
        std::uint8_t decimals;
        std::int64_t size;
        std::string text;
    };
    // Zero and negative sizes give a dash, and plain bytes have no decimals even when one is asked
    // for. No unit above pb is used, so INT64_MAX, just under 2^63, becomes 2^63 / 2^50 = 8192 of
    // them.
    const Case cases[] = {
        {1, 0, "-"},
        {1, -1, "-"},
        {1, INT64_MIN, "-"},
        {1, 1, "1 b"},
        {1, 1023, "1023 b"},
        {1, 1024, "1.0 kb"},
        {1, 1572864, "1.5 mb"},
        {0, 3 * kKi * kKi * kKi, "3 gb"},
        {2, kKi * kKi * kKi * kKi * kKi, "1.00 pb"},
        {1, kKi * kKi * kKi * kKi, "1.0 tb"},
        {1, kKi * kKi - 1, "1024.0 kb"},  // 1023.999..., rounded up but still in kb
        {3, 1025, "1.001 kb"},            // 1.0009765625
        {1, 1280, "1.2 kb"},              // 1.25: a tie, to even
        {1, 1792, "1.8 kb"},              // 1.75: a tie, to even
        {0, 2560, "2 kb"},                // 2.5: a tie, to even
        {0, 3584, "4 kb"},                // 3.5: a tie, to even
        {1, 1281, "1.3 kb"},              // 1.2509765625: above the tie
        {0, INT64_MAX, "8192 pb"},
        {2, INT64_MAX, "8192.00 pb"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "decimals=" << int{c.decimals} << " size=" << c.size);
        EXPECT_EQ(SizeToText(c.decimals, c.size), c.text);
    }
    // The most digits a byte can ask for: the exact value, padded with zeros.
    const std::string wide = SizeToText(255, 1025);
    // 1025 / 1024 is exactly 1.0009765625, which has ten decimals, so 245 zeros fill up to 255.
    EXPECT_EQ(wide, "1.0009765625" + std::string(255 - 10, '0') + " kb");
}

TEST(AddPath, AddsBackslashUnlessFolderEndsInSeparator_Table) {
    struct Case {
        std::string folder;
        std::string name;
        std::string path;
    };
    // Only the end of the folder is looked at: a name that begins with a backslash ends up with
    // two. An empty folder gets one as well, which gives "\x", and so does a bare "D:".
    const Case cases[] = {
        {"D:\\Dir", "x", "D:\\Dir\\x"}, {"D:\\Dir\\", "x", "D:\\Dir\\x"},
        {"D:/Dir/", "x", "D:/Dir/x"},   {"", "x", "\\x"},
        {"D:", "x", "D:\\x"},           {"D:\\Dir", "\\x", "D:\\Dir\\\\x"},
        {"D:\\Dir", "", "D:\\Dir\\"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "'" << c.folder << "' '" << c.name << "'");
        EXPECT_EQ(AddPath(c.folder, c.name), c.path);
    }
}

TEST(Concat, PartsInOrder_EmptyPartsAndZerosKept_Table) {
    const std::string long_part(100, 'x');  // past the short-string buffer
    struct Case {
        std::initializer_list<TTextPart> parts;
        std::string text;
    };
    const Case cases[] = {
        {{}, ""},
        {{""}, ""},
        {{"a", "", "b"}, "ab"},
        {{"D:\\Dir", "\\", "x.lnk"}, "D:\\Dir\\x.lnk"},
        {{std::string_view("a\0b", 3), "c"}, "a\0bc"s},
        {{long_part, "-", long_part}, long_part + "-" + long_part},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "'" << c.text << "'");
        EXPECT_EQ(Concat(c.parts), c.text);
    }
}

// ---- Program, arguments, module ----------------------------------------------------------

TEST(ParamString, GivesProgramPathAndArguments) {
    const std::string program = ParamString(0);
    ASSERT_FALSE(program.empty());
    EXPECT_EQ(program, rtl::ExecutableFileName()) << "the whole path, never cut";
    EXPECT_NE(program.find("support_test"), std::string::npos) << program;
    EXPECT_EQ(ParamString(-1), program);
    EXPECT_EQ(ParamString(INT_MIN), program);

    // The count depends on how the test program was started, and the loop may not run at all. The
    // checks past the end hold for any count.
    const int count = rtl::ParamCount();
    for (int n = 1; n <= count; ++n) {
        EXPECT_EQ(ParamString(n), rtl::ParamStr(n));
    }
    EXPECT_EQ(ParamString(count + 1), "");
    EXPECT_EQ(ParamString(INT_MAX), "");
    if (count < 5) {
        EXPECT_EQ(ParamString(5), "");
    }
}

TEST(AppPath, PlacesNameBesideProgram) {
    const std::string program = ParamString(0);
    const std::size_t separator = program.find_last_of("\\/");
    // Stops here when no separator is found, since npos + 1 wraps to 0 and the next line would
    // compare against the bare name.
    ASSERT_NE(separator, std::string::npos) << program;
    EXPECT_EQ(AppPath("Setup.dat"), program.substr(0, separator + 1) + "Setup.dat");
}

TEST(ModuleFileName, NamesTheTestProgram) {
    const std::string module = ModuleFileName();
    ASSERT_FALSE(module.empty());
    EXPECT_LE(module.size(), 260u * 3);
    const std::string program = rtl::ExecutableFileName();
    // Equality is asked for only up to 260 bytes, because this helper, unlike ParamString(0), is
    // allowed to return a shortened path.
    if (program.size() <= 260) {
        EXPECT_EQ(module, program);
    }
    EXPECT_NE(module.find("support_test"), std::string::npos) << module;
}

// ---- Random file names -------------------------------------------------------------------

TEST(RandomFileName, UsesTemporaryFolderAndNameCharacters) {
    struct Case {
        std::optional<std::string> temp;
        std::optional<std::string> tmp;
        std::string folder;
    };
    // TEMP is asked first and TMP counts only when TEMP is unset or empty. With neither, the
    // folder is a lone backslash.
    const Case cases[] = {
        {"C:\\Temp", "D:\\Other", "C:\\Temp\\"},  {"C:\\Temp\\", std::nullopt, "C:\\Temp\\"},
        {std::nullopt, "/var/tmp/", "/var/tmp/"}, {"", "/var/tmp", "/var/tmp\\"},
        {std::nullopt, std::nullopt, "\\"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "TEMP=" << c.temp.value_or("(unset)")
                                        << " TMP=" << c.tmp.value_or("(unset)"));
        // Both objects live for one row, so the process gets its own values back before the next.
        const ScopedEnvironment temp("TEMP", c.temp);
        const ScopedEnvironment tmp("TMP", c.tmp);
        const std::string name = RandomFileName("$$$", "", "", "", 8);
        ASSERT_EQ(name.size(), c.folder.size() + 8 + 4) << name;
        EXPECT_EQ(name.substr(0, c.folder.size()), c.folder);
        EXPECT_EQ(name.substr(name.size() - 4), ".$$$");
        for (const char ch : name.substr(c.folder.size(), 8)) {
            EXPECT_TRUE(IsRandomNameChar(ch)) << name;
        }
    }
}

TEST(RandomFileName, AssemblesPrefixSuffixFolderAndExtension) {
    struct Case {
        std::string extension;
        std::string folder;
        std::string prefix;
        std::string suffix;
        int count;
        std::string before;  // everything before the random characters
        std::string after;   // everything after them
    };
    // An extension brings one dot whether or not it is written with its own, and an empty one
    // brings none. A count of zero or less draws no characters, down to INT_MIN.
    const Case cases[] = {
        {".txt", "X", "pre", "suf", 3, "X\\pre", "suf.txt"},
        {"txt", "X/", "", "", 2, "X/", ".txt"},
        {"", "X", "p", "", 1, "X\\p", ""},
        {"", "X", "p", "s", 0, "X\\p", "s"},
        {"", "X", "p", "s", -5, "X\\p", "s"},
        {"", "X", "", "", INT_MIN, "X\\", ""},
        {"$$$", "X", "name.", "", 0, "X\\name", ".$$$"},  // JoinWith sees the trailing dot
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "count=" << c.count << " ext='" << c.extension << "'");
        const std::string name = RandomFileName(c.extension, c.folder, c.prefix, c.suffix, c.count);
        // A negative count cast straight to size_t would become a huge length.
        const std::size_t random_chars = c.count > 0 ? static_cast<std::size_t>(c.count) : 0;
        ASSERT_EQ(name.size(), c.before.size() + random_chars + c.after.size()) << name;
        EXPECT_EQ(name.substr(0, c.before.size()), c.before);
        EXPECT_EQ(name.substr(name.size() - c.after.size()), c.after);
        for (const char ch : name.substr(c.before.size(), random_chars)) {
            EXPECT_TRUE(IsRandomNameChar(ch)) << name;
        }
    }
}

TEST(RandomFileName, DrawsExactlyTheFiftyNineCharacters_ManyDraws) {
    RandomSeed(12345);
    // 100000 draws from 59 characters average about 1700 apiece, so a missing one points at the
    // generator's range and not at chance.
    const std::string name = RandomFileName("", "F", "", "", 100000);
    ASSERT_EQ(name.size(), 2u + 100000u);
    const std::set<char> seen(name.begin() + 2, name.end());
    std::set<char> expected;
    for (char c = 'A'; c <= 'Y'; ++c) {
        expected.insert(c);
    }
    for (char c = 'a'; c <= 'y'; ++c) {
        expected.insert(c);
    }
    for (char c = '0'; c <= '8'; ++c) {
        expected.insert(c);
    }
    EXPECT_EQ(seen, expected);  // never Z, z or 9; every other letter and digit occurs
}

TEST(RandomFileName, RepeatsForSameSeed) {
    // Seeding starts the sequence again, so the same call after the same seed must give the same
    // 32 characters, and a different seed must not.
    RandomSeed(99);
    const std::string first = RandomFileName("", "F", "", "", 32);
    RandomSeed(99);
    EXPECT_EQ(RandomFileName("", "F", "", "", 32), first);
    RandomSeed(100);
    EXPECT_NE(RandomFileName("", "F", "", "", 32), first);
}

// ---- Time --------------------------------------------------------------------------------

TEST(TimeElapsed, StartsThenEndsSpan) {
    // Now() reads the wall clock, which the system may set back by a few milliseconds between
    // two readings (seen on a virtual machine): a second's slack either side.
    constexpr double kSlack = 1.0 / 86400;
    // Zero means that no span is running: the first call stamps the present time into start and
    // returns false.
    rtl::TDateTime start = 0;
    const rtl::TDateTime before = rtl::Now();
    EXPECT_FALSE(TimeElapsed(start, 3));
    EXPECT_GE(start, before - kSlack);
    EXPECT_LE(start, rtl::Now() + kSlack);

    // About 8.6 s per 0.0001 day: a span of 10 days has not passed.
    const rtl::TDateTime running = start;
    // An unfinished span leaves start alone, so it can be polled repeatedly without being
    // prolonged.
    EXPECT_FALSE(TimeElapsed(start, 1000000));
    EXPECT_EQ(start, running);

    // A start one day back is far longer ago than the span of 3, so the call returns true and sets
    // start back to 0, ready to begin a new span.
    start = rtl::Now() - 1;
    EXPECT_TRUE(TimeElapsed(start, 3));
    EXPECT_EQ(start, 0);

    start = rtl::Now() - 1;
    EXPECT_TRUE(TimeElapsed(start, std::nan("")));  // counts as 0
    EXPECT_EQ(start, 0);

    // The call above cleared start, so it is set again; with 0 the result would be false for the
    // wrong reason, as a fresh span.
    start = rtl::Now() - 1;
    EXPECT_FALSE(TimeElapsed(start, 200000));  // two days
}

// A pump that records its calls and returns at once, so that Delay's own checks of the clock
// decide when it returns, whatever the scheduler does. It also ends a Delay that goes on after
// its span: Delay takes its start before the first call and checks the clock after each call,
// so once a call has seen the clock past the first call's time + the span, the check after it
// must end the wait. A call after that one is a fault, reported by throwing out of Delay
// instead of waiting for ever (with a second's slack for a wall clock set back meanwhile).
struct TPumpLog {
    int calls = 0;
    std::uint32_t max_wait_ms = 0;
    double span_days = 0;  // the span as Delay counts it
    rtl::TDateTime first_call = 0;
    rtl::TDateTime previous_call = 0;
};
TPumpLog g_pump_log;

struct TDelayOverrun {};

void RecordingPump(std::uint32_t max_wait_ms) {
    constexpr double kSetBackSlack = 1.0 / 86400;
    const rtl::TDateTime now = rtl::Now();
    TPumpLog& log = g_pump_log;
    ++log.calls;
    log.max_wait_ms = max_wait_ms;
    if (log.calls == 1) {
        log.first_call = now;
    } else if (log.previous_call > log.first_call + log.span_days + kSetBackSlack) {
        throw TDelayOverrun{};
    }
    log.previous_call = now;
}

// Installs RecordingPump with a fresh log for `hundred_thousandths_of_day`; removes it after.
class TRecordingPumpScope {
  public:
    explicit TRecordingPumpScope(double hundred_thousandths_of_day) {
        g_pump_log = TPumpLog{};
        g_pump_log.span_days =
            std::isnan(hundred_thousandths_of_day) ? 0 : hundred_thousandths_of_day / 100000;
        SetMessagePump(&RecordingPump);
    }
    ~TRecordingPumpScope() { SetMessagePump(nullptr); }
    TRecordingPumpScope(const TRecordingPumpScope&) = delete;
    TRecordingPumpScope& operator=(const TRecordingPumpScope&) = delete;
};

// Delay, with a failure instead of a hang when the recording pump sees it overrun.
void DelayOrFail(TPumpMode pump_mode, double hundred_thousandths_of_day) {
    try {
        Delay(pump_mode, hundred_thousandths_of_day);
    } catch (const TDelayOverrun&) {
        ADD_FAILURE() << "Delay went on after its span of " << hundred_thousandths_of_day
                      << " was over (pump call " << g_pump_log.calls << ")";
    }
}

constexpr double kAmount = 0.02;  // 17.28 ms
// What Delay(kAmount) lasts at least, in days of the wall clock, less 10 ms for a clock set back
// while it ran.
constexpr double kLowerBoundDays = kAmount / 100000 - 0.010 / 86400;

TEST(Delay, PumpMessages_CallsThePumpUntilTheSpanIsOver) {
    const TRecordingPumpScope scope(kAmount);
    const rtl::TDateTime before = rtl::Now();
    DelayOrFail(TPumpMode::pmPumpMessages, kAmount);
    EXPECT_GT(rtl::Now() - before, kLowerBoundDays);
    EXPECT_GE(g_pump_log.calls, 1);
    EXPECT_GT(g_pump_log.max_wait_ms, 0u);
}

TEST(Delay, SleepsWithPmSleepOrWithoutAPump) {
    {
        SCOPED_TRACE("pmSleep with a pump installed");
        const TRecordingPumpScope scope(kAmount);
        const rtl::TDateTime before = rtl::Now();
        Delay(TPumpMode::pmSleep, kAmount);
        EXPECT_GT(rtl::Now() - before, kLowerBoundDays);
        EXPECT_EQ(g_pump_log.calls, 0);
    }
    {
        SCOPED_TRACE("pmPumpMessages without a pump");
        SetMessagePump(nullptr);
        const rtl::TDateTime before = rtl::Now();
        Delay(TPumpMode::pmPumpMessages, kAmount);
        EXPECT_GT(rtl::Now() - before, kLowerBoundDays);
    }
}

TEST(Delay, NegativeZeroOrNaNSpan_EndsAtTheFirstCheckTheClockAllows) {
    // A fresh start always costs one wait (TimeElapsed only takes its start the first time). A
    // span already over then ends Delay at the next check; a span of 0, as NaN counts, once the
    // clock has moved past the start.
    struct TCase {
        double amount;
        const char* why;
    };
    const TCase cases[] = {
        {-1, "a negative span is over at once"},
        {0, "a span of 0 ends when the clock moves"},
        {std::nan(""), "NaN counts as 0"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.why);
        const TRecordingPumpScope scope(c.amount);
        const rtl::TDateTime before = rtl::Now();
        DelayOrFail(TPumpMode::pmPumpMessages, c.amount);
        if (c.amount < 0) {
            EXPECT_EQ(g_pump_log.calls, 1);
        } else {
            EXPECT_GE(g_pump_log.calls, 1);
            EXPECT_GT(rtl::Now(), before);
        }
    }
}

}  // namespace
}  // namespace support
