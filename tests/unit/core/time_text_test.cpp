/*
 * Tests the time-text helpers: format_time under the record and reading patterns, utc_now_text
 * through a clock installed with set_clock, the round trip and strict rejections of
 * parse_record_time, and whole_seconds_between. FixedClock holds a fixed instant only while it is
 * alive, so any test reading the clock must keep one in scope across its calls.
 */
#include "core/time_text.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace nuvra {
namespace {

using namespace std::chrono;

// Builds a UTC instant from civil fields by taking the day from sys_days and adding the time of
// day, so at(1970, 1, 1, 0, 0, 0) is the epoch itself.
SystemTime at(int y, unsigned mo, unsigned d, int h, int mi, int s) {
    return SystemTime(sys_days(year_month_day{year{y}, month{mo}, day{d}})) + hours(h) + minutes(mi) + seconds(s);
}

// Installs a clock that always returns t on construction and hands set_clock a nullptr on
// destruction, so the fixed time lasts only for the object's scope.
class FixedClock {
public:
    explicit FixedClock(SystemTime t) { set_clock([t] { return t; }); }
    ~FixedClock() { set_clock(nullptr); }
};

TEST(TimeText, FormatsRecordAndReadingForms) {
    const struct {
        SystemTime t;
        const char* record;
        const char* reading;
    } cases[] = {
        {at(2026, 12, 15, 6, 0, 0), "2026-12-15 06:00:00 UTC", "06:00:00"},
        {at(1970, 1, 1, 0, 0, 0), "1970-01-01 00:00:00 UTC", "00:00:00"},
        {at(2024, 2, 29, 23, 59, 59), "2024-02-29 23:59:59 UTC", "23:59:59"},
        // fractions of a second are dropped, not rounded
        {at(2026, 1, 2, 3, 4, 5) + milliseconds(999), "2026-01-02 03:04:05 UTC", "03:04:05"},
        // before the epoch the second still rounds down
        {at(1970, 1, 1, 0, 0, 0) - milliseconds(500), "1969-12-31 23:59:59 UTC", "23:59:59"},
    };
    // Both patterns are checked on each instant. The sub-second cases show formatting floors
    // toward the past: 500 ms before the epoch prints 23:59:59 of the previous day, unlike
    // whole_seconds_between below, which truncates toward zero.
    for (const auto& c : cases) {
        EXPECT_EQ(format_time(c.t, RECORD_TIME_PATTERN), c.record);
        EXPECT_EQ(format_time(c.t, READING_TIME_PATTERN), c.reading);
    }
}

TEST(TimeText, NowTextUsesTheInstalledClock) {
    FixedClock fixed(at(2030, 7, 8, 9, 10, 11));
    // Called with no argument, the text takes the record form: date, time and the UTC suffix.
    EXPECT_EQ(utc_now_text(), "2030-07-08 09:10:11 UTC");
    EXPECT_EQ(utc_now_text(READING_TIME_PATTERN), "09:10:11");
}

TEST(TimeText, ParsesTheRecordFormBack) {
    for (SystemTime t : {at(2026, 12, 15, 6, 0, 0), at(2024, 2, 29, 12, 30, 45), at(1999, 12, 31, 23, 59, 59),
                         at(1970, 1, 1, 0, 0, 0)}) {
        // Every input is a whole second, because formatting drops fractions and an instant with
        // milliseconds could not come back equal.
        auto parsed = parse_record_time(format_time(t, RECORD_TIME_PATTERN));
        ASSERT_TRUE(parsed.has_value());
        EXPECT_EQ(*parsed, t);
    }
}

TEST(TimeText, RejectsOtherForms) {
    // Only the exact record form passes. The suffix is case-sensitive, no surrounding space is
    // allowed, dates are checked against the calendar (February 30, and February 29 of the
    // non-leap year 2023), hour 24 and second 60 are refused, and a sign in place of a year digit
    // fails.
    const std::vector<std::string> bad = {
        "",
        "2026-12-15 06:00:00",
        "2026-12-15 06:00:00 utc",
        "2026-12-15 06:00:00 UTC ",
        " 2026-12-15 06:00:00 UTC",
        "2026-12-15T06:00:00 UTC",
        "2026/12/15 06:00:00 UTC",
        "2026-13-01 00:00:00 UTC",
        "2026-00-01 00:00:00 UTC",
        "2026-02-30 00:00:00 UTC",
        "2023-02-29 00:00:00 UTC",
        "2026-12-15 24:00:00 UTC",
        "2026-12-15 06:60:00 UTC",
        "2026-12-15 06:00:60 UTC",
        "2026-12-1a 06:00:00 UTC",
        "+026-12-15 06:00:00 UTC",
        "06:00:00",
    };
    for (const auto& text : bad) EXPECT_FALSE(parse_record_time(text).has_value()) << text;
}

TEST(TimeText, WholeSecondsTruncateTowardZero) {
    const SystemTime t0 = at(2026, 12, 15, 6, 0, 0);
    const struct {
        milliseconds delta;
        std::int64_t seconds;
    } cases[] = {
        {milliseconds(0), 0},   {milliseconds(999), 0},    {milliseconds(1000), 1},  {milliseconds(1500), 1},
        {milliseconds(-999), 0}, {milliseconds(-1500), -1}, {hours(25), 90000},
    };
    // Truncation is toward zero, not floor: -1500 ms gives -1, not -2, and -999 ms gives 0. A span
    // of 25 hours gives 25 × 3600 = 90000.
    for (const auto& c : cases) EXPECT_EQ(whole_seconds_between(t0, t0 + c.delta), c.seconds) << c.delta.count();
}

}  // namespace
}  // namespace nuvra
