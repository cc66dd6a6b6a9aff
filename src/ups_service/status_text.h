// The one-line status text of a unit, derived from its variables map.
#pragma once

#include <string>

#include "ups_service/records.h"

namespace nuvra {

// One of "Online", "Online Standby", "Online Charging", "On Battery",
// "On Battery Low", "On Battery Critical", "Connected", "Fault". Missing or
// unreadable values take their defaults; never fails.
std::string derive_status_text(const VariablesMap& variables);

}  // namespace nuvra
