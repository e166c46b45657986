/*
 * Converts between calendar dates, Unix time and the header's double day count. The date maths is
 * done in integers on a 400-year cycle, so no month or leap-year tables are needed. Encode and
 * Decode are inverses down to the millisecond. The Unix conversions go through the local time
 * zone, and the clock functions read either the real time or a moment set by SetFixedNow.
 */
#include "DateTime.h"

#include <atomic>
#include <cmath>

namespace vemor {

namespace {
// Shared across threads; 0 means no fixed moment is set, so the real clock is read.
std::atomic<double> fixedNow{0};
}

// Worked through: 1970-01-01 gives 0 days since 1970, plus 25569; 1899-12-30 gives -25569 + 25569
// = 0.
std::int64_t DaysFromCivil(int year, int month, int day) {
    // Howard Hinnant's days_from_civil, shifted from 1970-01-01 to 1899-12-30.
    const std::int64_t y = static_cast<std::int64_t>(year) - (month <= 2 ? 1 : 0);
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const std::int64_t yoe = y - era * 400;
    const std::int64_t mp = (month + 9) % 12;
    const std::int64_t doy = (153 * mp + 2) / 5 + day - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    const std::int64_t unixDays = era * 146097 + doe - 719468;
    return unixDays + 25569;
}

TDateTime EncodeDateTime(const CalendarTime& c) {
    const double days = static_cast<double>(DaysFromCivil(c.year, c.month, c.day));
    // Milliseconds into the day over the 86400000 in a day: 12:00 gives 0.5.
    const double fraction =
        (c.hour * 3600000.0 + c.minute * 60000.0 + c.second * 1000.0 + c.millisecond) / 86400000.0;
    // Before the epoch the fraction counts forward from the whole day, as the date-time type does.
    return days >= 0 ? days + fraction : days - fraction;
}

CalendarTime DecodeDateTime(TDateTime value) {
    double whole = std::trunc(value);
    double fraction = std::fabs(value - whole);
    std::int64_t ms = std::llround(fraction * 86400000.0);
    // Rounding can reach a whole day, as 23:59:59.9996 does. The carry moves to the next day, away
    // from zero for negative values, so hour never reaches 24.
    if (ms >= 86400000) {
        ms -= 86400000;
        whole += value >= 0 ? 1 : -1;
    }
    // civil_from_days, from days since 1899-12-30.
    std::int64_t z = static_cast<std::int64_t>(whole) - 25569 + 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const std::int64_t doe = z - era * 146097;
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    CalendarTime c;
    c.day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    c.month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    c.year = static_cast<int>(yoe + era * 400 + (c.month <= 2 ? 1 : 0));
    c.hour = static_cast<int>(ms / 3600000);
    c.minute = static_cast<int>(ms / 60000 % 60);
    c.second = static_cast<int>(ms / 1000 % 60);
    c.millisecond = static_cast<int>(ms % 1000);
    return c;
}

TDateTime DateTimeFromUnix(std::time_t t, int nanoseconds) {
    std::tm tm{};
    if (!localtime_r(&t, &tm))
        return 0;
    CalendarTime c{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,           tm.tm_hour,
                   tm.tm_min,         tm.tm_sec,     nanoseconds / 1000000};
    return EncodeDateTime(c);
}

std::time_t UnixFromDateTime(TDateTime value) {
    const CalendarTime c = DecodeDateTime(value);
    std::tm tm{};
    tm.tm_year = c.year - 1900;
    tm.tm_mon = c.month - 1;
    tm.tm_mday = c.day;
    tm.tm_hour = c.hour;
    tm.tm_min = c.minute;
    tm.tm_sec = c.second;
    // -1 lets mktime decide whether daylight saving time is in force at that local time; the
    // milliseconds are dropped.
    tm.tm_isdst = -1;
    return std::mktime(&tm);
}

TDateTime DosTruncate(TDateTime value) {
    CalendarTime c = DecodeDateTime(value);
    if (c.year < 1980 || c.year > 2107)
        return 0;
    // 13:45:37.250 becomes 13:45:36.000, the two-second step the DOS format keeps.
    c.second -= c.second % 2;
    c.millisecond = 0;
    return EncodeDateTime(c);
}

int LocalOffsetMinutes(std::time_t t) {
    std::tm tm{};
    if (!localtime_r(&t, &tm))
        return 0;
    // tm_gmtoff is in seconds east of UTC, so 3600 gives 60.
    return static_cast<int>(tm.tm_gmtoff / 60);
}

TDateTime NowDateTime() {
    const double fixed = fixedNow.load();
    if (fixed != 0)
        return fixed;
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    // DateTimeFromUnix truncates the nanoseconds to whole milliseconds.
    return DateTimeFromUnix(ts.tv_sec, static_cast<int>(ts.tv_nsec));
}

TDateTime TodayDate() {
    return std::trunc(NowDateTime());
}

void SetFixedNow(TDateTime value) {
    fixedNow.store(value);
}

} // namespace vemor
