/*
 * Formats and strictly parses three-part version numbers.
 */
#include "framework/app_context.h"

#include <charconv>

namespace nuvra {

std::string SemVer::text() const {
    return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
}

std::optional<SemVer> parse_semver(const std::string& text) {
    unsigned parts[3];
    const char* p = text.data();
    const char* end = text.data() + text.size();
    for (int i = 0; i < 3; ++i) {
        if (p == end || *p < '0' || *p > '9') return std::nullopt;
        // A zero may stand alone but not lead, so "1.02.3" fails while "1.0.3" parses.
        if (*p == '0' && p + 1 != end && p[1] >= '0' && p[1] <= '9') return std::nullopt;  // no leading zeros
        auto [next, ec] = std::from_chars(p, end, parts[i]);
        // A part beyond the range of unsigned makes from_chars report out of range, which fails
        // the parse.
        if (ec != std::errc()) return std::nullopt;
        p = next;
        if (i < 2) {
            if (p == end || *p != '.') return std::nullopt;
            ++p;
        }
    }
    // Trailing text such as "-rc" leaves p short of end.
    if (p != end) return std::nullopt;
    return SemVer{parts[0], parts[1], parts[2]};
}

}  // namespace nuvra
