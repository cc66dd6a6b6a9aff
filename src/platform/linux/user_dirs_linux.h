// The XDG base folders that only the Linux build reads.
#pragma once

#include <filesystem>
#include <vector>

namespace nuvra {

// The data folders, most important first: $XDG_DATA_HOME (else
// ~/.local/share), then each entry of $XDG_DATA_DIRS (else /usr/local/share
// and /usr/share). Relative values are ignored, as the XDG rules say.
std::vector<std::filesystem::path> user_data_dirs();

}  // namespace nuvra
