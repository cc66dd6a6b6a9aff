// Decoding of a unit's data report (feature report 2) into the variables map,
// with the console lines that every decoding prints.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/result.h"
#include "ups_service/records.h"

namespace nuvra {

// The feature report that carries a unit's readings.
inline constexpr std::uint8_t DATA_REPORT_ID = 2;

// Bytes up to and including the last field of the layout (report ID first).
inline constexpr std::size_t MIN_REPORT_LENGTH = 23;

// Decodes the report as the read returned it, report ID byte first. Fails
// only for an empty or a short report; every field value decodes.
Result<VariablesMap> parse_ups_report(std::span<const std::uint8_t> report);

// The same, with the console lines handed to `write_line` instead of print_line.
using LineWriter = void (*)(std::string_view line);
Result<VariablesMap> parse_ups_report(std::span<const std::uint8_t> report, LineWriter write_line);

// "[02, 90, 33]": each byte as two upper-case hex digits, comma and blank between.
std::string bracketed_hex_list(std::span<const std::uint8_t> bytes);

// "02 90 33": each byte as two upper-case hex digits, one blank between.
std::string spaced_hex_text(std::span<const std::uint8_t> bytes);

// `value` in fixed notation with `decimals` digits, rounded from its exact
// binary value to the nearest, ties to even (as "%.*f" does).
std::string fixed_text(float value, int decimals);

// The shortest fixed-notation text that reads back as `value`: 13.2, -1.5, 12, 0.
std::string shortest_text(float value);

}  // namespace nuvra
