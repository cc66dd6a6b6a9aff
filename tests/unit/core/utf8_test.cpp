// UTF-8 texts: code points encoded, byte strings checked and repaired, and
// wide strings (here with a 32-bit wchar_t; tests/windows covers 16 bits).
#include "core/utf8.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace nuvra {
namespace {

// The replacement character's encoded bytes, used to build the expected repaired texts.
const std::string FFFD(REPLACEMENT_CHARACTER);

TEST(AppendUtf8, EachLengthAtItsBounds) {
    const struct {
        char32_t cp;
        std::string bytes;
    } cases[] = {
        {0x00, std::string(1, '\0')},
        {0x41, "A"},
        {0x7F, "\x7F"},
        {0x80, "\xC2\x80"},
        {0xE9, "\xC3\xA9"},
        {0x7FF, "\xDF\xBF"},
        {0x800, "\xE0\xA0\x80"},
        {0x4E2D, "\xE4\xB8\xAD"},
        {0xFFFD, "\xEF\xBF\xBD"},
        {0xFFFF, "\xEF\xBF\xBF"},
        {0x10000, "\xF0\x90\x80\x80"},
        {0x1F50B, "\xF0\x9F\x94\x8B"},
        {0x10FFFF, "\xF4\x8F\xBF\xBF"},
    };
    // Each case starts from "x", which shows append_utf8 appends to the string rather than
    // overwriting it. The cases sit on each side of every length boundary: 0x7F/0x80, 0x7FF/0x800,
    // 0xFFFF/0x10000, and the top code point 0x10FFFF.
    for (const auto& c : cases) {
        std::string out = "x";
        append_utf8(out, c.cp);
        EXPECT_EQ(out, "x" + c.bytes) << std::hex << static_cast<unsigned>(c.cp);
        EXPECT_TRUE(valid_utf8(c.bytes)) << std::hex << static_cast<unsigned>(c.cp);
    }
}

// Valid input comes back unchanged; valid_utf8 says so exactly then.
TEST(Utf8Lossy, ReplacesEachMaximalInvalidSubpart) {
    struct Case {
        std::string bytes;
        std::string text;
    };
    // Under the maximal-subpart rule, a well-formed but cut-short prefix gives a single
    // replacement. Bytes that can never continue the sequence (overlong forms, surrogates, values
    // past U+10FFFF) give one replacement each, and a new lead byte ends the broken sequence
    // before it. A NUL byte counts as valid text.
    const Case cases[] = {
        {"", ""},
        {"abc", "abc"},
        {"/dev/hidraw3", "/dev/hidraw3"},
        {"/dev/\xC3\xA9t\xC3\xA9", "/dev/\xC3\xA9t\xC3\xA9"},                // é
        {"\xE4\xB8\xAD\xF0\x9F\x94\x8B", "\xE4\xB8\xAD\xF0\x9F\x94\x8B"},  // 中🔋
        {"\xF0\x9F\x94\x84", "\xF0\x9F\x94\x84"},
        {"a\xFF" "b", "a" + FFFD + "b"},
        {"\x80", FFFD},
        {"\xC3", FFFD},                                    // cut short at the end
        {"\xE2\x82", FFFD},                                // one replacement for a cut sequence
        {"\xE4\xB8", FFFD},
        {"\xE2\x82" "A", FFFD + "A"},
        {"\xF0\x9F\x94" "A", FFFD + "A"},
        {"\xC0\x80", FFFD + FFFD},                         // overlong lead never valid
        {"\xC0\xAF", FFFD + FFFD},
        {"\xE0\x80\x80", FFFD + FFFD + FFFD},              // overlong three-byte form
        {"\xF0\x80\x80\x80", FFFD + FFFD + FFFD + FFFD},   // overlong four-byte form
        {"\xED\xA0\x80", FFFD + FFFD + FFFD},              // a surrogate
        {"\xED\x9F\xBF", "\xED\x9F\xBF"},                  // the last code point before them
        {"\xF4\x90\x80\x80", FFFD + FFFD + FFFD + FFFD},   // past U+10FFFF
        {"\xF5\x80", FFFD + FFFD},
        {"\xE2\x82\xAC\xE2", "\xE2\x82\xAC" + FFFD},       // € then a cut lead
        {"\xC3\xC3\xA9", FFFD + "\xC3\xA9"},               // a new lead ends the broken one
        {"\xF0\x9F\x41", FFFD + "A"},
        {std::string("a\0b", 3), std::string("a\0b", 3)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(utf8_lossy(c.bytes), c.text) << c.bytes;
        EXPECT_EQ(valid_utf8(c.bytes), c.bytes == c.text) << c.bytes;
    }
}

TEST(Utf8Sequence, LengthOrBrokenPrefix) {
    const struct {
        std::string bytes;
        std::size_t p, length, bad;
    } cases[] = {
        {"A", 0, 1, 1},
        {"x\xC3\xA9", 1, 2, 1},
        {"\xE4\xB8\xAD", 0, 3, 1},
        {"\xF0\x9F\x94\x8B", 0, 4, 1},
        {"\xFF", 0, 0, 1},
        {"\xE4\xB8", 0, 0, 2},
        {"\xF0\x9F\x94", 0, 0, 3},
        {"\xF0\x9F\x41", 0, 0, 2},
        {"\xED\xA0\x80", 0, 0, 1},
    };
    // bad is preset to 99 to prove it is always written. On a valid sequence the function returns
    // its length and sets bad to 1. On a broken one it returns 0 and sets bad to the length of the
    // broken prefix, so a caller can skip over it with one replacement.
    for (const auto& c : cases) {
        std::size_t bad = 99;
        EXPECT_EQ(utf8_sequence(c.bytes, c.p, bad), c.length) << c.bytes;
        EXPECT_EQ(bad, c.bad) << c.bytes;
    }
}

TEST(ForEachUtf8Unit, ValidSequencesAndOneReplacementPerInvalidUnit) {
    std::vector<std::string> units;
    // Valid sequences are passed through whole. A cut three-byte prefix followed by 'b' yields a
    // single replacement unit, and 'b' then comes through as its own unit.
    for_each_utf8_unit("a\xC3\xA9\xFF\xE4\xB8\xAD\xE4\xB8" "b\xF0\x9F\x94\x8B",
                       [&](std::string_view u) { units.emplace_back(u); });
    EXPECT_EQ(units, (std::vector<std::string>{"a", "\xC3\xA9", FFFD, "\xE4\xB8\xAD", FFFD, "b", "\xF0\x9F\x94\x8B"}));
}

TEST(WideToUtf8, InvalidUnitsRejectedOrReplaced) {
    // The cases below assume a 32-bit wchar_t, where each unit is taken as a code point by itself.
    static_assert(sizeof(wchar_t) == 4, "the 16-bit forms are tested under wine");
    const struct {
        std::wstring text;
        std::optional<std::string> rejecting;
        std::string replacing;
    } cases[] = {
        {L"", "", ""},
        {L"Nuvra", "Nuvra", "Nuvra"},
        {L"\u4E2D\u6587 \U0001F50B", "中文 🔋", "中文 🔋"},
        {std::wstring(1, wchar_t(0x10FFFF)), "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
        {std::wstring(L"A") + wchar_t(0xD800), std::nullopt, "A" + FFFD},
        {std::wstring(L"A") + wchar_t(0xDFFF) + L"B", std::nullopt, "A" + FFFD + "B"},
        // with 32 bits a surrogate pair is two invalid units, not one code point
        {std::wstring(1, wchar_t(0xDBFF)) + wchar_t(0xDC00), std::nullopt, FFFD + FFFD},
        {std::wstring(1, wchar_t(0x110000)) + L"x", std::nullopt, FFFD + "x"},
        {std::wstring(1, wchar_t(-1)), std::nullopt, FFFD},
    };
    // With reject, any surrogate or any value above 0x10FFFF makes the whole result nullopt. With
    // replace, each such unit becomes one replacement and the rest is kept. The last case uses a
    // value with every bit set.
    for (const auto& c : cases) {
        EXPECT_EQ(wide_to_utf8(c.text, InvalidWide::reject), c.rejecting) << c.replacing;
        EXPECT_EQ(wide_to_utf8(c.text, InvalidWide::replace), c.replacing) << c.replacing;
    }
}

}  // namespace
}  // namespace nuvra
