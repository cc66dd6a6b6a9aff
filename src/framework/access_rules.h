// Which framework and plugin commands the page may call. Application
// commands (names without the "plugin:" prefix) are not in these rules, but
// no call at all is let through from a page of another origin.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace nuvra {

struct CommandGrant {
    bool local_only = true;               // execution context: local pages
    std::vector<std::string> windows;     // window-label patterns
    std::vector<std::string> webviews;    // webview-label patterns
};

struct UrlScope {
    std::vector<std::string> allow;  // URL patterns, '*' matches any run
    std::vector<std::string> deny;
};

struct AccessRules {
    // "plugin:{group}|{command}" -> grant
    std::map<std::string, CommandGrant> allowed_commands;
    std::map<std::string, CommandGrant> denied_commands;
    // Global scopes by plugin name (the link opener's URL patterns).
    std::map<std::string, UrlScope> global_scopes;
};

inline constexpr std::string_view PLUGIN_COMMAND_PREFIX = "plugin:";
bool is_plugin_command(std::string_view name);

// Glob match: '*' any run of characters, '?' one character.
bool pattern_matches(std::string_view pattern, std::string_view text);
bool url_in_scope(const UrlScope& scope, std::string_view url);

// "scheme://host[:port]" of an absolute URL; empty when it has none.
std::string url_origin(std::string_view url);

std::string acl_refusal_text(std::string_view command);

// One call of the page: `command` as called, the calling window's label and
// whether the calling page is the program's own page. Fails with the
// refusal text.
Status authorize_command(const AccessRules& rules, std::string_view command, std::string_view window_label,
                         bool own_page);

}  // namespace nuvra
