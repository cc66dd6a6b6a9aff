// Numbers read back from the texts of the variables map.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace nuvra {

// An unsigned 8-bit decimal: an optional "+", then one or more digits, at
// most 255; nothing for any other text.
std::optional<std::uint8_t> parse_u8(std::string_view text);

}  // namespace nuvra
