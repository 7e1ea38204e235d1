// Tests of the date-time values: day numbers checked against std::chrono's civil calendar
// for every day of years 1 to 9999, the exact error texts, leap-year rules, decoding of
// negative values, and the property that decoding gives back every encoded date and time.
#include "rtl/datetime.h"

#include <chrono>
#include <cmath>
#include <ctime>
#include <string>

#include "gtest/gtest.h"
#include "rtl/exceptions.h"

namespace {

using rtl::DecodeDateTime;
using rtl::EncodeDate;
using rtl::EncodeTime;

// Checks a date-time held as one double, the whole part counting days and the fraction giving the
// time of day, against fixed values, a second calendar and a full round trip. Tables of cases run
// in loops under SCOPED_TRACE, so a failure names its row. The round trip encodes a date and a
// time apart, joins them with ComposeDateTime and takes the result apart again with
// DecodeDateTime. Show turns decoded parts into text, both for comparing and for failure messages.
struct DateCase {
    int year, month, day;
    double value;
};

TEST(DateTime, EncodeDate_KnownDayNumbers) {
    // Day numbers counted from 30 December 1899 (day 0), negative before it.
    const DateCase cases[] = {
        {1899, 12, 30, 0},   {1899, 12, 29, -1},  {1900, 1, 1, 2},    {1980, 1, 1, 29221},
        {2000, 1, 1, 36526}, {2025, 1, 1, 45658}, {1, 1, 1, -693593}, {9999, 12, 31, 2958465},
    };
    for (const DateCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.year) + "-" + std::to_string(c.month) + "-" +
                     std::to_string(c.day));
        // Whole day numbers are exact in a double, so they can be compared without a tolerance: 30
        // December 1899 is 0, the 31st is 1 and 1 January 1900 is 2.
        EXPECT_EQ(EncodeDate(c.year, c.month, c.day), c.value);
    }
}

TEST(DateTime, EncodeDate_AgreesWithChronoForEveryDay) {
    using namespace std::chrono;
    // 1899-12-30 is 25569 days before 1970-01-01.
    constexpr int64_t kEpochOffset = 25569;
    for (int y = 1; y <= 9999; ++y) {
        for (int m = 1; m <= 12; ++m) {
            const auto last = year_month_day_last(year(y), month_day_last(month(m))).day();
            // DaysInMonth is checked before it bounds the day loop; a month reported too short
            // would otherwise leave its last days untested without a failure.
            ASSERT_EQ(rtl::DaysInMonth(y, m), static_cast<int>(static_cast<unsigned>(last)));
            for (int d = 1; d <= rtl::DaysInMonth(y, m); ++d) {
                // The count is negative before 1970: 1 January of year 1 is -719162, and adding
                // 25569 gives the -693593 of the table above. Likewise 1 January 1980 is 3652 +
                // 25569 = 29221.
                const auto expected =
                    sys_days(year(y) / month(m) / day(d)).time_since_epoch().count() + kEpochOffset;
                ASSERT_EQ(EncodeDate(y, m, d), static_cast<double>(expected))
                    << y << "-" << m << "-" << d;
            }
        }
    }
}

TEST(DateTime, EncodeDate_InvalidDatesRaiseWithTheText) {
    struct Invalid {
        int year, month, day;
        const char* message;
    };
    // The numbers appear in the text as passed, without padding and with their own minus signs, so
    // -5, -1, -2 joined by "-" reads "-5--1--2".
    const Invalid cases[] = {
        {1980, 0, 0, "1980-0-0 is not a valid date specification"},
        {2023, 2, 29, "2023-2-29 is not a valid date specification"},  // not a leap year
        {1900, 2, 29, "1900-2-29 is not a valid date specification"},  // century rule
        {2024, 4, 31, "2024-4-31 is not a valid date specification"},
        {2024, 13, 1, "2024-13-1 is not a valid date specification"},
        {2024, 1, 0, "2024-1-0 is not a valid date specification"},
        {0, 1, 1, "0-1-1 is not a valid date specification"},
        {10000, 1, 1, "10000-1-1 is not a valid date specification"},
        {-5, -1, -2, "-5--1--2 is not a valid date specification"},
    };
    for (const Invalid& c : cases) {
        SCOPED_TRACE(c.message);
        try {
            EncodeDate(c.year, c.month, c.day);
            // This failure is not fatal, so the TryEncodeDate half of the same row and the later
            // rows still run.
            ADD_FAILURE() << "no exception";
        } catch (const rtl::EConvertError& error) {
            EXPECT_EQ(error.Message(), c.message);
        }
        // The value 42 is there to be kept: the form that returns false must not write to its
        // output.
        rtl::TDateTime untouched = 42;
        EXPECT_FALSE(rtl::TryEncodeDate(c.year, c.month, c.day, untouched));
        EXPECT_EQ(untouched, 42);
    }
}

