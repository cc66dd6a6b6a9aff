#include "ups_service/status_text.h"

#include "core/number_text.h"

namespace nuvra {
namespace {

bool flag_set(const VariablesMap& vars, const char* key) {
    auto it = vars.find(key);
    return it != vars.end() && it->second == "true";
}

unsigned number_or(const VariablesMap& vars, const char* key, unsigned fallback) {
    auto it = vars.find(key);
    if (it == vars.end()) return fallback;
    return parse_u8(it->second).value_or(fallback);
}

// Below this charge a unit on mains that neither charges nor discharges is on standby.
constexpr unsigned FULL_CHARGE = 95;
constexpr unsigned DEFAULT_LOW_CHARGE = 20;

}  // namespace

std::string derive_status_text(const VariablesMap& vars) {
    const bool ac = flag_set(vars, "ups.ac_present");
    const bool chg = flag_set(vars, "ups.charging");
    const bool dis = flag_set(vars, "ups.discharging");
    const bool good = flag_set(vars, "ups.good");
    // An unreadable charge counts as empty, an unreadable limit as the default.
    const unsigned charge = number_or(vars, "battery.charge", 0);
    const unsigned low = number_or(vars, "battery.charge.low", DEFAULT_LOW_CHARGE);

    if (ac && !chg && !dis) {
        if (!good) return "Fault";
        return charge < FULL_CHARGE ? "Online Standby" : "Online";
    }
    if (ac && chg && !dis) return good ? "Online Charging" : "Fault";
    if (!ac && !chg && dis) {
        if (!good) return "On Battery Critical";
        return charge > low ? "On Battery" : "On Battery Low";
    }
    return good ? "Connected" : "Fault";
}

}  // namespace nuvra
