// The low-battery countdown: 30 one-second steps with a cancel check and a
// power check each, then the chosen power action and its outcome events.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "framework/app_handle.h"
#include "ups_service/countdown_flag.h"

namespace nuvra {

// What a countdown is given when the low-battery rule starts it.
struct CountdownRequest {
    AppHandlePtr app;
    std::string path;         // the unit whose charge fell
    std::string device_name;  // its name, for texts and payloads
    std::string action;       // power_action when the episode began
    bool enable_notifications = true;
    EpisodeId episode = 0;    // the identity the rule set in COUNTDOWN_ACTIVE
};

// "none" "无动作", "shutdown" "关机", "sleep" "睡眠", any other text itself.
std::string action_label(std::string_view action);

// Thread entry of a countdown thread.
void countdown_thread_main(CountdownRequest request);

// Ends cancelled (its episode no longer holds the flag), on power return,
// after the action, or after the action failed.
void run_countdown(AppHandlePtr app, std::string path, std::string device_name, std::string action,
                   bool enable_notifications, EpisodeId episode);

// Test aid: how often, in this process, a countdown found the flag's lock
// busy and began to wait for it.
std::uint64_t countdown_flag_waits();

}  // namespace nuvra
