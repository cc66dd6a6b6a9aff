// The tray icon with its menu, its handlers, and the main window's close
// handling (closing hides; only the tray's quit ends the program).
#pragma once

#include <string>

#include "core/result.h"
#include "framework/app_builder.h"
#include "framework/app_handle.h"

namespace nuvra {

inline constexpr const char* TRAY_TOOLTIP = "NuvraBloc UPS Monitor";

// The three menu items in their order: show, hide, quit.
std::vector<MenuItemSpec> tray_menu_items();

// Builds the tray; an application without a default window icon is fatal.
Result<TrayHandlePtr> create_tray(const AppHandlePtr& app);

void on_tray_menu_event(const AppHandlePtr& app, const std::string& item_id);
void on_tray_icon_event(const AppHandlePtr& app, const TrayIconEvent& event);
void on_main_window_event(const WindowPtr& window, WindowEvent& event);

}  // namespace nuvra
