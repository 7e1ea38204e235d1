// Stored-name decoding: the character-set detector, the OEM-text test against the documented
// letter sets of code page 437 and spot checks of the other pages, the extra-field walk, and
// the six name rules on central headers assembled byte by byte.
#include <string>
#include <vector>

#include "catalog_test_util.h"
#include "gtest/gtest.h"
#include "rtl/stream.h"
#include "zip/archive.h"
#include "zip/util/abutils.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

using catalog_test::Le16;
using catalog_test::Le32;

// A string counts as UTF-8 only when each of its high bytes fits a sequence. One bad or cut
// sequence makes the whole string ANSI, however valid the part before it, as the row with a good
// C3 A4 followed by a lone C3 shows.
TEST(DetectCharSet, Table) {
    struct TCase {
        // A std::string rather than a char pointer, because the NUL row needs an explicit length
        // of 3. Built from a plain literal it would end at "a" and test no NUL at all.
        std::string bytes;
        zip::TAbCharSet expected;
        const char* why;
    };
    // Lead bytes and the number of continuation bytes decide the answer, not the encoded value: E0
    // 80 80 passes although it is overlong, while C0 80 fails on its lead byte alone.
    const TCase cases[] = {
        {"", zip::csASCII, "empty"},
        {"plain.txt", zip::csASCII, "7-bit only"},
        {"\xC3\xA4.txt", zip::csUTF8, "two-byte sequence"},
        {"\xE2\x82\xAC", zip::csUTF8, "three-byte sequence"},
        {"\xF0\x9F\x98\x80", zip::csUTF8, "four-byte sequence"},
        {"\xF4\x8F\xBF\xBF", zip::csUTF8, "F4 lead"},
        {"\x84.txt", zip::csANSI, "continuation byte without lead"},
        {"\xC3", zip::csANSI, "sequence cut by the end"},
        {"\xE2\x82", zip::csANSI, "sequence cut by the end"},
        {"\xC3.", zip::csANSI, "lead followed by ASCII"},
        {"a\xC3\xA4\xC3", zip::csANSI, "valid, then a cut sequence"},
        {"\xC0\x80", zip::csANSI, "C0 is never a lead"},
        {"\xC1\xBF", zip::csANSI, "C1 is never a lead"},
        {"\xF5\x80\x80\x80", zip::csANSI, "F5 is never a lead"},
        {"\xFF", zip::csANSI, "FF"},
        {"\xE0\x80\x80", zip::csUTF8, "overlong forms are not checked"},
        {std::string("a\0b", 3), zip::csASCII, "NUL is plain"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(zip::DetectCharSet(c.bytes), c.expected);
    }
}

// Both ends of a range are included, so a single byte is written as {0x8A, 0x8A}. An empty list
// matches nothing.
bool InRanges(int b, std::initializer_list<std::pair<int, int>> ranges) {
    for (const auto& [lo, hi] : ranges) {
        if (b >= lo && b <= hi) {
            return true;
        }
    }
    return false;
}

TEST(IsOEMText, CodePage437_MatchesTheDocumentedSets) {
    // The counter is an int because an 8-bit one would wrap from 0xFF to 0 and the loop would not
    // end.
    for (int b = 0x80; b <= 0xFF; ++b) {
        SCOPED_TRACE("byte " + std::to_string(b));
        // The gaps are signs, not letters, in code page 437: 9B to 9F start with the cent, pound
        // and yen signs, and EC is infinity.
        const bool oem_letter =
            InRanges(b, {{0x80, 0x9A}, {0xA0, 0xA5}, {0xE0, 0xEB}, {0xED, 0xEE}});
        // Letters of Windows-1252. D7 and F7 are left out because they are the multiplication and
        // division signs.
        const bool ansi_letter = InRanges(b, {{0x8A, 0x8A},
                                              {0x8C, 0x8C},
                                              {0x8E, 0x8E},
                                              {0x9A, 0x9A},
                                              {0x9C, 0x9C},
                                              {0x9E, 0x9F},
                                              {0xB5, 0xB5},
                                              {0xC0, 0xD6},
                                              {0xD8, 0xF6},
                                              {0xF8, 0xFF}});
        const std::string one(1, static_cast<char>(b));
        // 0x80 is an OEM letter (C cedilla) but no ANSI letter (euro sign): with it the
        // answer shows whether `b` is an OEM letter.
        EXPECT_EQ(zip::IsOEMText(one + "\x80", 437), oem_letter);
        // Alone, a byte must be an OEM letter and no ANSI letter, otherwise the text is ambiguous
        // and not taken as OEM. 0xA0 passes both checks; 0xE1 is a letter in both sets, so it
        // fails here but passes with 0x80 appended; 0xB5 is no OEM letter and fails both.
        EXPECT_EQ(zip::IsOEMText(one, 437), oem_letter && !ansi_letter);
    }
}

TEST(IsOEMText, OtherCodePages_Table) {
    struct TCase {
        std::string bytes;
        uint16_t code_page;
        bool expected;
        const char* why;
    };
    // One high byte that is no letter in the page rejects the whole string: 0x99 is a letter in
    // 850, but the FC after it spoils the row. Likewise CF is box drawing in 866, which rules out
    // the 1251 word although other bytes of it are letters there.
    const TCase cases[] = {
        {"plain.txt", 437, false, "no byte of 80 or above"},
        {"\x8F\xA0\xE0\xA8\xA2\xA5\xE2", 866, true, "Russian word in 866"},
        {"\xCF\xF0\xE8\xE2\xE5\xF2", 866, false, "the same word in 1251"},
        {"\x9D\xA2\xA6\xAB", 852, true, "Polish letters in 852"},
        {"\x80\x81\x82", 737, true, "Greek capitals in 737"},
        {"\xC1\xC2\xC3", 737, false, "1253 Greek bytes are box drawing in 737"},
        {"\x80\x81\x82", 862, true, "862 uses the OEM letters of 437"},
        {"\x99\x6C\x66\x84", 850, true, "Oe and ae in 850"},
        {"\x99\xFC", 850, false, "superscript 3 is no letter"},
        {"\x98\x9E", 857, true, "Turkish dotted I and S cedilla in 857"},
        {"\x82\x84", 855, true, "Cyrillic in 855"},
        {"\x80\x81", 775, true, "Baltic letters in 775"},
        {"\x98\x99", 720, true, "Arabic letters in 720"},
        {"\x80\x81", 932, false, "unknown code page"},
        {"\x80\x81", 1252, false, "an ANSI page is not an OEM page"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(zip::IsOEMText(c.bytes, c.code_page), c.expected);
    }
}

TEST(ExtraField, Walk_CutsOverlongAndIgnoresTrailingBytes) {
    // The object is used for two buffers in turn. Assign replaces the earlier content: the second
    // count is again 2, not 4.
    zip::TAbExtraField field;
    // ID 1 (2 bytes), ID 7 (claims 50 bytes, 3 present); the rest belongs to ID 7.
    field.Assign(Le16(1) + Le16(2) + "ab" + Le16(7) + Le16(50) + "xyz");
    EXPECT_EQ(field.Count(), 2);
    const uint8_t* data = nullptr;
    uint16_t size = 0;
    ASSERT_TRUE(field.Get(7, data, size));
    EXPECT_EQ(size, 3);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(data), size), "xyz");
    // Sub-field 1 takes 4 header bytes and 2 data bytes, so ID 7 starts at offset 6 and the low
    // byte of its size word is at 8. Its data start at 10 of 13 bytes, which leaves 3 of the
    // claimed 50.
    EXPECT_EQ(field.Buffer()[8], 3);  // the size word now says what is there
    EXPECT_FALSE(field.Has(9));

    // 1 to 3 trailing bytes are never a sub-field; the first of two equal IDs is returned.
    field.Assign(Le16(5) + Le16(1) + "A" + Le16(5) + Le16(1) + "B" + "\x09\x00\x01");
    // Sub-fields with equal IDs are counted separately, even though a lookup by ID reaches just
    // the first.
    EXPECT_EQ(field.Count(), 2);
    ASSERT_TRUE(field.Get(5, data, size));
    EXPECT_EQ(data[0], 'A');
    EXPECT_FALSE(field.Has(9));
    const auto copy = field.GetStream(5);
    // An assertion that ends the test here, because the next lines dereference the pointer;
    // GetStream returns null for an ID that is absent, as checked with 6 below.
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->Size(), 1);
    EXPECT_EQ(copy->Position(), 0);
    EXPECT_EQ(field.GetStream(6), nullptr);

    rtl::TMemoryStream short_stream;
    short_stream.WriteBuffer("abc", 3);
    // Writing leaves the position at the end. Without the rewind the load would fail for having
    // nothing to read, not for having 3 bytes where 4 are asked for.
    short_stream.SetPosition(0);
    EXPECT_THROW(field.LoadFromStream(short_stream, 4), rtl::EReadError);
}

