// Putting the computer to sleep or shutting it down by starting the
// system's program for it, without waiting for that program.
#pragma once

#include <string_view>

#include "core/result.h"

namespace nuvra {

inline constexpr const char* UNKNOWN_POWER_ACTION_TEXT = "未知的电源动作";

// "none" succeeds doing nothing; "shutdown" and "sleep" start their program
// (success means it was started); any other text fails with
// "未知的电源动作".
Status perform_power_action(std::string_view action);

}  // namespace nuvra
