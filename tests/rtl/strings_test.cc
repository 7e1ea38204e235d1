// Tests of UTF-8 <-> UTF-16: published vectors, the Unicode standard's example of replacing
// ill-formed UTF-8 by maximal subparts, rejected inputs (each with why), a round trip over
// every scalar value, and the CR LF text of the string list.
#include "rtl/strings.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "rtl/exceptions.h"
#include "rtl/stream.h"
#include "temp_folder.h"

namespace {

using rtl::Utf16ToUtf8;
using rtl::Utf8ToUtf16;

// Gives each code unit as four hex digits and a space, so U+1F600 becomes "D83D DE00 ". Failure
// messages then show surrogates and unprintable characters plainly. A char16_t needs at most four
// digits, so with the space and the terminator 6 of the 8 chars are used.
std::string Hex16(const std::u16string& text) {
    std::string out;
    char unit[8];
    for (const char16_t c : text) {
        std::snprintf(unit, sizeof unit, "%04X ", static_cast<unsigned>(c));
        out += unit;
    }
    return out;
}

TEST(Utf, ValidVectors_ConvertBothWays) {
    struct Case {
        std::string utf8;
        std::u16string utf16;
    };
    // The literal before "bung" is split because a hex escape takes in every hex digit that
    // follows, and 'b' is one. The last case passes its length explicitly; otherwise the string
    // would end at the embedded zero.
    const Case cases[] = {
        {"", u""},
        {"Setup.exe", u"Setup.exe"},
        {"\xC3\x9C"
         "bung-\xE6\x97\xA5\xE6\x9C\xAC.txt",
         u"\u00DCbung-\u65E5\u672C.txt"},
        {"\xC2\x80", u"\u0080"},                        // smallest two-byte form
        {"\xDF\xBF\xE0\xA0\x80", u"\u07FF\u0800"},      // two/three-byte boundary
        {"\xED\x9F\xBF\xEE\x80\x80", u"\uD7FF\uE000"},  // around the surrogates
        {"\xEF\xBF\xBF", u"\uFFFF"},
        {"\xF0\x9F\x98\x80", u"\U0001F600"},  // D83D DE00
        {"\xF0\x90\x80\x80", u"\U00010000"},  // D800 DC00
        {"\xF4\x8F\xBF\xBF", u"\U0010FFFF"},  // DBFF DFFF
        {std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Hex16(c.utf16));
        EXPECT_EQ(Utf8ToUtf16(c.utf8), c.utf16);
        EXPECT_EQ(Utf16ToUtf8(c.utf16), c.utf8);
    }
}

TEST(Utf, IllFormedUtf8_BecomesOneReplacementPerMaximalSubpart) {
    struct Case {
        const char* why;
        std::string utf8;
        std::u16string utf16;
    };
    // A cut-off sequence that was valid so far counts once: in the first case F1 80 80, E1 80 and
    // C2 give one U+FFFD each. Where the second byte is already impossible after its lead, as in
    // E0 80 AF, each byte is replaced separately, which gives three.
    const Case cases[] = {
        // The example of the Unicode standard, chapter 3 (U+FFFD substitution).
        {"standard example", "\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
         u"a\uFFFD\uFFFD\uFFFDb\uFFFDc\uFFFD\uFFFDd"},
        {"lone continuation byte", "\x80", u"\uFFFD"},
        {"overlong two-byte '/'", "\xC0\xAF", u"\uFFFD\uFFFD"},
        {"overlong C1 lead", "\xC1\xBF", u"\uFFFD\uFFFD"},
        {"overlong three-byte form", "\xE0\x80\xAF", u"\uFFFD\uFFFD\uFFFD"},
        {"overlong four-byte form", "\xF0\x8F\xBF\xBF", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
        {"encoded high surrogate", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
        {"encoded low surrogate", "\xED\xBF\xBF", u"\uFFFD\uFFFD\uFFFD"},
        {"above U+10FFFF", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
        {"lead byte F5", "\xF5\x80", u"\uFFFD\uFFFD"},
        {"lead byte FF", "x\xFFy", u"x\uFFFDy"},
        {"truncated at the end", "ab\xE6\x97", u"ab\uFFFD"},
        {"truncated four-byte form", "\xF0\x9F\x98z", u"\uFFFDz"},
        {"ASCII interrupts a sequence", "\xE6z\x97", u"\uFFFDz\uFFFD"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // Compared as hex text so that a mismatch shows the code units. There is no check of the
        // way back, since replacement loses the original bytes.
        EXPECT_EQ(Hex16(Utf8ToUtf16(c.utf8)), Hex16(c.utf16));
    }
}

TEST(Utf, UnpairedSurrogates_BecomeReplacementCharacters) {
    // The UTF-8 form of U+FFFD.
    const std::string replacement = "\xEF\xBF\xBD";
    EXPECT_EQ(Utf16ToUtf8(u"\xD800"), replacement);
    EXPECT_EQ(Utf16ToUtf8(u"\xDC00"), replacement);
    // Only the surrogate is replaced; the 'z' after it must not be swallowed as the missing half.
    EXPECT_EQ(Utf16ToUtf8(u"a\xD83Dz"), "a" + replacement + "z");
    EXPECT_EQ(Utf16ToUtf8(u"\xDE00\xD83D"), replacement + replacement);  // wrong order
    // The first high surrogate has no partner, but the second one does. The converter must look at
    // the second unit afresh and still form U+1F600 from it.
    EXPECT_EQ(Utf16ToUtf8(u"\xD83D\xD83D\xDE00"), replacement + "\xF0\x9F\x98\x80");
}

TEST(Utf, EveryScalarValue_RoundTrips) {
    for (char32_t c = 0; c <= 0x10FFFF; ++c) {
        // Surrogates are not scalar values; on their own they would turn into U+FFFD and could not
        // round-trip.
        if (c >= 0xD800 && c <= 0xDFFF) {
            continue;
        }
        std::u16string utf16;
        if (c < 0x10000) {
            utf16 = std::u16string(1, static_cast<char16_t>(c));
        } else {
            // Splits the 20 bits above 0x10000 into two halves of ten. For U+1F600 the rest is
            // 0xF600: the upper half 0x3D gives D83D and the lower half 0x200 gives DE00.
            utf16 = {static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)),
                     static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF))};
        }
        const std::string utf8 = Utf16ToUtf8(utf16);
        // The round trip alone would not notice an encoder and a decoder that agree on a wrong
        // form, so the length is checked as well.
        const std::size_t expected_length = c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
        // ASSERT stops at the first bad value instead of reporting up to a million of them.
        ASSERT_EQ(utf8.size(), expected_length) << std::hex << static_cast<uint32_t>(c);
        ASSERT_EQ(Utf8ToUtf16(utf8), utf16) << std::hex << static_cast<uint32_t>(c);
    }
}

TEST(StringList, Text_EndsEveryLineWithCrLf) {
    rtl::TStringList list;
    // No lines means no text at all, not a single line break.
    EXPECT_EQ(list.Text(), "");
    list.Add("@echo off");
    // An empty line still counts and adds a bare CR LF.
    list.Add("");
    list.Add("del \"C:\\x\"");
    EXPECT_EQ(list.Count(), 3u);
    EXPECT_EQ(list.Text(), "@echo off\r\n\r\ndel \"C:\\x\"\r\n");

    rtl::TMemoryStream stream;
    // The byte written first shows that SaveToStream continues at the current position and neither
    // rewinds nor clears the stream.
    stream.WriteBuffer(">", 1);
    list.SaveToStream(stream);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(stream.Memory()),
                          static_cast<std::size_t>(stream.Size())),
              ">" + list.Text());
}

TEST(StringList, SaveToFile_WritesTheTextExactly) {
    rtl_test::TempFolder folder;
    rtl::TStringList list;
    list.Add(
        "\xC3\x9C"
        "bung");
    list.Add("line 2");
    list.SaveToFile(folder / "list.txt");
    // Reading the file back as raw bytes would reveal a byte order mark, a changed line ending or
    // a re-encoded character.
    rtl::TMemoryStream stream;
    stream.LoadFromFile(folder / "list.txt");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(stream.Memory()),
                          static_cast<std::size_t>(stream.Size())),
              "\xC3\x9C"
              "bung\r\nline 2\r\n");
    // The folder does not exist, and saving must report that instead of creating it.
    EXPECT_THROW(list.SaveToFile(folder / "missing\\list.txt"), rtl::EFCreateError);
}

}  // namespace
