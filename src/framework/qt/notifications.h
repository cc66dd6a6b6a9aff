// Desktop notifications over the session bus (org.freedesktop.Notifications).
#pragma once

#include <string>

#include "core/result.h"

namespace nuvra {

// Shows one notification under `app_name`; a failure text when there is no
// bus, no daemon, or the daemon refuses.
Status send_desktop_notification(const std::string& app_name, const std::string& title, const std::string& body);

}  // namespace nuvra
