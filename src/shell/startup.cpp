#include "shell/startup.h"

#include <utility>

#include "core/print_line.h"
#include "power/power_settings.h"
#include "shell/service_slot.h"
#include "shell/tray.h"

namespace nuvra {

Status setup_hook(const AppHandlePtr& app) {
    auto tray = create_tray(app);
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
