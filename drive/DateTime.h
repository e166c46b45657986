#pragma once
// Date-times as the burners keep them: days since 1899-12-30 as a double, in local time.

#include <cstdint>
#include <ctime>

namespace vemor {

using TDateTime = double;

struct CalendarTime {
    int year = 1899, month = 12, day = 30;
    int hour = 0, minute = 0, second = 0, millisecond = 0;
};

// Whole days from 1899-12-30 to the given proleptic Gregorian date (negative before it).
std::int64_t DaysFromCivil(int year, int month, int day);

TDateTime EncodeDateTime(const CalendarTime& c);
// Rounded to the millisecond, as the date-time type resolves no finer.
CalendarTime DecodeDateTime(TDateTime value);

// Conversions between calendar time (seconds since the Unix epoch) and local date-times.
TDateTime DateTimeFromUnix(std::time_t t, int nanoseconds = 0);
std::time_t UnixFromDateTime(TDateTime value);

// The date-time through the DOS date and time format: seconds truncated to an even number,
// milliseconds dropped. Dates outside 1980..2107 cannot be held and give 0.
TDateTime DosTruncate(TDateTime value);

// Offset of local time from UTC in minutes at the given moment (daylight saving time included
// when it is in force then).
int LocalOffsetMinutes(std::time_t t);

// The clock the burners read. Tests may set a fixed moment; 0 returns to the real clock.
TDateTime NowDateTime();
TDateTime TodayDate();
void SetFixedNow(TDateTime value);

} // namespace vemor
