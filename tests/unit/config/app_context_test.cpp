/*
 * Checks the fixed application context from build_context (identity, the single main window, build
 * and bundle settings, package metadata, the access rules and the default window icon) and the
 * plain-version parser parse_semver.
 */
#include <gtest/gtest.h>

#include "config/app_context.h"

namespace nuvra {
namespace {

TEST(AppContext, IdentityWindowAndPackage) {
    AppContext c = build_context();
    EXPECT_EQ(c.product_name, "NuvraBloc UPS Monitor");
    EXPECT_EQ(c.product_name.size(), 21u);
    EXPECT_EQ(c.version.text(), "0.2.6");
    EXPECT_EQ(c.identifier, "com.nuvra.ups.monitor");
    ASSERT_EQ(c.windows.size(), 1u);
    const WindowSpec& w = c.windows[0];
    EXPECT_EQ(w.label, "main");
    EXPECT_EQ(w.url, "index.html");
    EXPECT_EQ(w.title, "NuvraBloc UPS Monitor");
    EXPECT_EQ(w.width, 600u);
    EXPECT_EQ(w.height, 400u);
    EXPECT_FALSE(w.resizable);
    EXPECT_FALSE(w.maximizable);
    EXPECT_TRUE(w.minimizable);
    EXPECT_TRUE(w.closable);
    EXPECT_TRUE(w.visible);
    EXPECT_TRUE(w.focus);
    EXPECT_EQ(c.build.dev_url, "http://localhost:1420/");
    EXPECT_EQ(c.build.frontend_dist, "../dist");
    EXPECT_EQ(c.bundle_icons, (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png",
                                                         "icons/128x128@2x.png", "icons/icon.icns", "icons/icon.ico"}));
    EXPECT_EQ(c.package.name, "NuvraBloc UPS Monitor");
    EXPECT_EQ(c.package.version.text(), "0.2.6");
    EXPECT_EQ(c.package.authors, "Nuvra Team");
    EXPECT_EQ(c.package.description, "Nuvra UPS监控工具 - 专业的UPS设备监控和电源管理应用");
    EXPECT_EQ(c.package.short_name, "nuvra");
    EXPECT_FALSE(c.content_security_policy);
    // The address is compared, not the contents, so the context must refer to the one shared
    // embedded table.
    EXPECT_EQ(c.assets, &embedded_asset_table());
    EXPECT_EQ(c.access_rules.allowed_commands.size(), 89u);
}

TEST(AppContext, DefaultWindowIconIs32x32Rgba) {
    AppContext c = build_context();
    const Icon& i = c.default_window_icon;
    EXPECT_EQ(i.width, 32u);
    EXPECT_EQ(i.height, 32u);
    // 32 × 32 pixels at 4 bytes each gives 4096 bytes, with alpha as the fourth byte of each
    // pixel.
    ASSERT_EQ(i.rgba.size(), 4096u);
    // Transparent corner, opaque centre: artwork on a transparent ground.
    EXPECT_EQ(i.rgba[3], 0);
    // Pixel (16,16) begins at byte (16·32 + 16)·4 = 2112, so index 2115 is its alpha byte.
    EXPECT_EQ(i.rgba[(16 * 32 + 16) * 4 + 3], 255);
}

TEST(SemVer, ParsesOnlyPlainVersions) {
    struct Case {
        const char* text;
        bool ok;
    } cases[] = {{"0.2.6", true}, {"10.20.30", true}, {"0.2", false},   {"0.2.6.1", false}, {"0.2.6-beta", false},
                 {"01.2.3", false}, {"a.b.c", false}, {"", false},      {"0..6", false},    {"0.2.6 ", false}};
    // Only exactly three dot-separated decimal parts pass, with no leading zero, suffix or
    // surrounding space: "01.2.3" fails on the leading zero and "0.2.6 " fails on the trailing
    // space.
    for (const auto& c : cases) EXPECT_EQ(parse_semver(c.text).has_value(), c.ok) << c.text;
    auto v = parse_semver("10.20.30");
    EXPECT_EQ(v->major, 10u);
    EXPECT_EQ(v->minor, 20u);
    EXPECT_EQ(v->patch, 30u);
}

}  // namespace
}  // namespace nuvra
