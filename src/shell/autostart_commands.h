// The three login-start commands, over the login-start facility that
// start-up registers (the autostart plugin) and the application handle
// offers.
#pragma once

#include <string>

#include "core/result.h"
#include "framework/app_handle.h"

namespace nuvra {

Result<std::string> enable_autostart(AppHandlePtr app);
Result<std::string> disable_autostart(AppHandlePtr app);
Result<bool> is_autostart_enabled(AppHandlePtr app);

}  // namespace nuvra
