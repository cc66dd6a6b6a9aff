/*
 * Runs the read thread: each cycle checks the running flag, snapshots the online paths under the
 * device-map lock, reads each path without holding that lock, writes the reading back into the
 * record, and then applies the low-battery rule and emits the data event on a copy. Failed reads
 * are counted per path in the thread's own map, and the third consecutive failure triggers a
 * reopen probe that either reports the unit removed or drops its cached handle. The low-battery
 * rule coordinates with the countdown thread through the countdown-flag functions: it opens an
 * episode to start a countdown, or clears the flag to report that power has returned.
 */
#include "ups_service/read_loop.h"

#include <chrono>
#include <limits>

#include <fmt/format.h>

#include "core/number_text.h"
#include "core/print_line.h"
#include "core/thread.h"
#include "core/time_text.h"
#include "power/power_settings.h"
#include "ups_service/countdown.h"
#include "ups_service/countdown_flag.h"
#include "ups_service/device_reader.h"
#include "ups_service/events.h"
#include "ups_service/ups_service.h"

namespace nuvra {

namespace {

// "battery.charge"; an unreadable charge counts as 0.
std::uint8_t charge_of(const VariablesMap& vars) {
    // Because an unreadable charge becomes 0, it is at or below any threshold, so a unit on
    // battery with no usable charge still meets the countdown test.
    auto it = vars.find("battery.charge");
    if (it == vars.end()) return 0;
    return parse_u8(it->second).value_or(0);
}

// Only an exact text match counts; a missing key gives false.
bool has_value(const VariablesMap& vars, const char* key, const char* value) {
    auto it = vars.find(key);
    return it != vars.end() && it->second == value;
}

void start_countdown(const AppHandlePtr& app, const UpsDevice& device, const PowerSettings& settings,
                     std::uint8_t charge, EpisodeId episode) {
    // The AC and discharging texts are fixed because this function runs only in the branch where
    // AC is absent and the unit is discharging.
    print_fmt("⚠️ 设备 {} 电量不足！当前电量: {}%, 阈值: {}%, AC电源: {}, 正在放电: {}, 启动倒计时", device.name, charge,
              settings.battery_threshold, "false", "true");

    // The warning event goes out only with notifications enabled; a failed notification is logged,
    // but the event is still emitted.
    if (settings.enable_notifications) {
        std::string body = fmt::format("设备: {}\n当前电量: {}%\n阈值: {}%\n将在{}秒后执行: {}", device.name, charge,
                                       settings.battery_threshold, COUNTDOWN_SECONDS,
                                       action_label(settings.power_action));
        Status shown = show_notification(app, "⚠️ UPS电量不足警告", body);
        if (!shown) print_line("❌ 发送系统通知失败: " + shown.error());
        else print_line("📢 已发送系统通知: UPS电量不足");
        emit_payload(app, EVENT_LOW_BATTERY_WARNING,
                     LowBatteryWarning{settings.power_action, charge, COUNTDOWN_SECONDS, device.name,
                                       settings.battery_threshold});
    }

    // The request carries its own app handle and copies of the texts, so the detached thread does
    // not depend on the caller's objects.
    CountdownRequest request{clone_app_handle(app), device.path, device.name, settings.power_action,
                             settings.enable_notifications, episode};
    // The thread is detached and owns the moved request for its whole run.
    spawn_thread("ups-countdown", [request = std::move(request)]() mutable {
        countdown_thread_main(std::move(request));
    }).detach();
}

void report_power_restored(const AppHandlePtr& app, const UpsDevice& device, const PowerSettings& settings,
                           std::uint8_t charge, bool ac, bool discharging) {
    // The event is emitted before the notification is attempted, so a notification failure cannot
    // suppress it.
    emit_payload(app, EVENT_POWER_RESTORED, PowerRestoredNotice::from_reading(device.name, ac, charge, discharging));
    if (settings.enable_notifications) {
        Status shown = show_notification(app, "✅ UPS电源已恢复", fmt::format("设备: {}\n电源已恢复，倒计时已取消", device.name));
        if (!shown) print_line("❌ 发送电源恢复通知失败: " + shown.error());
        else print_line("📢 已发送电源恢复系统通知");
    }
    print_line("🔌 电源已恢复，倒计时已取消");
}

Millis interval_of(std::uint64_t seconds) {
    // Capping the seconds at the largest count whose millisecond value fits keeps the
    // multiplication below from overflowing; a value of 2 gives 2000 ms.
    constexpr std::uint64_t max_seconds = static_cast<std::uint64_t>(std::numeric_limits<Millis::rep>::max() / 1000);
    if (seconds > max_seconds) seconds = max_seconds;
    return Millis(static_cast<Millis::rep>(seconds) * 1000);
}

void handle_path(const std::string& path, const SharedDeviceMap& devices, const SharedHandleCache& handle_cache,
                 const AppHandlePtr& app, const SharedHidContext& hid_api, FailureCounts& failure_counts) {
    Result<DeviceReading> reading = read_device_data(hid_api, handle_cache, path);
    if (!reading) {
        // operator[] inserts 0 for a new path, so the first failure counts as 1.
        std::uint32_t n = ++failure_counts[path];
        print_fmt("⚠️ 设备 {} 数据读取失败 (第{}次): {}", path, n, reading.error());
        handle_read_failure(n, path, hid_api, handle_cache, app, failure_counts);
        return;
    }
    // A success resets the count, so only an unbroken run of failures reaches the limit.
    failure_counts.erase(path);

    // The record is copied under the lock so that the rule and the emit run after the map lock is
    // released.
    std::optional<UpsDevice> copy;
    {
        auto map = devices->lock();
        auto it = map->find(path);
        if (it != map->end()) {
            UpsDevice& record = it->second;
            record.variables = std::move(reading->variables);
            record.status = std::move(reading->status);
            record.last_seen = format_time(utc_now(), RECORD_TIME_PATTERN);
            copy = record;
        }
    }
    // The unit left the map (removed, or the service stopped) meanwhile.
    if (!copy) return;

    apply_low_battery_rule(app, *copy);
    emit_payload(app, EVENT_DEVICE_DATA_UPDATED, *copy);
}

}  // namespace

void read_thread_main(ReadThreadContext ctx) {
    read_loop(ctx.config, ctx.devices, ctx.handle_cache, ctx.app, ctx.running, ctx.hid_api);
}

void read_loop(const UpsConfig& config, const SharedDeviceMap& devices, const SharedHandleCache& handle_cache,
               const AppHandlePtr& app, const Shared<bool>& running, const SharedHidContext& hid_api) {
    FailureCounts failure_counts;
    for (;;) {
        // The flag is checked only once per cycle, so a stop takes effect after the current reads
        // and the sleep finish.
        if (!*running->lock()) return;
        std::vector<std::string> paths;
        {
            auto map = devices->lock();
            // The paths are snapshotted so that the map lock is not held during the slow device
            // reads.
            paths = online_device_paths(*map);
        }
        for (const auto& path : paths) handle_path(path, devices, handle_cache, app, hid_api, failure_counts);
        // The sleep follows the reads, so one cycle lasts the time spent reading plus the
        // interval.
        sleep(interval_of(config.read_interval));
    }
}

void handle_read_failure(std::uint32_t count, const std::string& path, const SharedHidContext& hid_api,
                         const SharedHandleCache& handle_cache, const AppHandlePtr& app,
                         FailureCounts& failure_counts) {
    // Counts 1 and 2 return here; every path past this line erases the count, so after the third
    // failure a fourth consecutive failure starts again at 1.
    if (count < MAX_CONSECUTIVE_FAILURES) return;

    hid_device* probe = nullptr;
    {
        // The open goes through the shared context's lock, like every other library call.
        auto context = hid_api->lock();
        // A path holding a NUL byte cannot be opened at all.
        if (path.find('\0') == std::string::npos) probe = hid_open_path(path.c_str());
    }
    // The probe only tests whether the path opens, so its handle is closed at once.
    if (probe) hid_close(probe);

    if (!probe) {
        print_fmt("🔌 设备 {} USB已断开，发送设备拔出事件", path);
        // The cached handle and the count are cleared before the event is emitted, so the removal
        // listeners see no stale state for this path.
        evict_device_handle(handle_cache, path);
        failure_counts.erase(path);
        // The removal listeners run inside this emit, on this thread.
        emit_null_event(app, EVENT_USB_DEVICE_REMOVED);
        return;
    }
    // The unit still opens, so only its cached handle and its count are dropped.
    evict_device_handle(handle_cache, path);
    failure_counts.erase(path);
    print_fmt("🗑️ 设备 {} 连续失败{}次，清理句柄缓存", path, MAX_CONSECUTIVE_FAILURES);
}

void apply_low_battery_rule(const AppHandlePtr& app, const UpsDevice& device) {
    // An offline unit or an empty reading never starts or cancels a countdown.
    if (!device.is_online || device.variables.empty()) return;
    std::optional<PowerSettings> settings = get_current_settings();
    if (!settings || settings->power_action == "none") return;

    std::uint8_t charge = charge_of(device.variables);
    // A missing ups.ac_present counts as AC present, and only an exact "true" counts as
    // discharging, so a reading without these keys takes the power-restored branch.
    bool ac = !has_value(device.variables, "ups.ac_present", "false");
    bool discharging = has_value(device.variables, "ups.discharging", "true");

    // Both AC lost and discharging are needed to start a countdown; any other combination only
    // tries to clear a running one.
    if (!ac && discharging) {
        // None while one runs, while the last one's action is under way (its
        // outcome comes first) or once the program quits.
        if (charge <= settings->battery_threshold)
            if (auto episode = open_countdown_episode()) start_countdown(app, device, *settings, charge, *episode);
    } else if (clear_countdown_for_power_return()) {
        // Whoever clears the flag reports: the countdown, seeing it cleared,
        // ends without a word.
        report_power_restored(app, device, *settings, charge, ac, discharging);
    }
}

}  // namespace nuvra
