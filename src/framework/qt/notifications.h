// Desktop notifications over the session bus (org.freedesktop.Notifications).
#pragma once

#include <string>

#include "core/result.h"
#include "framework/app_context.h"

namespace nuvra {

// Shows one notification under the product name, with the identifier as its
// desktop entry and the application's icon; a failure text when there is no
// bus, no daemon, or the daemon refuses.
Status send_desktop_notification(const AppContext& app, const std::string& title, const std::string& body);

// Whether the hicolor theme in one of the XDG data folders ($XDG_DATA_HOME,
// else ~/.local/share; then $XDG_DATA_DIRS, else /usr/local/share:/usr/share)
// holds an application icon of this name, PNG or SVG, in any size.
bool hicolor_icon_installed(const std::string& name);

}  // namespace nuvra
