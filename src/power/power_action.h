// Putting the computer to sleep or shutting it down by starting the
// system's program for it, watched only briefly for a refusal.
#pragma once

#include <chrono>
#include <string_view>

#include "core/result.h"

namespace nuvra {

inline constexpr const char* UNKNOWN_POWER_ACTION_TEXT = "未知的电源动作";

// How long a started power program is watched. systemctl refuses (polkit,
// an inhibitor) within milliseconds, and returns as quickly once logind has
// taken the request; where it runs the sleep itself it returns only after
// the machine wakes. Three seconds is ample for a refusal on a loaded
// machine, and a program that hangs holds its caller (the countdown, or the
// event-loop thread for execute_power_action) no longer than that.
inline constexpr std::chrono::milliseconds POWER_PROGRAM_WAIT{3000};

// "none" succeeds doing nothing; "shutdown" and "sleep" start their program
// and succeed when it exits with status 0 or still runs after `wait` (the
// bound is for tests; callers keep the default). A program that cannot be
// started, or that ends otherwise within `wait`, fails with the action's
// failure text; any other action text fails with "未知的电源动作".
Status perform_power_action(std::string_view action, std::chrono::milliseconds wait = POWER_PROGRAM_WAIT);

}  // namespace nuvra
