// Date-time values as days since 30 December 1899. Dates map to day numbers with the
// days-from-civil arithmetic of the proleptic Gregorian calendar; decoding first rounds the
// whole value to milliseconds, so a time a hair below midnight can never show as 24:00.
#include "rtl/datetime.h"

#include <cmath>
#include <cstdio>
#include <string>

#include "rtl/exceptions.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <time.h>
#endif

namespace rtl {

namespace {

constexpr int64_t kMSecsPerDayInt = 86400000;
// Day 0 of a TDateTime, 30 December 1899, as a day number of the days-from-civil numbering
// below (days since 1 January 1970): 25,569 days before it.
constexpr int64_t kDaysFrom1970To1899_12_30 = -25569;
// Day numbers of 0001-01-01 and of the day after 9999-12-31 (relative to 1899-12-30).
constexpr int64_t kFirstDay = -693593;
constexpr int64_t kEndDay = 2958466;

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's days_from_civil).
int64_t DaysFromCivil(int64_t year, int month, int day) {
    year -= month <= 2 ? 1 : 0;
    const int64_t era = (year >= 0 ? year : year - 399) / 400;
    const int64_t year_of_era = year - era * 400;  // [0, 399]
    const int64_t day_of_year =
        (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;  // [0, 365]
    const int64_t day_of_era =
        year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
    return era * 146097 + day_of_era - 719468;
}

// The inverse (civil_from_days).
void CivilFromDays(int64_t days, int& year, int& month, int& day) {
    days += 719468;
    const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const int64_t day_of_era = days - era * 146097;  // [0, 146096]
    const int64_t year_of_era =
        (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
    const int64_t day_of_year =
        day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);  // [0, 365]
    const int64_t month_index = (5 * day_of_year + 2) / 153;  // [0, 11], March first
    day = static_cast<int>(day_of_year - (153 * month_index + 2) / 5 + 1);
    month = static_cast<int>(month_index < 10 ? month_index + 3 : month_index - 9);
    year = static_cast<int>(year_of_era + era * 400 + (month <= 2 ? 1 : 0));
}

std::string FormatMessageText(const char* format, int a, int b, int c, int d = 0) {
    char text[128];
    std::snprintf(text, sizeof text, format, a, b, c, d);
    return text;
}

}  // namespace

bool IsLeapYear(int year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

int DaysInMonth(int year, int month) {
    static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12) {
        return 0;
    }
    return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

bool TryEncodeDate(int year, int month, int day, TDateTime& value) {
    if (year < 1 || year > 9999 || day < 1 || day > DaysInMonth(year, month)) {
        return false;
    }
    value = static_cast<double>(DaysFromCivil(year, month, day) - kDaysFrom1970To1899_12_30);
    return true;
}

bool TryEncodeTime(int hour, int minute, int second, int millisecond, TDateTime& value) {
    if (hour < 0 || hour >= 24 || minute < 0 || minute >= 60 || second < 0 || second >= 60 ||
        millisecond < 0 || millisecond >= 1000) {
        return false;
    }
    const int64_t ms = ((hour * 60LL + minute) * 60 + second) * 1000 + millisecond;
    value = static_cast<double>(ms) / kMSecsPerDay;
    return true;
}

TDateTime EncodeDate(int year, int month, int day) {
    TDateTime value = 0;
    if (!TryEncodeDate(year, month, day, value)) {
        throw EConvertError(FormatMessageText(kSDateEncodeError, year, month, day));
    }
    return value;
}

TDateTime EncodeTime(int hour, int minute, int second, int millisecond) {
    TDateTime value = 0;
    if (!TryEncodeTime(hour, minute, second, millisecond, value)) {
        throw EConvertError(
            FormatMessageText(kSTimeEncodeError, hour, minute, second, millisecond));
    }
    return value;
}

TDateTime ComposeDateTime(TDateTime date, TDateTime time) {
    return date < 0 ? date - time : date + time;
}

TDateTimeParts DecodeDateTime(TDateTime value) {
    TDateTimeParts parts;
    if (!(value > static_cast<double>(kFirstDay - 1) && value < static_cast<double>(kEndDay))) {
        return parts;  // NaN, infinities and values outside years 1 to 9999
    }
    // Round once, on the whole value: the day is the integer part (towards zero), the time of
    // day the magnitude of what is left.
    const auto total_ms = static_cast<int64_t>(std::llround(value * kMSecsPerDay));
    const int64_t day_number = total_ms / kMSecsPerDayInt;
    int64_t time_ms = total_ms % kMSecsPerDayInt;
    if (time_ms < 0) {
        time_ms = -time_ms;
    }
    if (day_number < kFirstDay || day_number >= kEndDay) {
        return parts;
    }
    CivilFromDays(day_number + kDaysFrom1970To1899_12_30, parts.year, parts.month, parts.day);
    parts.millisecond = static_cast<int>(time_ms % 1000);
    parts.second = static_cast<int>(time_ms / 1000 % 60);
    parts.minute = static_cast<int>(time_ms / 60000 % 60);
    parts.hour = static_cast<int>(time_ms / 3600000);
    return parts;
}

TDateTime Now() {
#ifdef _WIN32
    SYSTEMTIME now{};
    GetLocalTime(&now);
    return EncodeDate(now.wYear, now.wMonth, now.wDay) +
           EncodeTime(now.wHour, now.wMinute, now.wSecond, now.wMilliseconds);
#else
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    tm local{};
    const time_t seconds = now.tv_sec;
    if (localtime_r(&seconds, &local) == nullptr) {
        return 0;
    }
    // A leap second (tm_sec 60) is shown as the last millisecond of the minute before.
    const bool leap_second = local.tm_sec > 59;
    return EncodeDate(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday) +
           EncodeTime(local.tm_hour, local.tm_min, leap_second ? 59 : local.tm_sec,
                      leap_second ? 999 : static_cast<int>(now.tv_nsec / 1000000));
#endif
}

}  // namespace rtl