// The 5 in the size word is the version byte plus the four CRC bytes, so a 4-byte UTF-8 name gives
// 9. The CRC is taken over `raw`; passing a name other than the stored one produces a stale
// sub-field.
std::string InfoZipPath(const std::string& raw, const std::string& utf8, uint8_t version = 1) {
    return Le16(0x7075) + Le16(static_cast<uint32_t>(5 + utf8.size())) +
           std::string(1, static_cast<char>(version)) + Le32(zip::Crc32OfBytes(raw)) + utf8;
}

// The size word counts bytes, the length word UTF-16 units. A 5-unit name takes 10 bytes, giving a
// size of 8 + 10 = 18 (the 8 being "NUCX" and the length word) and a length of 5, or 6 when
// `length_adjust` is 1.
std::string XceedPath(const std::u16string& name, int length_adjust = 0) {
    std::string units;
    for (char16_t c : name) {
        units += Le16(c);
    }
    return Le16(0x554E) + Le16(static_cast<uint32_t>(8 + units.size())) + "NUCX" +
           Le32(static_cast<uint32_t>(static_cast<int>(name.size()) + length_adjust)) + units;
}

TEST(ZipItemName, Rules_Table) {
    struct TCase {
        std::string raw;
        uint16_t flags;
        // The high byte is the host system and the low byte the version: 0x0314 is host 3 (Unix)
        // with version 20, meaning 2.0. Host 0 is DOS and leads to rule 5.
        uint16_t made_by;
        std::string extra;
        zip::TAbCodePages pages;
        std::string expected;
        const char* why;
    };
    const std::string umlaut = "\xC3\xBC";  // u with diaeresis, UTF-8
    // The number that opens each `why` is the rule that decides or is passed over. The last two
    // rows show rule 6 at its edge: 0x80 is a letter in both 866 and 1251, so alone it is read as
    // ANSI, but AE is a letter in 866 and the registered sign in 1251, which tips the pair to OEM.
    const TCase cases[] = {
        {"\xC3\xBC.txt", 0x0800, 0x0314, "", {1252, 437}, umlaut + ".txt", "1: flag bit 11"},
        {"\xC3\xBC.txt", 0, 0x0014, "", {1252, 437}, umlaut + ".txt", "1: valid UTF-8, no flag"},
        {"\x81.txt",
         0,
         0x0314,
         InfoZipPath("\x81.txt", "u-" + umlaut),
         {1252, 437},
         "u-" + umlaut,
         "2: Info-ZIP Unicode path"},
        {"\x81.txt",
         0,
         0x0314,
         InfoZipPath("other", "u-" + umlaut),
         {1252, 850},
         umlaut + ".txt",
         "2: stale CRC ignored, then 6: OEM text in 850"},
        {"\x81.txt",
         0,
         0x0314,
         InfoZipPath("\x81.txt", "u-" + umlaut, 2),
         {1252, 437},
         umlaut + ".txt",
         "2: version 2 ignored"},
        {"\x81",
         0,
         0x0314,
         InfoZipPath("\x81", ""),
         {1252, 1252},
         "\xC2\x81",
         "2: 5 data bytes are too few; 4: ANSI == OEM"},
        {"????.txt",
         0,
         0x0014,
         XceedPath(u"\u03a9.txt"),
         {1252, 437},
         "\xCE\xA9.txt",
         "3: Xceed NUCX"},
        {"????.txt",
         0,
         0x0014,
         XceedPath(u"\u03a9.txt", 1),
         {1252, 437},
         "????.txt",
         "3: wrong length word ignored"},
        {"\xE4.txt", 0, 0x0314, "", {1252, 1252}, "\xC3\xA4.txt", "4: same code pages: ANSI"},
        {"\x84.txt", 0, 0x0014, "", {1252, 437}, "\xC3\xA4.txt", "5: DOS host: OEM"},
        {"\xE4.txt",
         0,
         0x0014,
         "",
         {1252, 437},
         "\xCE\xA3.txt",
         "5: DOS host: OEM straight to Unicode; sigma has no 1252 form and is kept"},
        {"\xEF\xA9\xC9\xB0",
         0,
         0x0014,
         "",
         {1252, 437},
         "\xE2\x88\xA9\xE2\x8C\x90\xE2\x95\x94\xE2\x96\x91",
         "5: DOS host: intersection, reversed not, box drawing, shade; no byte is \"?\""},
        {"\xE2\x88\xA9.txt",
         0,
         0x0314,
         "",
         {1252, 437},
         "\xE2\x88\xA9.txt",
         "1: a Unix-made name that is valid UTF-8 is UTF-8, never OEM bytes"},
        {"\x84.txt", 0, 0x0314, "", {1252, 437}, "\xC3\xA4.txt", "6: OEM text on a Unix host"},
        {"\xE4.txt", 0, 0x0B14, "", {1252, 437}, "\xC3\xA4.txt", "6: ANSI letter: ANSI"},
        {"\xD6\xD0\xCE\xC4",
         0,
         0x0314,
         "",
         {1252, 437},
         "\xC3\x96\xC3\x90\xC3\x8E\xC3\x84",
         "6: not OEM letters: ANSI"},
        {"\x80\xAE.txt", 0, 0x0314, "", {1251, 866}, "\xD0\x90\xD0\xBE.txt", "6: OEM text in 866"},
        {"\x80.txt", 0, 0x0314, "", {1251, 866}, "\xD0\x82.txt", "6: letter in 866 and 1251: ANSI"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.why);
        // The pages must be in place before the item is loaded and its name is read, since the
        // same raw bytes decode differently under each pair.
        zip::SetNameCodePages(c.pages);
        zip::TAbZipDirectoryFileHeader header;
        // The fixed part is 46 bytes, with zero for the fields that the name rules do not need.
        // The name and extra lengths must match the bytes appended at the end, name first, or the
        // reader would split them in the wrong place.
        const std::string bytes = Le32(0x02014B50) + Le16(c.made_by) + Le16(20) + Le16(c.flags) +
                                  Le16(0) + Le32(0) + Le32(0) + Le32(0) + Le32(0) +
                                  Le16(static_cast<uint32_t>(c.raw.size())) +
                                  Le16(static_cast<uint32_t>(c.extra.size())) + Le16(0) + Le16(0) +
                                  Le16(0) + Le32(0) + Le32(0) + c.raw + c.extra;
        rtl::TMemoryStream stream;
        stream.WriteBuffer(bytes.data(), bytes.size());
        stream.SetPosition(0);
        zip::TAbZipItem item;
        item.LoadFromStream(stream);
        EXPECT_EQ(item.FileName(), c.expected);
        // The stored bytes stay as they were, even when the decoded name came from a sub-field.
        EXPECT_EQ(item.RawFileName(), c.raw);
    }
    // The setting outlives the loop, so the zeros bring back the default pages; otherwise later
    // tests would inherit the pair of the last row.
    zip::SetNameCodePages({0, 0});
}

