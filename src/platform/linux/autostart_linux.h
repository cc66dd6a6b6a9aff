// The XDG autostart entry behind the Linux login-start facility, exposed
// for the tests of its file form.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/autostart.h"

namespace nuvra {

// $XDG_CONFIG_HOME/autostart/<app name>.desktop (else ~/.config/...).
std::optional<std::filesystem::path> autostart_entry_path(const std::string& app_name);

// The Exec= value: every word quoted where the desktop-entry rules need it,
// then escaped as a desktop-entry string value.
std::string desktop_exec_value(const std::filesystem::path& program, const std::vector<std::string>& args);

// The whole entry the facility writes.
std::string desktop_entry_text(const AutostartSpec& spec);

// Whether an entry's text carries the user's own "disabled" switch.
bool desktop_entry_disabled(const std::string& text);

}  // namespace nuvra
