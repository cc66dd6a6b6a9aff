/*
 * Builds the found and expected parts of reader error texts from nlohmann::json values. Floats and
 * strings use the same helpers as the strict reader, so both paths describe a value the same way.
 */
#include "core/json_describe.h"

#include <fmt/format.h>

#include "core/json_reader.h"

namespace nuvra {

std::string float_found_text(double v) { return json_float_text(v); }

std::string describe_found(const nlohmann::json& value) {
    using T = nlohmann::json::value_t;
    switch (value.type()) {
        case T::null: return "null";
        case T::boolean: return fmt::format("boolean `{}`", value.get<bool>() ? "true" : "false");
        case T::number_integer: return fmt::format("integer `{}`", value.get<std::int64_t>());
        // Signed and unsigned integers both read "integer `N`"; for example, 256 gives integer
        // `256`.
        case T::number_unsigned: return fmt::format("integer `{}`", value.get<std::uint64_t>());
        case T::number_float: return fmt::format("floating point `{}`", float_found_text(value.get<double>()));
        case T::string: return json_string_found_text(value.get_ref<const std::string&>());
        case T::array: return "sequence";
        case T::object: return "map";
        // Any remaining value type, such as binary or discarded, is named "unknown".
        default: return "unknown";
    }
}

std::string invalid_type_text(std::string_view found, std::string_view expected) {
    return fmt::format("invalid type: {}, expected {}", found, expected);
}

std::string invalid_value_text(std::string_view found, std::string_view expected) {
    return fmt::format("invalid value: {}, expected {}", found, expected);
}

}  // namespace nuvra
