// The reader texts for a JSON value of the wrong kind or range, shared by the
// strict readers and the command bridge:
//   "invalid type: {found}, expected {expected}"
//   "invalid value: {found}, expected {expected}"
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace nuvra {

// {found}: integer `256`, floating point `45.5`, boolean `true`, string "45",
// null, sequence, map.
std::string describe_found(const nlohmann::json& value);
// The shortest text of a double that reads back the same, with ".0" added to
// whole numbers (45.5, 1.0, 1e100 stays 1e100).
std::string float_found_text(double v);

std::string invalid_type_text(std::string_view found, std::string_view expected);
std::string invalid_value_text(std::string_view found, std::string_view expected);

}  // namespace nuvra
