/*
 * Returns the current user's roaming application-data folder from the shell, or nothing when the
 * shell cannot name it.
 */
#include "platform/user_dirs.h"

#include <shlobj.h>
#include <windows.h>

namespace nuvra {

std::optional<std::filesystem::path> user_config_dir() {
    PWSTR raw = nullptr;
    HRESULT hr = SHGetKnownFolderPath(FOLDERID_RoamingAppData, 0, nullptr, &raw);
    if (FAILED(hr) || !raw) {
        if (raw) CoTaskMemFree(raw);
        return std::nullopt;
    }
    std::filesystem::path p(raw);
    // The path holds its own text, so the shell's buffer is freed here.
    CoTaskMemFree(raw);
    return p;
}

}  // namespace nuvra