TEST(DateTime, LeapYears_GregorianRules) {
    EXPECT_TRUE(rtl::IsLeapYear(2024));
    EXPECT_TRUE(rtl::IsLeapYear(2000));  // divisible by 400
    EXPECT_TRUE(rtl::IsLeapYear(1600));
    EXPECT_FALSE(rtl::IsLeapYear(1900));  // century
    EXPECT_FALSE(rtl::IsLeapYear(2100));
    EXPECT_FALSE(rtl::IsLeapYear(2023));
    // One day after 29 February must be 1 March in the encoder as well, not just in IsLeapYear;
    // 2100 goes there straight from the 28th.
    EXPECT_EQ(EncodeDate(2000, 2, 29) + 1, EncodeDate(2000, 3, 1));
    EXPECT_EQ(EncodeDate(2024, 2, 29) + 1, EncodeDate(2024, 3, 1));
    EXPECT_EQ(EncodeDate(2100, 2, 28) + 1, EncodeDate(2100, 3, 1));
    // A month outside 1 to 12 has 0 days and raises nothing, so a loop up to DaysInMonth simply
    // does not run.
    EXPECT_EQ(rtl::DaysInMonth(2024, 0), 0);
    EXPECT_EQ(rtl::DaysInMonth(2024, 13), 0);
}

TEST(DateTime, EncodeTime_LimitsAndTexts) {
    EXPECT_EQ(EncodeTime(0, 0, 0, 0), 0);
    EXPECT_EQ(EncodeTime(12, 0, 0, 0), 0.5);
    EXPECT_EQ(EncodeTime(6, 0, 0, 0), 0.25);
    // The last millisecond of the day stays below 1; a time that reached 1 would belong to the
    // next day.
    EXPECT_EQ(EncodeTime(23, 59, 59, 999), 86399999.0 / 86400000.0);
    struct Invalid {
        int hour, minute, second, millisecond;
        const char* message;
    };
    // The upper limits are tried with the first value beyond each, so second 60 is refused too:
    // there are no leap seconds.
    const Invalid cases[] = {
        {24, 0, 0, 0, "24:0:0.0 is not a valid time specification"},
        {0, 60, 0, 0, "0:60:0.0 is not a valid time specification"},
        {17, 35, 60, 0, "17:35:60.0 is not a valid time specification"},
        {0, 0, 0, 1000, "0:0:0.1000 is not a valid time specification"},
        {-1, 0, 0, 0, "-1:0:0.0 is not a valid time specification"},
        {0, 0, 0, -1, "0:0:0.-1 is not a valid time specification"},
    };
    for (const Invalid& c : cases) {
        SCOPED_TRACE(c.message);
        try {
            EncodeTime(c.hour, c.minute, c.second, c.millisecond);
            ADD_FAILURE() << "no exception";
        } catch (const rtl::EConvertError& error) {
            EXPECT_EQ(error.Message(), c.message);
        }
    }
}

std::string Show(const rtl::TDateTimeParts& p) {
    // snprintf cuts text that does not fit, so even absurd parts cannot overrun the buffer.
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%03d", p.year, p.month, p.day,
                  p.hour, p.minute, p.second, p.millisecond);
    return text;
}

