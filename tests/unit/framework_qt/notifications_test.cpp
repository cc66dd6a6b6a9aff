// Whether the program's icon is installed in the hicolor theme of the XDG
// data folders, which decides whether a notification names the theme icon or
// carries the pixels. Icons are files in temporary folders; the environment
// is set for each case.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "framework/qt/notifications.h"
#include "test_support.h"

namespace nuvra {
namespace {

using test::ScopedEnv;
using test::TempDir;
namespace fs = std::filesystem;

// No machine has an icon of this name installed, so the default folders
// (/usr/local/share, /usr/share) find nothing.
const std::string NAME = "org.nuvra.test.NotificationIcon";

struct Case {
    const char* name;
    std::vector<std::string> files;  // under the temporary folder
    // {T} is the temporary folder, {R} the same as a path relative to the
    // working folder; nullopt leaves the variable unset.
    std::optional<std::string> data_home, data_dirs, home;
    bool expected;
};

std::string filled(std::string text, const fs::path& temp) {
    const std::string relative = fs::relative(temp, fs::current_path()).string();
    for (auto [mark, value] : {std::pair<std::string, std::string>{"{T}", temp.string()}, {"{R}", relative}}) {
        for (std::size_t at; (at = text.find(mark)) != std::string::npos;) text.replace(at, mark.size(), value);
    }
    return text;
}

std::optional<std::string> filled(const std::optional<std::string>& text, const fs::path& temp) {
    if (!text) return std::nullopt;
    return filled(*text, temp);
}

TEST(HicolorIcon, IsLookedForInTheXdgDataFolders) {
    const Case cases[] = {
        {"in XDG_DATA_HOME", {"data/icons/hicolor/32x32/apps/" + NAME + ".png"}, "{T}/data", "{T}/none", "{T}", true},
        {"in a later entry of XDG_DATA_DIRS, past an empty one",
         {"b/icons/hicolor/256x256/apps/" + NAME + ".png"}, "{T}/none", "{T}/a::{T}/b", "{T}", true},
        {"an SVG in scalable", {"b/icons/hicolor/scalable/apps/" + NAME + ".svg"}, "{T}/none", "{T}/b", "{T}", true},
        {"without XDG_DATA_HOME: ~/.local/share",
         {"home/.local/share/icons/hicolor/128x128/apps/" + NAME + ".png"}, std::nullopt, "{T}/none", "{T}/home", true},
        {"an empty XDG_DATA_HOME counts as none",
         {"home/.local/share/icons/hicolor/128x128/apps/" + NAME + ".png"}, "", "{T}/none", "{T}/home", true},
        {"a relative XDG_DATA_HOME is ignored, though it leads to the icon",
         {"data/icons/hicolor/32x32/apps/" + NAME + ".png"}, "{R}/data", "{T}/none", "{T}/home", false},
        {"a relative entry of XDG_DATA_DIRS is ignored, though it leads to the icon",
         {"b/icons/hicolor/32x32/apps/" + NAME + ".png"}, "{T}/none", "{R}/b", "{T}", false},
        {"another theme", {"b/icons/Adwaita/32x32/apps/" + NAME + ".png"}, "{T}/none", "{T}/b", "{T}", false},
        {"not an application icon", {"b/icons/hicolor/32x32/status/" + NAME + ".png"}, "{T}/none", "{T}/b", "{T}", false},
        {"another name or format",
         {"b/icons/hicolor/32x32/apps/" + NAME + "2.png", "b/icons/hicolor/32x32/apps/" + NAME + ".xpm"}, "{T}/none",
         "{T}/b", "{T}", false},
        {"nothing installed", {}, "{T}/none", "{T}/none", "{T}", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir temp;
        for (const std::string& file : c.files) {
            fs::create_directories((temp.path() / file).parent_path());
            test::write_file(temp.path() / file, "icon");
        }
        ScopedEnv data_home("XDG_DATA_HOME", filled(c.data_home, temp.path()));
        ScopedEnv data_dirs("XDG_DATA_DIRS", filled(c.data_dirs, temp.path()));
        ScopedEnv home("HOME", filled(c.home, temp.path()));
        EXPECT_EQ(hicolor_icon_installed(NAME), c.expected);
    }
}

TEST(HicolorIcon, InstalledWhileTheProgramRunsIsFoundAtTheNextLook) {
    TempDir temp;
    ScopedEnv data_home("XDG_DATA_HOME", (temp.path() / "none").string());
    ScopedEnv data_dirs("XDG_DATA_DIRS", temp.path().string());
    EXPECT_FALSE(hicolor_icon_installed(NAME));
    fs::create_directories(temp.path() / "icons/hicolor/32x32/apps");
    test::write_file(temp.path() / "icons/hicolor/32x32/apps" / (NAME + ".png"), "icon");
    EXPECT_TRUE(hicolor_icon_installed(NAME));
}

}  // namespace
}  // namespace nuvra
