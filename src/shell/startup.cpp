/*
 * Assembles the application from its plugins, the command dispatcher, the setup hook and the
 * window event hook. Setup creates the tray, then loads the settings and starts the monitoring
 * service with the start-up configuration, putting it into UPS_SERVICE only once it runs. A second
 * launch brings the existing main window forward.
 */
#include "shell/startup.h"

#include <utility>

#include "core/print_line.h"
#include "power/power_settings.h"
#include "shell/dispatcher.h"
#include "shell/service_slot.h"
#include "shell/tray.h"

namespace nuvra {

AppBuilder make_app_builder() {
    AppBuilder builder = new_app_builder();
    builder.add_plugin(init_opener_plugin(true))
        .add_plugin(init_notification_plugin())
        .add_plugin(init_dialog_plugin())
        .add_plugin(init_autostart_plugin(0, {}))
        .add_plugin(init_single_instance_plugin(single_instance_callback));
    builder.set_command_handler(dispatch_entry);
    builder.set_setup_hook(setup_hook);
    builder.add_window_event_hook(on_main_window_event);
    return builder;
}

Status setup_hook(const AppHandlePtr& app) {
    auto tray = create_tray(app);
    // Without a tray, setup fails before the settings load or the service starts.
    if (!tray) return make_error(tray.error());
    print_line("🔄 应用启动时自动初始化并启动UPS监控服务");
    initialize_app(clone_app_handle(app));
    // The framework keeps its own reference to the icon and its handlers.
    tray.value().reset();
    return {};
}

void initialize_app(AppHandlePtr app) {
    load_power_settings_at_startup();
    auto created = UpsService::create(std::move(app), STARTUP_UPS_CONFIG);
    // A failed creation leaves the slot empty; the page can start a service later.
    if (!created) {
        print_line("❌ 启动Nuvra UPS监控服务失败: " + created.error());
        return;
    }
    created.value()->start();
    auto slot = UPS_SERVICE.lock();
    *slot = std::move(created.value());
    print_line("✅ Nuvra UPS监控服务已自动启动");
}

void single_instance_callback(const AppHandlePtr& app, std::vector<std::string>, std::string) {
    auto window = get_window(app, "main");
    if (!window) return;
    (void)window_show(window);
    (void)window_set_focus(window);
    (void)window_unminimize(window);
}

}  // namespace nuvra
