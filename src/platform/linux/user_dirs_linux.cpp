/*
 * Finds the per-user configuration folder and the ordered list of data folders from the XDG
 * environment variables, falling back to folders under HOME and to fixed system folders. Every
 * value passes through absolute_env, so an unset, empty or relative variable counts as absent.
 */
#include "platform/user_dirs.h"
#include "platform/linux/user_dirs_linux.h"

#include <cstdlib>
#include <string_view>
#include <utility>

namespace nuvra {

namespace {

std::optional<std::filesystem::path> absolute_env(const char* name) {
    const char* v = std::getenv(name);
    if (!v || !*v) return std::nullopt;
    std::filesystem::path p(v);
    // The XDG rules ignore relative values.
    if (!p.is_absolute()) return std::nullopt;
    return p;
}

}  // namespace

std::optional<std::filesystem::path> user_config_dir() {
    if (auto xdg = absolute_env("XDG_CONFIG_HOME")) return xdg;
    if (auto home = absolute_env("HOME")) return *home / ".config";
    return std::nullopt;
}

std::vector<std::filesystem::path> user_data_dirs() {
    std::vector<std::filesystem::path> dirs;
    if (auto xdg = absolute_env("XDG_DATA_HOME"))
        dirs.push_back(*xdg);
    else if (auto home = absolute_env("HOME"))
        dirs.push_back(*home / ".local/share");
    const char* listed = std::getenv("XDG_DATA_DIRS");
    std::string_view rest = listed && *listed ? listed : "/usr/local/share:/usr/share";
    // Splits on colons; an empty or relative entry is dropped because it is not absolute, so
    // "/a::b" leaves only "/a".
    while (!rest.empty()) {
        std::size_t colon = rest.find(':');
        std::filesystem::path dir(rest.substr(0, colon));
        if (dir.is_absolute()) dirs.push_back(std::move(dir));
        rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    }
    return dirs;
}

}  // namespace nuvra
