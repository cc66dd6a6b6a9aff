/*
 * Builds the tray icon with its show, hide and quit menu and routes its events to the main window:
 * menu ids pick an action, left clicks bring the window back, and a close request on the main
 * window becomes a hide, so the program runs on until quit.
 */
#include "shell/tray.h"

#include "core/fatal.h"
#include "core/print_line.h"
#include "shell/exit.h"

namespace nuvra {

std::vector<MenuItemSpec> tray_menu_items() {
    return {
        {"show", "显示窗口", true},
        {"hide", "隐藏窗口", true},
        {"quit", "退出", true},
    };
}

Result<TrayHandlePtr> create_tray(const AppHandlePtr& app) {
    TraySpec spec;
    spec.menu = tray_menu_items();
    const Icon* icon = app->default_window_icon();
    if (!icon) fatal("the application has no default window icon for the tray");
    spec.icon = *icon;
    spec.tooltip = TRAY_TOOLTIP;
    spec.on_menu_event = on_tray_menu_event;
    spec.on_icon_event = on_tray_icon_event;
    return app->build_tray_icon(std::move(spec));
}

void on_tray_menu_event(const AppHandlePtr& app, const std::string& item_id) {
    // Ids other than the three menu ids do nothing, and a missing main window makes show and hide
    // do nothing as well.
    if (item_id == "quit") {
        print_line("用户通过托盘菜单退出应用程序");
        force_exit();
    } else if (item_id == "show") {
        if (auto window = get_window(app, "main")) {
            (void)window_show(window);
            (void)window_set_focus(window);
        }
    } else if (item_id == "hide") {
        if (auto window = get_window(app, "main")) (void)window_hide(window);
    }
}

void on_tray_icon_event(const AppHandlePtr& app, const TrayIconEvent& event) {
    using Kind = TrayIconEvent::Kind;
    const bool left = event.button == MouseButton::left;
    // Only a left click or double click acts; every other button or event kind is ignored.
    if (!left || (event.kind != Kind::click && event.kind != Kind::double_click)) return;
    auto window = get_window(app, "main");
    if (!window) return;
    (void)window_show(window);
    (void)window_set_focus(window);
    (void)window_unminimize(window);
}

void on_main_window_event(const WindowPtr& window, WindowEvent& event) {
    if (event.kind != WindowEvent::Kind::close_requested) return;
    // The close is cancelled only after the hide succeeded; a failed hide is fatal before the
    // cancel is reached.
    if (auto hidden = window_hide(window); !hidden) fatal("failed to hide the window on close: " + hidden.error());
    event.cancel_close();
}

}  // namespace nuvra
