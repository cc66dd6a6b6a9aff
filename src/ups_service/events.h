// The service's twelve application events: their names, the payload records
// built for some of them, and the JSON text each payload goes out as.
// Object payloads list their members in ascending byte order of the keys.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/app_handle.h"
#include "ups_service/records.h"
#include "usb_monitor/usb_events.h"

namespace nuvra {

inline constexpr const char* EVENT_MONITOR_STARTED = "ups-monitor-started";
inline constexpr const char* EVENT_MONITOR_STOPPED = "ups-monitor-stopped";
inline constexpr const char* EVENT_DEVICES_UPDATED = "ups-devices-updated";
inline constexpr const char* EVENT_DEVICES_REMOVED = "ups-devices-removed";
inline constexpr const char* EVENT_DEVICE_DATA_UPDATED = "ups-device-data-updated";
inline constexpr const char* EVENT_LOW_BATTERY_WARNING = "ups-low-battery-warning";
inline constexpr const char* EVENT_COUNTDOWN_UPDATE = "ups-countdown-update";
inline constexpr const char* EVENT_POWER_RESTORED = "ups-power-restored";
inline constexpr const char* EVENT_ACTION_COMPLETED = "ups-action-completed";
inline constexpr const char* EVENT_ACTION_ERROR = "ups-action-error";

// Every event name, in catalogue order.
inline constexpr const char* ALL_EVENT_NAMES[] = {
    EVENT_MONITOR_STARTED,   EVENT_MONITOR_STOPPED,     EVENT_DEVICES_UPDATED, EVENT_DEVICES_REMOVED,
    EVENT_DEVICE_DATA_UPDATED, EVENT_LOW_BATTERY_WARNING, EVENT_COUNTDOWN_UPDATE, EVENT_POWER_RESTORED,
    EVENT_ACTION_COMPLETED,  EVENT_ACTION_ERROR,        EVENT_USB_DEVICE_ARRIVED, EVENT_USB_DEVICE_REMOVED,
};

inline constexpr const char* POWER_RESTORED_BY_READING_MESSAGE = "电源已恢复，倒计时取消";
inline constexpr const char* POWER_RESTORED_BY_COUNTDOWN_MESSAGE = "电源已恢复，倒计时已取消";

struct LowBatteryWarning {
    std::string action;  // the stored power_action text, never its label
    std::uint8_t battery_charge = 0;
    std::uint32_t countdown = 30;
    std::string device_name;
    std::uint8_t threshold = 0;
};

struct CountdownUpdate {
    std::string action;
    std::uint32_t countdown = 0;  // seconds left
    std::string device_name;
    std::string type = "countdown";
};

// Two forms: the read cycle's carries the flags and the charge; the
// countdown's only the name and its own message.
struct PowerRestoredNotice {
    std::optional<bool> ac_present;
    std::optional<std::uint8_t> battery_charge;
    std::string device_name;
    std::optional<bool> is_discharging;
    std::string message;

    static PowerRestoredNotice from_reading(std::string device_name, bool ac_present,
                                            std::uint8_t battery_charge, bool is_discharging);
    static PowerRestoredNotice from_countdown(std::string device_name);
};

struct ActionCompleted {
    std::string action;
    std::string device_name;
    std::string type = "completed";
};

struct ActionFailed {
    std::string action;
    std::string device_name;
    std::string error;
    std::string type = "error";
};

// Compact JSON text of each payload.
std::string payload_json(const LowBatteryWarning& p);
std::string payload_json(const CountdownUpdate& p);
std::string payload_json(const PowerRestoredNotice& p);
std::string payload_json(const ActionCompleted& p);
std::string payload_json(const ActionFailed& p);
// One device object, and a device array in the order given.
std::string payload_json(const UpsDevice& device);
std::string payload_json(const std::vector<UpsDevice>& devices);

// Emitters ignore the outcome of an emit: a failure is dropped silently.
void emit_ignoring_failure(const AppHandlePtr& app, std::string_view name, std::string payload_json_text);
inline void emit_null_event(const AppHandlePtr& app, std::string_view name) {
    emit_ignoring_failure(app, name, NULL_PAYLOAD);
}
template <typename Payload>
void emit_payload(const AppHandlePtr& app, std::string_view name, const Payload& payload) {
    emit_ignoring_failure(app, name, payload_json(payload));
}

}  // namespace nuvra
