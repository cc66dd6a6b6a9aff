#include "ups_service/events.h"

#include <nlohmann/json.hpp>

#include "ups_service/records_json.h"


namespace nuvra {

namespace {

// nlohmann::json keeps object keys sorted, which gives the byte order the
// page and the tests rely on.
std::string dump(const nlohmann::json& j) { return j.dump(); }

}  // namespace

PowerRestoredNotice PowerRestoredNotice::from_reading(std::string device_name, bool ac_present,
                                                      std::uint8_t battery_charge, bool is_discharging) {
    PowerRestoredNotice n;
    n.ac_present = ac_present;
    n.battery_charge = battery_charge;
    n.device_name = std::move(device_name);
    n.is_discharging = is_discharging;
    n.message = POWER_RESTORED_BY_READING_MESSAGE;
    return n;
}

PowerRestoredNotice PowerRestoredNotice::from_countdown(std::string device_name) {
    PowerRestoredNotice n;
    n.device_name = std::move(device_name);
    n.message = POWER_RESTORED_BY_COUNTDOWN_MESSAGE;
    return n;
}

std::string payload_json(const LowBatteryWarning& p) {
    nlohmann::json j;
    j["device_name"] = p.device_name;
    j["battery_charge"] = p.battery_charge;
    j["threshold"] = p.threshold;
    j["action"] = p.action;
    j["countdown"] = p.countdown;
    return dump(j);
}

std::string payload_json(const CountdownUpdate& p) {
    nlohmann::json j;
    j["type"] = p.type;
    j["device_name"] = p.device_name;
    j["countdown"] = p.countdown;
    j["action"] = p.action;
    return dump(j);
}

std::string payload_json(const PowerRestoredNotice& p) {
    nlohmann::json j;
    j["device_name"] = p.device_name;
    j["message"] = p.message;
    if (p.ac_present) j["ac_present"] = *p.ac_present;
    if (p.battery_charge) j["battery_charge"] = *p.battery_charge;
    if (p.is_discharging) j["is_discharging"] = *p.is_discharging;
    return dump(j);
}

std::string payload_json(const ActionCompleted& p) {
    nlohmann::json j;
    j["type"] = p.type;
    j["device_name"] = p.device_name;
    j["action"] = p.action;
    return dump(j);
}

std::string payload_json(const ActionFailed& p) {
    nlohmann::json j;
    j["type"] = p.type;
    j["error"] = p.error;
    j["device_name"] = p.device_name;
    j["action"] = p.action;
    return dump(j);
}

std::string payload_json(const UpsDevice& device) { return serialize_ups_device(device); }

std::string payload_json(const std::vector<UpsDevice>& devices) { return serialize_ups_device_list(devices); }

void emit_ignoring_failure(const AppHandlePtr& app, std::string_view name, std::string payload_json_text) {
    (void)emit_event(app, name, std::move(payload_json_text));
}

}  // namespace nuvra
