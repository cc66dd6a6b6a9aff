// The strict record reader: one record from JSON text, either as an object
// (members in any order, each known key at most once, unknown members skipped
// whatever their value) or as an array of exactly its fields in declaration
// order. The first fault fails the whole read with a text followed by
// " at line L column C" (L from 1, C the bytes read on that line).
//
// Also the JSON string writer shared by the record writers.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "core/result.h"

namespace nuvra {

enum class JsonFieldKind {
    u8,       // integer 0..255, expected text "u8"
    u64,      // integer 0..2^64-1, expected text "u64"
    string,   // JSON string, expected text "a string"
    boolean,  // true or false, expected text "a boolean"
};

struct JsonFieldSpec {
    std::string_view key;
    JsonFieldKind kind;
};

// One read field: u8 and u64 fields hold std::uint64_t.
using JsonFieldValue = std::variant<std::uint64_t, std::string, bool>;

// Reads the record named `name` (failures say "struct {name}") whose fields
// are `fields` in declaration order. On success the values are in the same
// order as `fields`.
Result<std::vector<JsonFieldValue>> read_json_struct(std::string_view text, std::string_view name,
                                                     std::span<const JsonFieldSpec> fields);

// Typed form: fields named by member pointers.
//   static const JsonField<PowerSettings> fields[] = {
//       {"battery_threshold", &PowerSettings::battery_threshold}, ...};
//   Result<PowerSettings> r = read_json_record<PowerSettings>(text, "PowerSettings", fields);
template <typename T>
struct JsonField {
    std::string_view key;
    std::variant<std::uint8_t T::*, std::uint64_t T::*, std::string T::*, bool T::*> member;
};

template <typename T>
Result<T> read_json_record(std::string_view text, std::string_view name, std::span<const JsonField<T>> fields) {
    static_assert(std::is_default_constructible_v<T>);
    std::vector<JsonFieldSpec> specs;
    specs.reserve(fields.size());
    for (const auto& f : fields) {
        JsonFieldKind kind = JsonFieldKind::boolean;
        switch (f.member.index()) {
            case 0: kind = JsonFieldKind::u8; break;
            case 1: kind = JsonFieldKind::u64; break;
            case 2: kind = JsonFieldKind::string; break;
            default: kind = JsonFieldKind::boolean; break;
        }
        specs.push_back({f.key, kind});
    }
    auto values = read_json_struct(text, name, specs);
    if (!values) return make_error(values.error());
    T record{};
    for (std::size_t i = 0; i < fields.size(); ++i) {
        JsonFieldValue& v = values.value()[i];
        std::visit(
            [&](auto member) {
                using M = std::remove_reference_t<decltype(record.*member)>;
                if constexpr (std::is_same_v<M, std::string>) record.*member = std::move(std::get<std::string>(v));
                else if constexpr (std::is_same_v<M, bool>) record.*member = std::get<bool>(v);
                else record.*member = static_cast<M>(std::get<std::uint64_t>(v));
            },
            fields[i].member);
    }
    return record;
}

// Appends `text` as a JSON string: quote, backslash and control characters
// escaped (\b \f \n \r \t, others \u00xx), everything else as UTF-8. A byte
// sequence that is not valid UTF-8 is written as U+FFFD, so the output is
// always valid JSON.
void append_json_string(std::string& out, std::string_view text);

// Texts of found values in failure messages: a double as its shortest
// round-trip text ("45.5", "1.0", "1e16"), a string in quotes with quote,
// backslash and control characters escaped (`string "45"` without the
// "string " prefix is not produced: the whole found text is returned).
std::string json_float_text(double v);
// A text between double quotes with quote, backslash and control characters
// escaped, invalid UTF-8 as U+FFFD: how failure texts and log lines show
// texts and paths.
std::string debug_quoted(std::string_view text);
std::string json_string_found_text(std::string_view s);
std::string json_string(std::string_view text);

}  // namespace nuvra
