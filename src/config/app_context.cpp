/*
 * Fills the framework's AppContext from compiled-in constants: identity and parsed version, one
 * fixed-size, non-resizable window labelled "main", build and bundle settings, package
 * information, a 32 by 32 default icon, the access rules and the embedded page files. A
 * compiled-in version or development address that fails its check raises a fatal error instead of
 * returning a partial context.
 */
#include "config/app_context.h"

#include "config/default_window_icon_data.h"
#include "core/fatal.h"

namespace nuvra {

namespace {

// Parsed once per build_context call; the same value goes into both c.version and the package
// information.
SemVer compiled_version() {
    auto v = parse_semver(APP_VERSION);
    if (!v) fatal(std::string("invalid compiled-in version ") + APP_VERSION);
    return *v;
}

}  // namespace

AppContext build_context() {
    AppContext c;
    c.product_name = PRODUCT_NAME;
    c.version = compiled_version();
    c.identifier = APP_IDENTIFIER;

    WindowSpec w;
    w.label = "main";
    w.url = "index.html";
    w.title = PRODUCT_NAME;
    w.width = 600;
    w.height = 400;
    w.resizable = false;
    w.maximizable = false;
    c.windows.push_back(std::move(w));

    std::string dev(DEV_SERVER_URL);
    if (dev.rfind("http://", 0) != 0 && dev.rfind("https://", 0) != 0) fatal("invalid development address " + dev);
    c.build = BuildSettings{dev, "../dist"};
    c.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                      "icons/icon.ico"};
    c.package = PackageInfo{PRODUCT_NAME, c.version, "Nuvra Team",
                            "Nuvra UPS监控工具 - 专业的UPS设备监控和电源管理应用", "nuvra"};
    // Width and height describe the pixels of DEFAULT_WINDOW_ICON_RGBA; changing one without the
    // other makes them disagree.
    c.default_window_icon.width = 32;
    c.default_window_icon.height = 32;
    c.default_window_icon.rgba.assign(std::begin(DEFAULT_WINDOW_ICON_RGBA), std::end(DEFAULT_WINDOW_ICON_RGBA));
    c.access_rules = build_access_rules();
    // Stores a pointer to the table that embedded_asset_table returns, so that table must outlive
    // the context.
    c.assets = &embedded_asset_table();
    return c;
}

}  // namespace nuvra
