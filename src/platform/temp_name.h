// The name a save gives its temporary file beside the file it replaces,
// "<file name>.tmp-<pid>-<counter>", and the reading of such a name back, so
// that a later start can tell a dead process's leftover from a live save.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace nuvra {

inline constexpr std::string_view TEMP_MARK = ".tmp-";

// ".tmp-<pid>-<counter>", in the path's own character type.
template <typename Ch>
std::basic_string<Ch> temp_name_suffix(std::uint32_t pid, unsigned counter) {
    std::string text = std::string(TEMP_MARK) + std::to_string(pid) + "-" + std::to_string(counter);
    return std::basic_string<Ch>(text.begin(), text.end());
}

// The pid in `name` when it is exactly `file_name` + temp_name_suffix, as
// written: decimal numbers without sign or leading zeros, a pid above 0.
template <typename Ch>
std::optional<std::uint32_t> temp_name_owner(std::basic_string_view<Ch> name, std::basic_string_view<Ch> file_name) {
    if (name.size() <= file_name.size() || name.substr(0, file_name.size()) != file_name) return std::nullopt;
    name.remove_prefix(file_name.size());
    for (char c : TEMP_MARK) {
        if (name.empty() || name.front() != static_cast<Ch>(c)) return std::nullopt;
        name.remove_prefix(1);
    }
    // One 32-bit number without leading zeros (a lone 0 only where `zero_ok`).
    auto number = [&name](bool zero_ok) -> std::optional<std::uint32_t> {
        std::size_t n = 0;
        std::uint64_t value = 0;
        while (n < name.size() && name[n] >= static_cast<Ch>('0') && name[n] <= static_cast<Ch>('9')) {
            value = value * 10 + static_cast<std::uint64_t>(name[n] - static_cast<Ch>('0'));
            if (value > 0xFFFFFFFFu) return std::nullopt;
            ++n;
        }
        if (n == 0 || (n > 1 && name[0] == static_cast<Ch>('0')) || (value == 0 && !zero_ok)) return std::nullopt;
        name.remove_prefix(n);
        return static_cast<std::uint32_t>(value);
    };
    auto pid = number(false);
    if (!pid || name.empty() || name.front() != static_cast<Ch>('-')) return std::nullopt;
    name.remove_prefix(1);
    if (!number(true) || !name.empty()) return std::nullopt;
    return pid;
}

}  // namespace nuvra
