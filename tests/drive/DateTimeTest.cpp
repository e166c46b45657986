/*
 * Checks date and time helpers against fixed values. Dates are a count of days since 1899-12-30
 * with the time of day as the fraction. The helpers also cover truncation to what DOS timestamps
 * hold, conversion to and from Unix time in the local zone, a clock that tests can fix, and CD
 * frame addressing at 75 frames a second and 60 seconds a minute. ZoneGuard runs a test in a
 * chosen zone by setting TZ and calling tzset, and puts back the previous TZ, or its absence, when
 * destroyed.
 */
#include "drive/DateTime.h"

#include "drive/Msf.h"

#include <cstdlib>
#include <ctime>
#include <gtest/gtest.h>

using namespace vemor;

namespace {

// Runs a test body in a named time zone and restores the previous one.
class ZoneGuard {
public:
    explicit ZoneGuard(const char* zone) {
        if (const char* old = std::getenv("TZ"))
            old_ = old, hadOld_ = true;
        setenv("TZ", zone, 1);
        // tzset makes the C library read the new TZ; without it the local-time calls could still
        // use the old zone.
        tzset();
    }
    ~ZoneGuard() {
        if (hadOld_)
            setenv("TZ", old_.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    std::string old_;
    bool hadOld_ = false;
};

struct DateCase {
    CalendarTime calendar;
    double value;
};

TEST(DateTime, EncodesAndDecodesKnownDates) {
    // Whole days count from 1899-12-30, so 1900-01-01 is 2.0 and noon adds 0.5; for -1.25 the day
    // is -1 and the 0.25 reads as 06:00, not as 18:00 of the day before.
    const DateCase cases[] = {
        {{1899, 12, 30}, 0.0},
        {{1900, 1, 1}, 2.0},
        {{1970, 1, 1}, 25569.0},
        {{2000, 1, 1, 12, 0, 0, 0}, 36526.5},
        {{2000, 2, 29, 6, 0, 0, 0}, 36585.25},
        {{2026, 12, 12, 18, 0, 0, 0}, 46368.75},
        {{1899, 12, 29, 6, 0, 0, 0}, -1.25}, // before the epoch the time counts forward
    };
    for (const auto& c : cases) {
        EXPECT_DOUBLE_EQ(EncodeDateTime(c.calendar), c.value) << c.value;
        const CalendarTime back = DecodeDateTime(c.value);
        EXPECT_EQ(back.year, c.calendar.year) << c.value;
        EXPECT_EQ(back.month, c.calendar.month) << c.value;
        EXPECT_EQ(back.day, c.calendar.day) << c.value;
        EXPECT_EQ(back.hour, c.calendar.hour) << c.value;
        EXPECT_EQ(back.minute, c.calendar.minute) << c.value;
    }
}

TEST(DateTime, RoundTripsEveryMillisecondFieldAcrossYears) {
    for (int year : {1601, 1980, 1999, 2038, 2107, 9999}) {
        const CalendarTime c{year, 7, 31, 23, 59, 58, 999};
        const CalendarTime back = DecodeDateTime(EncodeDateTime(c));
        EXPECT_EQ(back.year, year);
        EXPECT_EQ(back.month, 7);
        EXPECT_EQ(back.day, 31);
        EXPECT_EQ(back.hour, 23);
        EXPECT_EQ(back.minute, 59);
        EXPECT_EQ(back.second, 58);
        EXPECT_EQ(back.millisecond, 999);
    }
}

TEST(DateTime, DosTruncationKeepsEvenSecondsAndDropsUnrepresentableYears) {
    const TDateTime odd = EncodeDateTime({2008, 5, 17, 13, 45, 27, 500});
    // DOS keeps seconds in steps of two, so 27.5 s becomes 26 s with no milliseconds, an even
    // second is kept as it is, and years outside 1980 to 2107 give 0.0.
    const CalendarTime t = DecodeDateTime(DosTruncate(odd));
    EXPECT_EQ(t.second, 26);
    EXPECT_EQ(t.millisecond, 0);
    EXPECT_EQ(t.minute, 45);
    EXPECT_DOUBLE_EQ(DosTruncate(EncodeDateTime({2008, 5, 17, 13, 45, 26, 0})),
                     EncodeDateTime({2008, 5, 17, 13, 45, 26, 0}));
    EXPECT_EQ(DosTruncate(EncodeDateTime({1979, 12, 31, 23, 59, 59, 0})), 0.0);
    EXPECT_EQ(DosTruncate(EncodeDateTime({2108, 1, 1})), 0.0);
}

TEST(DateTime, UnixConversionsUseLocalTimeAndTheOffsetInForceAtThatDate) {
    ZoneGuard zone("Europe/Berlin");
    const std::time_t winter = 1704110400; // 2024-01-01 12:00 UTC
    const std::time_t summer = 1719835200; // 2024-07-01 12:00 UTC
    // In Berlin the offset is 60 minutes in January and 120 in July, so 12:00 UTC decodes as 13:00
    // and 14:00 local.
    EXPECT_EQ(LocalOffsetMinutes(winter), 60);
    EXPECT_EQ(LocalOffsetMinutes(summer), 120);
    const CalendarTime w = DecodeDateTime(DateTimeFromUnix(winter));
    EXPECT_EQ(w.hour, 13);
    const CalendarTime s = DecodeDateTime(DateTimeFromUnix(summer));
    EXPECT_EQ(s.hour, 14);
    EXPECT_EQ(UnixFromDateTime(DateTimeFromUnix(winter)), winter);
    EXPECT_EQ(UnixFromDateTime(DateTimeFromUnix(summer)), summer);
}

TEST(DateTime, TheClockCanBeFixedForTests) {
    SetFixedNow(EncodeDateTime({2010, 3, 4, 5, 6, 7, 0}));
    EXPECT_DOUBLE_EQ(NowDateTime(), EncodeDateTime({2010, 3, 4, 5, 6, 7, 0}));
    EXPECT_DOUBLE_EQ(TodayDate(), EncodeDateTime({2010, 3, 4}));
    // Passing 0 goes back to the real clock, which is why the last check expects a date after
    // 2020.
    SetFixedNow(0);
    EXPECT_GT(NowDateTime(), EncodeDateTime({2020, 1, 1}));
}

TEST(Msf, ConvertsBetweenFramesAndMinuteSecondFrame) {
    struct Case {
        int m, s, f;
        int frames;
    } cases[] = {{0, 0, 0, 0}, {0, 2, 0, 150}, {1, 0, 0, 4500}, {74, 59, 74, 337499}, {79, 59, 74, 359999}};
    // Each minute is 60 * 75 = 4500 frames, so 74:59:74 = 74 * 4500 + 59 * 75 + 74 = 337499.
    for (const auto& c : cases) {
        EXPECT_EQ(MsfToFrames(c.m, c.s, c.f), c.frames);
        EXPECT_EQ(FramesToMsf(c.frames), (Msf{uint8_t(c.m), uint8_t(c.s), uint8_t(c.f)}));
    }
    // Frame 150 is 0:02:00, which the LBA conversions treat as block 0, so LBA -150 maps back to
    // frame 0.
    EXPECT_EQ(FramesToLba(150), 0);
    EXPECT_EQ(LbaToFrames(-150), 0);
}

} // namespace
