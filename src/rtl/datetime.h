// Date-time values: days since 30 December 1899 as a double, the time of day as the
// fraction, in local time. Encoding checks the calendar (Gregorian leap years) and raises
// EConvertError with the run time's messages; decoding splits a value back into its parts.
#pragma once

#include <cstdint>

namespace rtl {

using TDateTime = double;

constexpr double kHoursPerDay = 24;
constexpr double kSecsPerDay = 86400;
constexpr double kMSecsPerDay = 86400000;

struct TDateTimeParts {
    int year = 0;
    int month = 0;   // 1..12
    int day = 0;     // 1..31
    int hour = 0;    // 0..23
    int minute = 0;  // 0..59
    int second = 0;  // 0..59
    int millisecond = 0;
};

bool IsLeapYear(int year);
// Days in `month` of `year`; 0 for a month outside 1..12.
int DaysInMonth(int year, int month);

// Whole days since 30 December 1899 for a calendar date of years 1 to 9999.
// Raises EConvertError "Y-M-D is not a valid date specification" for anything else.
TDateTime EncodeDate(int year, int month, int day);
// The fraction of a day. Raises EConvertError "H:M:S.MS is not a valid time specification"
// unless hour < 24, minute < 60, second < 60 and millisecond < 1000 (all non-negative).
TDateTime EncodeTime(int hour, int minute, int second, int millisecond);
// The non-raising forms: false (and `value` untouched) where the above would raise.
bool TryEncodeDate(int year, int month, int day, TDateTime& value);
bool TryEncodeTime(int hour, int minute, int second, int millisecond, TDateTime& value);

// Joins a date (whole days) and a time of day (the fraction) into one value. Before
// 30 December 1899 the date is negative and the time is subtracted: -1.25 is 29 December
// 1899, 06:00.
TDateTime ComposeDateTime(TDateTime date, TDateTime time);

// Splits a value into calendar date and time of day (milliseconds rounded to nearest).
// Values before 30 December 1899 are negative: the integer part is the day and the absolute
// value of the fraction the time of day. A value outside years 1 to 9999 (or not a number)
// gives all parts 0.
TDateTimeParts DecodeDateTime(TDateTime value);

// The current local date and time.
TDateTime Now();

}  // namespace rtl
