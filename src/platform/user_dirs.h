// The per-user folder under which the program keeps its configuration:
// the roaming application-data folder on Windows, the XDG configuration
// folder on Linux.
#pragma once

#include <filesystem>
#include <optional>

namespace nuvra {

// Nothing when the system names no such folder. Creates nothing.
std::optional<std::filesystem::path> user_config_dir();

}  // namespace nuvra
