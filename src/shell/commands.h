// Bodies of the page commands that work on the service slot, the settings,
// the countdown flag, the configuration paths, the window and the power
// action. Each runs inside the dispatcher on the event-loop thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/result.h"
#include "framework/app_handle.h"
#include "power/power_settings.h"
#include "ups_service/records.h"

namespace nuvra {

std::vector<UpsDevice> get_ups_devices();
Result<std::string> start_ups_monitor_with_config(AppHandlePtr app, std::string config_json);
std::string stop_ups_monitor();
bool is_ups_monitor_running();

PowerSettings get_power_settings();
Result<std::string> update_power_settings(std::uint8_t battery_threshold, std::string power_action,
                                          bool enable_notifications, bool auto_start_enabled);

Result<std::string> cancel_countdown();

Result<std::string> get_config_dir_cmd();
Result<std::string> get_config_file_path_cmd();

void show_window(AppHandlePtr app);
void hide_window(AppHandlePtr app);

Result<std::string> execute_power_action(std::string action);

}  // namespace nuvra
