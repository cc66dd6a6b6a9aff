/*
 * Decides which calls a page may make. authorize_command checks, in this order, the page's origin,
 * the plugin prefix, the denied map, the allowed map and the grant's window-label globs.
 * pattern_matches, url_in_scope and url_origin provide the glob and URL checks used for scopes and
 * pages.
 */
#include "framework/access_rules.h"

#include <algorithm>
#include <cctype>

#include <fmt/format.h>

namespace nuvra {

// substr clamps its length, so a name shorter than the prefix simply compares unequal.
bool is_plugin_command(std::string_view name) { return name.substr(0, PLUGIN_COMMAND_PREFIX.size()) == PLUGIN_COMMAND_PREFIX; }

bool pattern_matches(std::string_view pattern, std::string_view text) {
    // Iterative glob with one backtrack point.
    std::size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
    // When a literal fails after a '*', the star is retried one text character further on. For
    // "a*c" against "abc", the star is recorded at text position 1, 'c' fails against 'b', then
    // matching resumes from mark 2 and succeeds.
    while (t < text.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
            ++p;
            ++t;
        } else if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            mark = t;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            t = ++mark;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

bool url_in_scope(const UrlScope& scope, std::string_view url) {
    auto hit = [&](const std::vector<std::string>& patterns) {
        return std::any_of(patterns.begin(), patterns.end(), [&](const std::string& p) { return pattern_matches(p, url); });
    };
    // A deny match wins over any allow match, and an empty allow list puts no URL in scope.
    return !hit(scope.deny) && hit(scope.allow);
}

std::string url_origin(std::string_view url) {
    auto colon = url.find("://");
    // The scheme must be non-empty, start with a letter and hold only letters, digits, '+', '-'
    // and '.'; "mailto:x" has no "://" and gives an empty origin.
    if (colon == std::string_view::npos || colon == 0) return {};
    auto scheme_char = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.'; };
    if (!std::isalpha(static_cast<unsigned char>(url[0])) ||
        !std::all_of(url.begin(), url.begin() + static_cast<long>(colon), scheme_char))
        return {};
    auto end = url.find_first_of("/?#", colon + 3);
    std::string origin(url.substr(0, end));
    // Only the scheme is lowercased; the host keeps its case.
    std::transform(origin.begin(), origin.begin() + static_cast<long>(colon), origin.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return origin;
}

std::string acl_refusal_text(std::string_view command) { return fmt::format("Command {} not allowed by ACL", command); }

Status authorize_command(const AccessRules& rules, std::string_view command, std::string_view window_label,
                         bool own_page) {
    // A page of another origin reaches nothing, application commands included.
    if (!own_page) return make_error(acl_refusal_text(command));
    if (!is_plugin_command(command)) return Status::success();
    std::string key(command);
    // Denial is looked up before the grant, so a command in both maps is refused, and a plugin
    // command in neither map is refused as well.
    if (rules.denied_commands.count(key)) return make_error(acl_refusal_text(command));
    auto it = rules.allowed_commands.find(key);
    if (it == rules.allowed_commands.end()) return make_error(acl_refusal_text(command));
    const auto& windows = it->second.windows;
    bool window_ok = std::any_of(windows.begin(), windows.end(),
                                 [&](const std::string& p) { return pattern_matches(p, window_label); });
    if (!window_ok) return make_error(acl_refusal_text(command));
    return Status::success();
}

}  // namespace nuvra