TEST(DateTime, DecodeDateTime_KnownValues) {
    struct Case {
        double value;
        const char* text;
    };
    // The whole part is cut towards zero and the fraction counts forward in the day: -1.25 is day
    // -1 at 0.25, thus 06:00, and -0.5 is day 0 at noon, just as 0.5 would be. Rounding goes to
    // the nearest millisecond and may carry into the date: 1e-10 of a day is about 0.009 ms, so
    // the value just below 36526 becomes midnight of that day.
    const Case cases[] = {
        {0, "1899-12-30 00:00:00.000"},
        {-1.25, "1899-12-29 06:00:00.000"},  // negative: the time is the fraction's magnitude
        {-0.5, "1899-12-30 12:00:00.000"},
        {2.75, "1900-01-01 18:00:00.000"},
        {45658 + 17.5 / 24 + 35.0 / 1440, "2025-01-01 18:05:00.000"},
        {36526 - 1e-10, "2000-01-01 00:00:00.000"},           // a hair below midnight rounds up
        {36526 + 0.4 / 86400000, "2000-01-01 00:00:00.000"},  // 0.4 ms rounds down
        {-693593, "0001-01-01 00:00:00.000"},
        {2958465 + 86399999.0 / 86400000, "9999-12-31 23:59:59.999"},
        // Outside years 1 to 9999, or not a number: all parts 0.
        {2958466, "0000-00-00 00:00:00.000"},
        {-693594.5, "0000-00-00 00:00:00.000"},
        {NAN, "0000-00-00 00:00:00.000"},
        {INFINITY, "0000-00-00 00:00:00.000"},
        {-1e300, "0000-00-00 00:00:00.000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(Show(DecodeDateTime(c.value)), c.text);
    }
}

// Every day of years 1 to 9999 with a time of day that walks through all milliseconds of the
// day, plus the first and last millisecond of each day: decoding gives back the parts.
TEST(DateTime, DecodeDateTime_RoundTripsEveryEncodedDateAndTime) {
    // The product below soon exceeds 32 bits, hence the 64-bit counter. Step 1 gives 2654435761 %
    // 86400000 = 62435761 ms, which is 17:20:35.761.
    uint64_t step = 0;
    for (int y = 1; y <= 9999; ++y) {
        for (int m = 1; m <= 12; ++m) {
            for (int d = 1; d <= rtl::DaysInMonth(y, m); ++d) {
                const rtl::TDateTime date = EncodeDate(y, m, d);
                step += 1;
                const auto walking = static_cast<int>(step * 2654435761u % 86400000u);
                for (const int ms : {walking, 0, 86399999}) {
                    const int hour = ms / 3600000;
                    const int minute = ms / 60000 % 60;
                    const int second = ms / 1000 % 60;
                    const int millisecond = ms % 1000;
                    // A plain sum would be wrong before day 0: day -1 plus 0.25 is -0.75, which
                    // reads as day 0 at 18:00, while the joined value has to be -1.25.
                    const rtl::TDateTimeParts p = DecodeDateTime(
                        rtl::ComposeDateTime(date, EncodeTime(hour, minute, second, millisecond)));
                    // A plain comparison builds the message only on a mismatch, which matters over
                    // nearly eleven million values; FAIL then ends the test at the first one.
                    if (p.year != y || p.month != m || p.day != d || p.hour != hour ||
                        p.minute != minute || p.second != second || p.millisecond != millisecond) {
                        FAIL() << y << "-" << m << "-" << d << " " << hour << ":" << minute << ":"
                               << second << "." << millisecond << " decoded as " << Show(p);
                    }
                }
            }
        }
    }
}

TEST(DateTime, Now_IsTheLocalTime) {
    const std::time_t before = std::time(nullptr);
    const rtl::TDateTime now = rtl::Now();
    std::tm local{};
#ifdef _WIN32
    // The two functions take their arguments in opposite order.
    localtime_s(&local, &before);
#else
    localtime_r(&before, &local);
#endif
    // tm_year counts from 1900 and tm_mon from 0, so January 2025 arrives as 125 and 0. The
    // tolerance below is one minute as a fraction of a day, small enough to expose UTC returned in
    // place of local time wherever the two differ.
    const rtl::TDateTime expected =
        rtl::ComposeDateTime(EncodeDate(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday),
                             EncodeTime(local.tm_hour, local.tm_min, local.tm_sec, 0));
    // Generous: the two clocks are read one after the other, on a possibly busy machine.
    EXPECT_NEAR(now, expected, 60.0 / 86400) << Show(DecodeDateTime(now));
}

}  // namespace
