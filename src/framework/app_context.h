// What the framework is given about the application it runs: identity, the
// one window, build settings, package information, the default window icon,
// the page's access rules and the embedded page files. The program fills it
// (config/); the framework only reads it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "framework/access_rules.h"
#include "framework/app_handle.h"
#include "framework/assets.h"

namespace nuvra {

struct SemVer {
    unsigned major = 0, minor = 0, patch = 0;
    std::string text() const;
};
// "MAJOR.MINOR.PATCH" with no pre-release or build part.
std::optional<SemVer> parse_semver(const std::string& text);

struct WindowSpec {
    std::string label = "main";
    std::string url = "index.html";
    std::string title;
    unsigned width = 800, height = 600;
    bool resizable = true;
    bool maximizable = true;
    bool minimizable = true;
    bool closable = true;
    bool visible = true;
    bool focus = true;
    bool decorations = true;
};

struct BuildSettings {
    std::string dev_url;       // the development server's page (development builds)
    std::string frontend_dist; // page folder, relative to the configuration folder
};

struct PackageInfo {
    std::string name;
    SemVer version;
    std::string authors;
    std::string description;
    std::string short_name;
};

struct AppContext {
    std::string product_name;
    SemVer version;
    std::string identifier;
    std::vector<WindowSpec> windows;
    BuildSettings build;
    std::vector<std::string> bundle_icons;
    PackageInfo package;
    Icon default_window_icon;
    AccessRules access_rules;
    const AssetTable* assets = nullptr;
    std::optional<std::string> content_security_policy;  // none
};

}  // namespace nuvra
