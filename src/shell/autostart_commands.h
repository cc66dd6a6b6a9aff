// The three login-start commands over the platform's login-start facility.
#pragma once

#include <memory>
#include <string>

#include "core/result.h"
#include "framework/app_handle.h"
#include "platform/autostart.h"

namespace nuvra {

inline constexpr const char* AUTOSTART_APP_NAME = "NuvraBloc UPS Monitor";

// Installs the facility the commands use (start-up registers the platform's
// own; tests install others). Passing nullptr goes back to the default.
void register_autostart(std::shared_ptr<Autostart> facility);

// The registered facility; the platform's own for the product name and the
// running executable when none was registered.
std::shared_ptr<Autostart> get_autostart(const AppHandlePtr& app);

Result<std::string> enable_autostart(AppHandlePtr app);
Result<std::string> disable_autostart(AppHandlePtr app);
Result<bool> is_autostart_enabled(AppHandlePtr app);

}  // namespace nuvra
