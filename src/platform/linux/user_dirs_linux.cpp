#include "platform/user_dirs.h"

#include <cstdlib>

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

}  // namespace nuvra
