/*
 * Checks parse_u8 against a table: an optional single plus sign, then ASCII decimal digits
 * (leading zeros allowed) with a value up to 255, parses; anything else gives no value.
 */
#include "core/number_text.h"

#include <gtest/gtest.h>

#include <string>

namespace nuvra {
namespace {

TEST(ParseU8, PlusThenDigitsUpTo255) {
    const struct {
        const char* text;
        std::optional<std::uint8_t> value;
    } cases[] = {
        {"0", 0},        {"7", 7},         {"85", 85},         {"255", 255},   {"+85", 85},
        {"007", 7},      {"0000000255", 255}, {"+0", 0},
        {"", std::nullopt},    {"+", std::nullopt},     {"256", std::nullopt},   {"1000", std::nullopt},
        {"-1", std::nullopt},  {"-0", std::nullopt},    {"++1", std::nullopt},   {" 85", std::nullopt},
        {"85 ", std::nullopt}, {"8 5", std::nullopt},   {"85%", std::nullopt},   {"85.0", std::nullopt},
        {"0x10", std::nullopt}, {"99999999999999999999", std::nullopt}, {"\xEF\xBC\x98", std::nullopt},
    };
    // The quoted input goes into the failure message, so empty or space-padded cases stay
    // readable.
    for (const auto& c : cases) EXPECT_EQ(parse_u8(c.text), c.value) << '"' << c.text << '"';
}

}  // namespace
}  // namespace nuvra
