/*
 * Checks three access rules: whole-string glob matching, reducing a URL to its origin, and
 * deciding whether a URL is in scope from allow and deny patterns.
 */
#include "framework/access_rules.h"

#include <gtest/gtest.h>

namespace nuvra {
namespace {

// The cases pin the glob rules. '*' matches any run of characters, including none. '?' matches
// exactly one character. The pattern must cover the whole text, and letters are compared
// case-sensitively, so "tel:*" misses "TEL:1".
TEST(PatternMatches, Globs) {
    struct Case {
        const char* pattern;
        const char* text;
        bool match;
    } cases[] = {
        {"main", "main", true},     {"main", "main2", false},      {"main", "mai", false},
        {"main", "", false},        {"*", "", true},               {"ma*", "main", true},
        {"*in", "main", true},      {"m?in", "main", true},        {"m?in", "min", false},
        {"https://*", "https://x.cn/a?b", true},                   {"https://*", "http://x.cn", false},
        {"mailto:*", "mailto:a@b.c", true},                        {"tel:*", "TEL:1", false},
        {"a*b*c", "axxbyyc", true}, {"a*b*c", "axxbyy", false},
    };
    for (const auto& c : cases) EXPECT_EQ(pattern_matches(c.pattern, c.text), c.match) << c.pattern << " " << c.text;
}

// The origin is the lowercased scheme plus host and any port, with path, query and fragment
// dropped. URLs with no "//" authority, such as about: and data:, give an empty origin.
TEST(UrlOrigin, SchemeHostPort) {
    EXPECT_EQ(url_origin("nuvra://localhost/index.html"), "nuvra://localhost");
    EXPECT_EQ(url_origin("NUVRA://localhost"), "nuvra://localhost");
    EXPECT_EQ(url_origin("http://localhost:1420/a/b?c#d"), "http://localhost:1420");
    EXPECT_EQ(url_origin("https://evil.example?x"), "https://evil.example");
    EXPECT_EQ(url_origin("about:blank"), "");
    EXPECT_EQ(url_origin("data:text/html,<a href=nuvra://localhost/>"), "");
}

// A URL is in scope only if an allow pattern matches it and no deny pattern does. Deny wins over
// allow, and a URL that no allow pattern matches is out.
TEST(UrlScope, DenyWins) {
    UrlScope s{{"https://*"}, {"https://bad.example/*"}};
    EXPECT_TRUE(url_in_scope(s, "https://good.example/x"));
    EXPECT_FALSE(url_in_scope(s, "https://bad.example/x"));
    EXPECT_FALSE(url_in_scope(s, "file:///etc/passwd"));
}

}  // namespace
}  // namespace nuvra
