/*
 * Turns the service's event payload records into compact JSON text and hands that text to
 * emit_event. The anonymous builder stores each member as its key plus a JSON value that is
 * already encoded, and sorts the members by key only when json() runs, so the output order does
 * not depend on the order of calls. Device and device-list payloads go through the records_json
 * serializers instead. The two PowerRestoredNotice factories fill the two forms of that notice.
 */
#include "ups_service/events.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "core/json_reader.h"
#include "ups_service/records_json.h"

namespace nuvra {

namespace {

// An object payload's members as key and JSON value text. They go out in
// ascending byte order of the keys, whatever order they were added in.
// Texts are written like the device JSON: invalid UTF-8 becomes U+FFFD, so
// a payload builds for any value.
class ObjectPayload {
public:
    // The value is escaped and quoted at once, so the stored text can be pasted into the object
    // unchanged.
    ObjectPayload& text(std::string_view key, std::string_view value) {
        std::string json;
        append_json_string(json, value);
        return add(key, std::move(json));
    }
    // Numbers are written as bare decimal digits, without quotes.
    ObjectPayload& number(std::string_view key, std::uint64_t value) { return add(key, std::to_string(value)); }
    ObjectPayload& flag(std::string_view key, bool value) { return add(key, value ? "true" : "false"); }

    std::string json() {
        // For a LowBatteryWarning this yields action, battery_charge, countdown, device_name,
        // threshold, whatever order the payload function added them in.
        std::sort(members_.begin(), members_.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        std::string out = "{";
        for (const auto& [key, value] : members_) {
            // Anything beyond the opening brace means a member is already written, so every member
            // except the first gets a leading comma; with no members the result is "{}".
            if (out.size() > 1) out += ',';
            append_json_string(out, key);
            out += ':';
            out += value;
        }
        return out + '}';
    }

private:
    ObjectPayload& add(std::string_view key, std::string value) {
        members_.emplace_back(key, std::move(value));
        return *this;
    }
    // The keys are stored as views, not copies, so each key must outlive the builder; every call
    // shown passes a string literal.
    std::vector<std::pair<std::string_view, std::string>> members_;
};

}  // namespace

// The reading form fills all three optional fields, so its JSON carries five members.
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

// Leaves the three optionals empty, so the countdown form's JSON holds only device_name and
// message.
PowerRestoredNotice PowerRestoredNotice::from_countdown(std::string device_name) {
    PowerRestoredNotice n;
    n.device_name = std::move(device_name);
    n.message = POWER_RESTORED_BY_COUNTDOWN_MESSAGE;
    return n;
}

std::string payload_json(const LowBatteryWarning& p) {
    return ObjectPayload()
        .text("device_name", p.device_name)
        .number("battery_charge", p.battery_charge)
        .number("threshold", p.threshold)
        .text("action", p.action)
        .number("countdown", p.countdown)
        .json();
}

std::string payload_json(const CountdownUpdate& p) {
    return ObjectPayload()
        .text("type", p.type)
        .text("device_name", p.device_name)
        .number("countdown", p.countdown)
        .text("action", p.action)
        .json();
}

std::string payload_json(const PowerRestoredNotice& p) {
    ObjectPayload j;
    j.text("device_name", p.device_name).text("message", p.message);
    // An absent field is left out of the object entirely rather than written as null.
    if (p.ac_present) j.flag("ac_present", *p.ac_present);
    if (p.battery_charge) j.number("battery_charge", *p.battery_charge);
    if (p.is_discharging) j.flag("is_discharging", *p.is_discharging);
    return j.json();
}

std::string payload_json(const ActionCompleted& p) {
    return ObjectPayload().text("type", p.type).text("device_name", p.device_name).text("action", p.action).json();
}

std::string payload_json(const ActionFailed& p) {
    return ObjectPayload()
        .text("type", p.type)
        .text("error", p.error)
        .text("device_name", p.device_name)
        .text("action", p.action)
        .json();
}

std::string payload_json(const UpsDevice& device) { return serialize_ups_device(device); }

std::string payload_json(const std::vector<UpsDevice>& devices) { return serialize_ups_device_list(devices); }

// The cast to void discards emit_event's result.
void emit_ignoring_failure(const AppHandlePtr& app, std::string_view name, std::string payload_json_text) {
    (void)emit_event(app, name, std::move(payload_json_text));
}

}  // namespace nuvra
