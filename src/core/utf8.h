// UTF-8 texts: encoding a code point, checking and repairing byte strings,
// and the wide strings of C libraries as UTF-8.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace nuvra {

inline constexpr std::string_view REPLACEMENT_CHARACTER = "\xEF\xBF\xBD";  // U+FFFD

// Appends the UTF-8 form of a code point (not a surrogate, at most U+10FFFF).
void append_utf8(std::string& out, char32_t cp);

// Length of the valid UTF-8 sequence that starts at s[p], or 0 when there is
// none; then `bad` is the length of the broken prefix that counts as one
// invalid unit, its maximal invalid subpart (at least 1). Overlong forms,
// surrogates and code points past U+10FFFF are not valid.
std::size_t utf8_sequence(std::string_view s, std::size_t p, std::size_t& bad);

bool valid_utf8(std::string_view s);

// Calls `unit` with each valid sequence of `bytes` in order, and with U+FFFD
// in place of each invalid unit.
template <typename F>
void for_each_utf8_unit(std::string_view bytes, F&& unit) {
    std::size_t bad;
    for (std::size_t p = 0; p < bytes.size();) {
        const std::size_t n = utf8_sequence(bytes, p, bad);
        if (n == 0) {
            unit(REPLACEMENT_CHARACTER);
            p += bad;
        } else {
            unit(bytes.substr(p, n));
            p += n;
        }
    }
}

// Bytes as UTF-8 text, each invalid unit replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// What a wide-string conversion does with a unit that is no code point: an
// unpaired surrogate, or with a 32-bit wchar_t any surrogate or a value past
// U+10FFFF.
enum class InvalidWide { reject, replace };

// A wchar_t text (UTF-16 where wchar_t has 16 bits, else UTF-32) as UTF-8;
// nothing when it holds an invalid unit and `invalid` is reject.
std::optional<std::string> wide_to_utf8(std::wstring_view text, InvalidWide invalid);

}  // namespace nuvra
