#include "ups_service/countdown.h"

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>

#include <fmt/format.h>

#include "core/clock.h"
#include "core/fatal.h"
#include "core/print_line.h"
#include "power/power_action.h"
#include "ups_service/device_reader.h"
#include "ups_service/events.h"
#include "ups_service/hid_access.h"
#include "ups_service/read_loop.h"

namespace nuvra {

namespace {

constexpr Millis STEP = Millis(1000);

// A countdown goes on while its own episode holds the flag; a busy or
// poisoned flag counts as still set.
bool cancelled(EpisodeId episode) {
    auto attempt = COUNTDOWN_ACTIVE->try_lock();
    if (!attempt.acquired()) return false;
    return !attempt.guard->get().held_by(episode);
}

std::atomic<std::uint64_t> flag_waits{0};  // countdown_flag_waits()

// The flag's lock, waiting for a busy one (its holders keep it only for a
// moment: giving up would leave the flag set, or act with a cancel or a
// power return under way). Nothing when it is poisoned.
std::optional<Guarded<CountdownFlag>::Guard> lock_flag() {
    for (bool waiting = false;; waiting = true) {
        auto attempt = COUNTDOWN_ACTIVE->try_lock();
        if (attempt.state == TryLockState::poisoned) return std::nullopt;
        if (attempt.acquired()) return std::move(attempt.guard);
        if (!waiting) ++flag_waits;
        std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
}

enum class Claim { mine, lost, unknown };

// Takes the flag from this episode, in one hold of the lock: `lost` when
// another (a cancel, a quit, the read cycle seeing power back) cleared it
// first. A poisoned flag cannot be taken: `unknown`, which counts as mine.
// `acting` also marks the episode as the one whose action runs.
Claim claim_flag(EpisodeId episode, bool acting) {
    auto flag = lock_flag();
    if (!flag) return Claim::unknown;
    CountdownFlag& f = flag->get();
    if (!f.held_by(episode)) return Claim::lost;
    f.active = false;
    if (acting) f.acting = episode;
    return Claim::mine;
}

// The mark must not outlive the outcome: that would hold off every later
// countdown.
void end_action(EpisodeId episode) {
    if (auto flag = lock_flag(); flag && flag->get().acting == episode) flag->get().acting = 0;
}

// Whether a reading still shows the unit on battery and discharging; a
// failed read decides nothing.
bool power_returned(const SharedHidContext& hid_api, const std::string& path) {
    Result<DeviceReading> reading = [&] {
        // A fresh, empty cache each step: the unit is opened and closed again.
        SharedHandleCache cache = make_handle_cache();
        return read_device_data(hid_api, cache, path);
    }();
    if (!reading) return false;
    const VariablesMap& vars = reading->variables;
    auto ac = vars.find("ups.ac_present");
    auto discharging = vars.find("ups.discharging");
    bool on_battery = ac != vars.end() && ac->second == "false" && discharging != vars.end() &&
                      discharging->second == "true";
    return !on_battery;
}

void notify(const AppHandlePtr& app, const std::string& title, const std::string& body, const char* failure_prefix,
            const std::string& success_line) {
    // A failed show is printed and the countdown goes on; a missing plugin
    // is a fault of the program's wiring and ends the countdown thread.
    if (!app->has_plugin_notification()) fatal(NOTIFICATION_PLUGIN_MISSING_TEXT);
    Status shown = show_notification(app, title, body);
    if (!shown) print_line(failure_prefix + shown.error());
    else print_line(success_line);
}

void report_outcome(const AppHandlePtr& app, const std::string& name, const std::string& action,
                    const std::string& label, bool enable_notifications, const Status& done) {
    if (done) {
        print_fmt("✅ 设备 {} 触发的{}操作已执行", name, action);
        if (enable_notifications)
            notify(app, "✅ UPS电源操作已执行", fmt::format("设备: {}\n{}操作已成功执行", name, label),
                   "❌ 发送操作完成通知失败: ", "📢 已发送操作完成系统通知");
        emit_payload(app, EVENT_ACTION_COMPLETED, ActionCompleted{action, name});
    } else {
        print_fmt("❌ 设备 {} 触发的{}操作执行失败: {}", name, action, done.error());
        if (enable_notifications)
            notify(app, "❌ UPS电源操作失败", fmt::format("设备: {}\n{}操作执行失败: {}", name, label, done.error()),
                   "❌ 发送操作失败通知失败: ", "📢 已发送操作失败系统通知");
        emit_payload(app, EVENT_ACTION_ERROR, ActionFailed{action, name, done.error()});
    }
}

}  // namespace

std::string action_label(std::string_view action) {
    if (action == "none") return "无动作";
    if (action == "shutdown") return "关机";
    if (action == "sleep") return "睡眠";
    return std::string(action);
}

std::uint64_t countdown_flag_waits() { return flag_waits; }

void countdown_thread_main(CountdownRequest request) {
    run_countdown(std::move(request.app), std::move(request.path), std::move(request.device_name),
                  std::move(request.action), request.enable_notifications, request.episode);
}

void run_countdown(AppHandlePtr app, std::string path, std::string name, std::string action,
                   bool enable_notifications, EpisodeId episode) {
    Result<HidContext> context = HidContext::create();
    if (!context) {
        print_error("❌ 倒计时无法创建HID上下文: " + context.error());
        return;
    }
    SharedHidContext hid_api = std::make_shared<Guarded<HidContext>>(std::move(context.value()));
    const std::string label = action_label(action);

    for (std::uint32_t seconds = COUNTDOWN_SECONDS; seconds >= 1; --seconds) {
        sleep(STEP);
        if (cancelled(episode)) {
            print_line("🚫 倒计时已被取消");
            return;
        }
        if (power_returned(hid_api, path)) {
            // The read cycle may have seen it first: then it has said so.
            if (claim_flag(episode, false) == Claim::lost) {
                print_line("🚫 倒计时已被取消");
                return;
            }
            print_line("🔌 电源已恢复，取消倒计时");
            if (enable_notifications)
                notify(app, "✅ UPS电源已恢复", fmt::format("设备: {}\n电源已恢复，倒计时已取消", name),
                       "❌ 发送电源恢复通知失败: ", "📢 已发送电源恢复系统通知");
            emit_payload(app, EVENT_POWER_RESTORED, PowerRestoredNotice::from_countdown(name));
            return;
        }
        if (enable_notifications) {
            if (seconds == 10 || seconds == 5) {
                const char* title = seconds == 10 ? "🚨 UPS倒计时警告" : "🔴 UPS紧急警告";
                notify(app, title, fmt::format("设备: {}\n还有{}秒将执行: {}", name, seconds, label),
                       "❌ 发送紧急系统通知失败: ", fmt::format("📢 已发送紧急系统通知: 还有{}秒", seconds));
            }
            emit_payload(app, EVENT_COUNTDOWN_UPDATE, CountdownUpdate{action, seconds, name});
        }
        print_fmt("⏰ 设备 {} 将在 {} 秒后执行{}", name, seconds, action);
    }

    // The user may have cancelled after the last check: then nothing is done.
    const Claim claim = claim_flag(episode, true);
    if (claim == Claim::lost) {
        print_line("🚫 倒计时已被取消");
        return;
    }
    // The mark goes after the outcome's event, or when a fatal error ends
    // the thread while it is reported.
    struct EndAction {
        EpisodeId episode;
        ~EndAction() {
            if (episode) end_action(episode);
        }
    } end{claim == Claim::mine ? episode : 0};
    report_outcome(app, name, action, label, enable_notifications, perform_power_action(action));
}

}  // namespace nuvra
