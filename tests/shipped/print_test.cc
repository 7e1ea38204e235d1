// The shipped programs' integer-only snprintf (src/shipped/print_format.h) against the C
// run-time's own _vsnprintf (msvcrt.dll, or Wine's) for the conversions it offers, with flags,
// widths, precisions and sizes; its truncation and return value; the conversions it refuses.
// std::snprintf itself is the shipped one here (this program links it as the programs do).
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "gtest/gtest.h"
#include "shipped/print_format.h"

namespace {

// Formats through shipped::PrintFormat and returns the text. The returned length must equal the
// length of the text up to its terminator, so a case whose result does not fit in the 255
// characters of the buffer fails here, and so does one that prints a NUL character.
std::string Shipped(const char* format, ...) {
    char text[256];
    std::va_list arguments;
    va_start(arguments, format);
    const int length = shipped::PrintFormat(text, sizeof text, format, arguments);
    va_end(arguments);
    EXPECT_GE(length, 0) << format;
    EXPECT_EQ(static_cast<std::size_t>(length), std::string(text).size()) << format;
    return text;
}

// The reference side of each comparison. _vsnprintf writes no terminator when the result fills the
// size it is given, so the buffer starts zeroed and its last byte is withheld. A result that does
// not fit returns a negative length and fails the check.
std::string RunTime(const char* format, ...) {
    char text[256] = {};
    std::va_list arguments;
    va_start(arguments, format);
    const int length = _vsnprintf(text, sizeof text - 1, format, arguments);
    va_end(arguments);
    EXPECT_GE(length, 0) << format;
    return text;
}

// Each case formats the same arguments both ways.
#define EXPECT_LIKE_RUN_TIME(...) \
    EXPECT_EQ(Shipped(__VA_ARGS__), RunTime(__VA_ARGS__)) << #__VA_ARGS__

TEST(ShippedPrint, IntegersAsTheRunTimePrintsThem) {
    // The smallest int is written as -2147483647 - 1 because 2147483648 does not fit an int, so
    // its negation would not have type int.
    const int ints[] = {0, 1, -1, 7, 42, -42, 255, 65535, 2147483647, -2147483647 - 1};
    const char* const int_formats[] = {"%d",   "%i",   "%5d",   "%-5d|",   "%05d",  "%+d", "% d",
                                       "%.3d", "%.0d", "%8.3d", "%-8.3d|", "%+05d", "%x",  "%X",
                                       "%08X", "%#x",  "%#X",   "%#010x",  "%o",    "%#o", "%u",
                                       "%.2d", "%04d", "%02X",  "%3c|"};
    for (const char* format : int_formats) {
        for (const int value : ints) {
            SCOPED_TRACE(testing::Message() << format << " " << value);
            // Only printable codes go to %3c. A 0 would end the text early and break the length
            // check in Shipped. Of the values above only 42 passes, printed as two spaces, an
            // asterisk and the bar.
            const bool is_character = std::string(format).find('c') != std::string::npos;
            if (is_character && (value < 32 || value > 126)) {
                continue;
            }
            EXPECT_LIKE_RUN_TIME(format, value);
        }
    }
    const long long longs[] = {0, -1, 4294967296LL, -9223372036854775807LL - 1,
                               9223372036854775807LL};
    for (const long long value : longs) {
        SCOPED_TRACE(value);
        // %I64 is the Microsoft run-time's own spelling of the 64-bit size. Five conversions in
        // one call also show that each consumes exactly one 64-bit argument: a wrong size would
        // shift the ones after it.
        EXPECT_LIKE_RUN_TIME("%lld %llx %llu %I64d %I64X", value, value, value, value, value);
        EXPECT_LIKE_RUN_TIME("%20lld|%-20lld|", value, value);
    }
    EXPECT_LIKE_RUN_TIME("%ld %lu %lx", -5L, 5UL, 0xABCDUL);
    // The h size keeps the low 16 bits: 70000 - 65536 = 4464, which is 1170 in hexadecimal.
    EXPECT_LIKE_RUN_TIME("%hd %hu %hx", 70000, 70000, 70000);
    EXPECT_LIKE_RUN_TIME("%zu %zd", static_cast<std::size_t>(123), static_cast<std::size_t>(456));
    // Each star takes an int argument ahead of the value: width 6, width 6 to the left, then
    // precision 4, which gives 0042.
    EXPECT_LIKE_RUN_TIME("%*d|%-*d|%.*d", 6, 42, 6, 42, 4, 42);
    // A negative width from a star means left-justified in its absolute value, so 42 is followed
    // by four spaces.
    EXPECT_LIKE_RUN_TIME("%*d|", -6, 42);
    EXPECT_LIKE_RUN_TIME("100%% %d%%", 5);
    EXPECT_LIKE_RUN_TIME("%p", reinterpret_cast<void*>(static_cast<uintptr_t>(0x1234ABCD)));
    // Compared with a fixed text instead of the run-time: 300 - 256 = 44, and the low byte of -1
    // is ff.
    EXPECT_EQ(Shipped("%hhd %hhu %hhx", 300, 300, -1), "44 44 ff");
}

TEST(ShippedPrint, StringsAndCharacters) {
    const char* const formats[] = {"%s", "%10s|", "%-10s|", "%.3s|", "%10.2s|", "%-10.2s|", "%c"};
    for (const char* format : formats) {
        SCOPED_TRACE(format);
        // Only the plain %c format ends in c; it needs an int argument where the others need a
        // string pointer.
        if (format[std::string(format).size() - 1] == 'c') {
            EXPECT_LIKE_RUN_TIME(format, 'Q');
        } else {
            EXPECT_LIKE_RUN_TIME(format, "Sample");
            EXPECT_LIKE_RUN_TIME(format, "");
        }
    }
    // The texts of the programs themselves.
    EXPECT_EQ(Shipped("{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", 0x0A1B2C3Du, 0x4E5Fu,
                      0x4061u, 0x82, 0x93, 0xA4, 0xB5, 0xC6, 0xD7, 0xE8, 0xF9),
              "{0A1B2C3D-4E5F-4061-8293-A4B5C6D7E8F9}");
    EXPECT_EQ(Shipped("%04d-%02d-%02d %02d:%02d:%02d", 2027, 1, 3, 4, 5, 6), "2027-01-03 04:05:06");
    EXPECT_EQ(Shipped("VMS%X.tmp", 0xBEEFu), "VMSBEEF.tmp");
    EXPECT_EQ(Shipped("Bzip2 shared library lacks %s", "BZ2_bzDecompress"),
              "Bzip2 shared library lacks BZ2_bzDecompress");
}

TEST(ShippedPrint, TruncatesAndReturnsTheWholeLength) {
    char text[8];
    std::memset(text, 'x', sizeof text);
    // The whole text, 12345-abc, has 9 characters. A size of 5 leaves room for 4 of them and the
    // terminator.
    EXPECT_EQ(std::snprintf(text, 5, "%d-%s", 12345, "abc"), 9);
    EXPECT_STREQ(text, "1234");
    EXPECT_EQ(text[5], 'x') << "nothing written past the size";
    // With size 0 nothing is stored, so a null buffer is allowed and the call only measures.
    EXPECT_EQ(std::snprintf(nullptr, 0, "%08X", 1u), 8);
    std::memset(text, 'x', sizeof text);
    EXPECT_EQ(std::snprintf(text, 1, "abc"), 3);
    EXPECT_EQ(text[0], '\0');
    // Seven characters and the terminator fill the 8 bytes exactly, the largest text that is not
    // cut.
    EXPECT_EQ(std::snprintf(text, sizeof text, "%s", "1234567"), 7);
    EXPECT_STREQ(text, "1234567");
}

// Every format passed here must start with "before " and then hold the refused conversion. The
// check expects that literal text to stay in the buffer, terminated, although the call returns -1,
// and nothing after the conversion to be written.
int Refused(const char* format, ...) {
    char text[32];
    std::memset(text, 'x', sizeof text);
    std::va_list arguments;
    va_start(arguments, format);
    const int length = shipped::PrintFormat(text, sizeof text, format, arguments);
    va_end(arguments);
    EXPECT_EQ(std::string(text), "before ") << format;
    return length;
}

TEST(ShippedPrint, RefusesWhatItDoesNotFormat) {
    EXPECT_EQ(Refused("before %f after", 1.5), -1);
    EXPECT_EQ(Refused("before %g", 1.5), -1);
    EXPECT_EQ(Refused("before %e", 1.5), -1);
    EXPECT_EQ(Refused("before %ls", L"wide"), -1);
    EXPECT_EQ(Refused("before %lc", L'w'), -1);
    int count = 0;
    EXPECT_EQ(Refused("before %n", &count), -1);
    EXPECT_EQ(Refused("before %"), -1) << "a format that ends in its conversion";
}

}  // namespace
