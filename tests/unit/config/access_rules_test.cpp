/*
 * Checks the command access rules from build_access_rules: the set of allowed plugin commands and
 * how it splits into groups, the opener's URL scope, and the answers authorize_command gives for a
 * table of command, window and origin combinations. Each test builds the rules afresh, so no state
 * passes from one test to the next.
 */
#include <gtest/gtest.h>

#include <map>

#include "config/app_context.h"

namespace nuvra {
namespace {

TEST(AccessRules, EightyNineCommandsInElevenGroups) {
    auto rules = build_access_rules();
    EXPECT_EQ(rules.allowed_commands.size(), 89u);
    EXPECT_TRUE(rules.denied_commands.empty());
    std::map<std::string, int> per_group;
    for (const auto& [id, grant] : rules.allowed_commands) {
        // Every id must start with "plugin:" and contain a '|'; the group is the text between the
        // 7-character prefix and the bar, so "plugin:window|title" counts toward "window".
        ASSERT_EQ(id.rfind("plugin:", 0), 0u) << id;
        auto bar = id.find('|');
        ASSERT_NE(bar, std::string::npos) << id;
        ++per_group[id.substr(7, bar - 7)];
        EXPECT_TRUE(grant.local_only) << id;
        EXPECT_EQ(grant.windows, std::vector<std::string>{"main"}) << id;
        EXPECT_TRUE(grant.webviews.empty()) << id;
    }
    // The eleven group counts add up to 89, the total checked above.
    EXPECT_EQ(per_group, (std::map<std::string, int>{{"app", 4},   {"dialog", 2},  {"event", 4},     {"image", 5},
                                                      {"menu", 22}, {"opener", 2},  {"path", 8},      {"resources", 1},
                                                      {"tray", 11}, {"webview", 4}, {"window", 26}}));
}

TEST(AccessRules, OpenerScopeHasTheFourSchemes) {
    auto rules = build_access_rules();
    ASSERT_EQ(rules.global_scopes.size(), 1u);
    const auto& s = rules.global_scopes.at("opener");
    EXPECT_EQ(s.allow, (std::vector<std::string>{"mailto:*", "tel:*", "http://*", "https://*"}));
    EXPECT_TRUE(s.deny.empty());
    // Matching goes by scheme: mailto and tel with any rest, http and https with any host; file,
    // javascript, ftp and the app's own scheme all fall outside the scope.
    for (const char* u : {"mailto:a@b.cn", "tel:+861234", "http://nuvra.example/x", "https://shop.example/?a=1"})
        EXPECT_TRUE(url_in_scope(s, u)) << u;
    for (const char* u : {"file:///etc/passwd", "javascript:alert(1)", "ftp://x", "nuvra://localhost/"})
        EXPECT_FALSE(url_in_scope(s, u)) << u;
}

TEST(AccessRules, CallsFromTheOwnPage) {
    auto rules = build_access_rules();
    struct Case {
        const char* command;
        const char* window;
        bool own_page;
        bool allowed;
    } cases[] = {
        {"plugin:event|listen", "main", true, true},
        {"plugin:event|unlisten", "main", true, true},
        {"plugin:dialog|message", "main", true, true},
        {"plugin:dialog|ask", "main", true, true},
        {"plugin:opener|open_url", "main", true, true},
        {"plugin:window|title", "main", true, true},
        {"plugin:window|is_visible", "main", true, true},
        {"plugin:app|framework_version", "main", true, true},
        {"plugin:window|set_title", "main", true, false},
        {"plugin:window|close", "main", true, false},
        {"plugin:window|show", "main", true, false},
        {"plugin:dialog|confirm", "main", true, false},
        {"plugin:dialog|open", "main", true, false},
        {"plugin:notification|notify", "main", true, false},
        {"plugin:autostart|enable", "main", true, false},
        {"plugin:app|set_theme", "main", true, false},
        {"plugin:Window|title", "main", true, false},
        {"plugin:window|title ", "main", true, false},
        {"plugin:window|title", "other", true, false},   // only window "main"
        {"plugin:window|title", "main", false, false},   // another origin
        {"get_ups_devices", "main", true, true},         // application commands pass the rules
        {"no_such_command", "other", true, true},
        {"get_ups_devices", "main", false, false},       // but never from another origin
    };
    // Each case checks the window and the origin as well as the name; "other" as the window or a
    // foreign origin denies a listed plugin command, and commands outside the plugin namespace
    // pass only from the own page, whatever the window.
    for (const auto& c : cases) {
        // Names must match exactly: "Window" in another letter case or "title " with a trailing
        // space are refused like unknown commands.
        auto s = authorize_command(rules, c.command, c.window, c.own_page);
        EXPECT_EQ(s.ok(), c.allowed) << c.command << " " << c.window << " " << c.own_page;
        if (!c.allowed) {
            // Every refusal carries the same message, built from the command name as it was given.
            EXPECT_EQ(s.error(), std::string("Command ") + c.command + " not allowed by ACL");
        }
    }
}

}  // namespace
}  // namespace nuvra