TEST(ZipItemName, CodePageOverride_RoundTrip) {
    // Both pages differ from the 1252 and 437 defaults, so a setter without effect would show. The
    // same letter sits at 9D in 852 and at A3 in 1250, hence one expected result from two
    // different bytes.
    zip::SetNameCodePages({1250, 852});
    EXPECT_EQ(zip::NameCodePages().ansi, 1250);
    EXPECT_EQ(zip::NameCodePages().oem, 852);
    EXPECT_EQ(zip::OemToUtf8("\x9D"), "\xC5\x81");  // L with stroke
    EXPECT_EQ(zip::AnsiToUtf8("\xA3"), "\xC5\x81");
    zip::SetNameCodePages({0, 0});
#ifndef _WIN32
    // Outside Windows there are no system code pages to ask, and zeros select this fixed pair.
    EXPECT_EQ(zip::NameCodePages().ansi, 1252);
    EXPECT_EQ(zip::NameCodePages().oem, 437);
#endif
}

#ifdef _WIN32
TEST(ZipItemName, SystemCodePages_OemStraightToUnicode) {
    zip::SetNameCodePages({0, 0});
    const zip::TAbCodePages pages = zip::NameCodePages();
    EXPECT_EQ(pages.ansi, GetACP());
    EXPECT_EQ(pages.oem, GetOEMCP());
    // The byte checks below hold for this pair alone, so another system setup skips them; the
    // comparison with the system's own pages has already run.
    if (pages.ansi != 1252 || pages.oem != 437) {
        GTEST_SKIP() << "system code pages are " << pages.ansi << "/" << pages.oem
                     << ", not the 1252/437 this check expects";
    }
    EXPECT_EQ(zip::OemToUtf8("\x84\x81\x9C"), "\xC3\xA4\xC3\xBC\xC2\xA3");
    // Greek and box drawing: no 1252 form, kept all the same.
    EXPECT_EQ(zip::OemToUtf8("\xE4\xC9"), "\xCE\xA3\xE2\x95\x94");
    // E4 gives a with diaeresis here but sigma through the OEM page above, so mixing up the two
    // conversions would be noticed.
    EXPECT_EQ(zip::AnsiToUtf8("\xE4\x80"), "\xC3\xA4\xE2\x82\xAC");
}
#endif

}  // namespace
