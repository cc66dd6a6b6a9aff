// The read thread: every read interval, one reading per online unit, the
// failure policy and the low-battery rule.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>

#include "core/guarded.h"
#include "framework/app_handle.h"
#include "ups_service/hid_access.h"
#include "ups_service/records.h"

namespace nuvra {

struct ReadThreadContext {
    AppHandlePtr app;
    UpsConfig config;
    SharedDeviceMap devices;
    SharedHandleCache handle_cache;
    Shared<bool> running;
    SharedHidContext hid_api;
};

// Body of the detached read thread that UpsService::start spawns.
void read_thread_main(ReadThreadContext ctx);

// Consecutive failed reads of one path that trigger the reopen probe.
inline constexpr std::uint32_t MAX_CONSECUTIVE_FAILURES = 3;
// Seconds a low-battery countdown gives the user.
inline constexpr std::uint32_t COUNTDOWN_SECONDS = 30;

// The read thread's own count of consecutive failed reads per path.
using FailureCounts = std::unordered_map<std::string, std::uint32_t>;

// Runs read cycles until it finds the running flag false.
void read_loop(const UpsConfig& config, const SharedDeviceMap& devices, const SharedHandleCache& handle_cache,
               const AppHandlePtr& app, const Shared<bool>& running, const SharedHidContext& hid_api);

// The failure policy for the `count`-th consecutive failed read of `path`:
// from MAX_CONSECUTIVE_FAILURES on, probe the path and either report the
// unit unplugged ("usb-device-removed") or drop its cached handle.
void handle_read_failure(std::uint32_t count, const std::string& path, const SharedHidContext& hid_api,
                         const SharedHandleCache& handle_cache, const AppHandlePtr& app,
                         FailureCounts& failure_counts);

// The low-battery rule for the record copy of one successful reading:
// starts a countdown or reports power restored.
void apply_low_battery_rule(const AppHandlePtr& app, const UpsDevice& device);

}  // namespace nuvra
