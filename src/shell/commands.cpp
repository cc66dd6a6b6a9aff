/*
 * Each service command holds UPS_SERVICE's lock for its whole body, so a start, stop or query
 * never sees a half-replaced slot. A settings update checks the threshold range, stores the record
 * in memory and then saves it. The path commands turn paths into lossy UTF-8 text, and the window
 * commands look up the main window by its label and ignore failures.
 */
#include "shell/commands.h"

#include <optional>
#include <utility>

#include "core/print_line.h"
#include "core/utf8.h"
#include "power/power_action.h"
#include "shell/service_slot.h"
#include "ups_service/countdown_flag.h"
#include "ups_service/records_json.h"

namespace nuvra {

namespace {

// Paths are bytes here; the page gets UTF-8 with U+FFFD for what is not.
std::string path_to_text(const std::filesystem::path& p) { return utf8_lossy(p.string()); }

}  // namespace

std::vector<UpsDevice> get_ups_devices() {
    auto slot = UPS_SERVICE.lock();
    // With no service yet, the result is an empty list, not an error.
    if (!*slot) return {};
    return (*slot)->get_devices();
}

Result<std::string> start_ups_monitor_with_config(AppHandlePtr app, std::string config_json) {
    auto config = deserialize_ups_config(config_json);
    if (!config) return make_error("配置解析失败: " + config.error());

    auto slot = UPS_SERVICE.lock();
    // The old service is stopped before the new one is created; if creation fails, it stays in the
    // slot, stopped.
    if (*slot) (*slot)->stop();  // stays in the slot until a new one exists
    auto created = UpsService::create(std::move(app), config.value());
    if (!created) return make_error("启动Nuvra UPS监控服务失败: " + created.error());
    created.value()->start();
    // The old service is destroyed before the new one is moved in.
    slot->reset();
    *slot = std::move(created.value());
    return std::string("Nuvra UPS监控服务启动成功");
}

std::string stop_ups_monitor() {
    auto slot = UPS_SERVICE.lock();
    if (!*slot) return "Nuvra UPS监控服务未运行";
    (*slot)->stop();
    slot->reset();
    return "Nuvra UPS监控服务已停止";
}

bool is_ups_monitor_running() {
    auto slot = UPS_SERVICE.lock();
    return *slot && (*slot)->is_running();
}

PowerSettings get_power_settings() {
    // Until start-up fills the slot, the page sees the defaults.
    if (auto held = get_current_settings()) return *held;
    return PowerSettings{};
}

Result<std::string> update_power_settings(std::uint8_t battery_threshold, std::string power_action,
                                          bool enable_notifications, bool auto_start_enabled) {
    // The range is 30 to 90 inclusive: 30 and 90 pass, while 29 and 91 fail before anything is
    // stored.
    if (battery_threshold < 30 || battery_threshold > 90) return make_error("电量阈值必须在30%-90%之间");
    PowerSettings settings{battery_threshold, std::move(power_action), enable_notifications, auto_start_enabled};
    {
        // The memory slot is updated first and keeps the new record even when the save below
        // fails.
        auto held = POWER_SETTINGS.get()->lock();
        *held = settings;
    }
    auto saved = save_settings(settings);
    if (!saved) return make_error(saved.error());
    print_line("✅ 电源管理设置已更新并保存: " + power_settings_debug(settings));
    return std::string("设置已更新并保存");
}

Result<std::string> cancel_countdown() {
    // Only tries the flag's lock: a busy or poisoned flag is a refusal.
    return cancel_current_countdown();
}

Result<std::string> get_config_dir_cmd() {
    auto dir = get_config_dir();
    if (!dir) return make_error(dir.error());
    return path_to_text(dir.value());
}

Result<std::string> get_config_file_path_cmd() {
    auto dir = get_config_dir();
    if (!dir) return make_error(dir.error());
    return path_to_text(dir.value() / SETTINGS_FILE_NAME);
}

void show_window(AppHandlePtr app) {
    // Show and focus results are ignored; a missing main window does nothing.
    if (auto window = get_window(app, "main")) {
        (void)window_show(window);
        (void)window_set_focus(window);
    }
}

void hide_window(AppHandlePtr app) {
    if (auto window = get_window(app, "main")) (void)window_hide(window);
}

Result<std::string> execute_power_action(std::string action) {
    auto done = perform_power_action(action);
    if (!done) return make_error(done.error());
    // The success text starts with the action name, for example "sleep操作已执行".
    return action + "操作已执行";
}

}  // namespace nuvra
