/*
 * Converts between SystemTime values and UTC texts: format_time formats a time with strftime after
 * flooring it to whole seconds, and parse_record_time reads back only the fixed 23-character
 * record form.
 */
#include "core/time_text.h"

#include <ctime>

namespace nuvra {

std::string format_time(SystemTime t, const char* pattern) {
    // Flooring drops the sub-second part before to_time_t, so a time 0.9 s before a second
    // boundary formats as the earlier second.
    std::time_t secs = std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(t));
    std::tm tm{};
    gmtime_r(&secs, &tm);
    char buf[128];
    // strftime returns 0 when the text and its terminator do not fit 128 bytes, so an oversized
    // result becomes an empty string.
    std::size_t n = std::strftime(buf, sizeof buf, pattern, &tm);
    return std::string(buf, n);
}

std::string utc_now_text(const char* pattern) { return format_time(utc_now(), pattern); }

namespace {
bool read_digits(std::string_view s, std::size_t pos, std::size_t n, int& out) {
    if (pos + n > s.size()) return false;
    int v = 0;
    for (std::size_t i = pos; i < pos + n; ++i) {
        if (s[i] < '0' || s[i] > '9') return false;
        v = v * 10 + (s[i] - '0');
    }
    out = v;
    return true;
}
}  // namespace

std::optional<SystemTime> parse_record_time(std::string_view s) {
    // YYYY-MM-DD HH:MM:SS UTC
    if (s.size() != 23) return std::nullopt;
    int y, mo, d, h, mi, se;
    if (!read_digits(s, 0, 4, y) || s[4] != '-' || !read_digits(s, 5, 2, mo) || s[7] != '-' ||
        !read_digits(s, 8, 2, d) || s[10] != ' ' || !read_digits(s, 11, 2, h) || s[13] != ':' ||
        !read_digits(s, 14, 2, mi) || s[16] != ':' || !read_digits(s, 17, 2, se) || s.substr(19) != " UTC")
        return std::nullopt;
    using namespace std::chrono;
    year_month_day ymd{year{y}, month{static_cast<unsigned>(mo)}, day{static_cast<unsigned>(d)}};
    // ymd.ok rejects month 13 or day 31 of month 4, and seconds of 60 are refused.
    if (!ymd.ok() || h > 23 || mi > 59 || se > 59) return std::nullopt;
    return SystemTime(sys_days(ymd)) + hours(h) + minutes(mi) + seconds(se);
}

std::int64_t whole_seconds_between(SystemTime from, SystemTime to) {
    // duration_cast truncates toward zero: 1.9 s gives 1 and -1.9 s gives -1.
    return std::chrono::duration_cast<std::chrono::seconds>(to - from).count();
}

}  // namespace nuvra
