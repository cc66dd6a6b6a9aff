// Keeping the device map in step with the attached units: the start-up scan,
// and the native listeners of the two USB change events.
#pragma once

#include <string>
#include <string_view>

#include "framework/app_handle.h"
#include "ups_service/hid_access.h"
#include "ups_service/records.h"

namespace nuvra {

// Thread body: one scan; every unit found goes into the map.
void initial_scan(AppHandlePtr app, SharedHidContext hid_api, SharedDeviceMap devices);

// "usb-device-arrived": rescans and adds the units whose paths are new.
void on_usb_device_arrived(const AppHandlePtr& app, const SharedHidContext& hid_api, const SharedDeviceMap& devices,
                           const SharedHandleCache& handle_cache, const Event& event);

// "usb-device-removed": probes every known path and drops those that no
// longer open.
void on_usb_device_removed(const AppHandlePtr& app, const SharedDeviceMap& devices, const SharedHidContext& hid_api,
                           const SharedHandleCache& handle_cache, const Event& event);

// Time since a "%Y-%m-%d %H:%M:%S UTC" text: "45秒", "2分5秒",
// "1小时2分5秒"; "未知" when the text does not parse.
std::string format_connected_duration(std::string_view connected_at);

}  // namespace nuvra
