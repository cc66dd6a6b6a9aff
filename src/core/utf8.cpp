/*
 * Encodes and validates UTF-8. utf8_sequence is the one validator: it measures a valid sequence,
 * or how many bytes a broken one spans. valid_utf8, utf8_lossy (through for_each_utf8_unit) and
 * wide_to_utf8 all build on it, and wide_to_utf8 encodes through append_utf8.
 */
#include "core/utf8.h"

#include <cstdint>

namespace nuvra {

// The form is chosen by the code point's size; U+00E9 gives 0xE9 >> 6 = 3, so 0xC3, then 0xE9 &
// 0x3F = 0x29, so 0xA9.
void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

std::size_t utf8_sequence(std::string_view s, std::size_t p, std::size_t& bad) {
    // Positions past the end read as 0x100, which fails every range check, so a sequence cut off
    // by the end of the text is caught by the same loop without separate length tests.
    auto byte = [&](std::size_t i) -> unsigned { return i < s.size() ? static_cast<unsigned char>(s[i]) : 0x100u; };
    unsigned b0 = byte(p);
    bad = 1;
    if (b0 < 0x80) return 1;
    // The sequence's length and the allowed range of its second byte.
    std::size_t len;
    unsigned lo = 0x80, hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        len = 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        len = 3;
        if (b0 == 0xE0) lo = 0xA0;  // overlong
        if (b0 == 0xED) hi = 0x9F;  // surrogates
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        len = 4;
        if (b0 == 0xF0) lo = 0x90;  // overlong
        if (b0 == 0xF4) hi = 0x8F;  // past U+10FFFF
    } else {
        // Continuation bytes 0x80–0xBF, the lead bytes 0xC0 and 0xC1, and bytes from 0xF5 up start
        // no sequence; bad stays 1, so one byte is skipped.
        return 0;
    }
    for (std::size_t k = 1; k < len; ++k) {
        unsigned b = byte(p + k);
        unsigned l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
        // The broken prefix is the k bytes already accepted: E2 82 followed by a space gives bad
        // 2, so the space is read again as its own unit.
        if (b < l || b > h) {
            bad = k;
            return 0;
        }
    }
    return len;
}

bool valid_utf8(std::string_view s) {
    std::size_t bad;
    for (std::size_t p = 0; p < s.size();) {
        std::size_t n = utf8_sequence(s, p, bad);
        if (n == 0) return false;
        p += n;
    }
    return true;
}

std::string utf8_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for_each_utf8_unit(bytes, [&](std::string_view unit) { out += unit; });
    return out;
}

std::optional<std::string> wide_to_utf8(std::wstring_view text, InvalidWide invalid) {
    std::string out;
    out.reserve(text.size());
    const std::size_t n = text.size();
    for (std::size_t i = 0; i < n; ++i) {
        auto c = static_cast<std::uint32_t>(text[i]);
        if constexpr (sizeof(wchar_t) == 2) {
            // Only a high surrogate directly followed by a low one forms a pair: D83D DE00 gives
            // 0x10000 + (0x3D << 10) + 0x200 = U+1F600. With a 32-bit wchar_t this branch is
            // compiled out, so every surrogate falls to the invalid case below.
            if (c >= 0xD800 && c <= 0xDBFF && i + 1 < n) {
                auto low = static_cast<std::uint32_t>(text[i + 1]);
                if (low >= 0xDC00 && low <= 0xDFFF) {
                    append_utf8(out, static_cast<char32_t>(0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00)));
                    ++i;
                    continue;
                }
            }
        }
        if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) {
            if (invalid == InvalidWide::reject) return std::nullopt;
            out += REPLACEMENT_CHARACTER;
            continue;
        }
        append_utf8(out, static_cast<char32_t>(c));
    }
    return out;
}

}  // namespace nuvra
