// UTC time texts: the record form "%Y-%m-%d %H:%M:%S UTC" and the reading
// form "%H:%M:%S", parsing the record form back, whole-second differences.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/clock.h"

namespace nuvra {

inline constexpr const char* RECORD_TIME_PATTERN = "%Y-%m-%d %H:%M:%S UTC";
inline constexpr const char* READING_TIME_PATTERN = "%H:%M:%S";

// strftime-style formatting of `t` in UTC.
std::string format_time(SystemTime t, const char* pattern);
std::string utc_now_text(const char* pattern = RECORD_TIME_PATTERN);

// Reads "%Y-%m-%d %H:%M:%S UTC" back; nothing when the text has another form.
std::optional<SystemTime> parse_record_time(std::string_view text);

// Whole seconds from `from` to `to`, truncated toward zero.
std::int64_t whole_seconds_between(SystemTime from, SystemTime to);

}  // namespace nuvra
