// What the program hands the framework before its event loop starts: the
// plugins, the command handler, the setup hook and the window event hooks.
// run_application (framework/qt) builds window "main" from the AppContext
// and runs the event loop.
#pragma once

#include <functional>
#include <string>
#include <variant>
#include <vector>

#include "core/result.h"
#include "framework/app_handle.h"
#include "framework/command.h"

namespace nuvra {

struct AppContext;  // framework/app_context.h

struct OpenerPlugin {
    bool link_click_script = true;
};
struct NotificationPlugin {};
struct DialogPlugin {};
struct AutostartPlugin {
    int launcher_kind = 0;
    std::vector<std::string> args;
};
struct SingleInstancePlugin {
    using Callback = std::function<void(const AppHandlePtr&, std::vector<std::string> args, std::string cwd)>;
    Callback callback;
};
using Plugin = std::variant<OpenerPlugin, NotificationPlugin, DialogPlugin, AutostartPlugin, SingleInstancePlugin>;

inline Plugin init_opener_plugin(bool link_click_script) { return OpenerPlugin{link_click_script}; }
inline Plugin init_notification_plugin() { return NotificationPlugin{}; }
inline Plugin init_dialog_plugin() { return DialogPlugin{}; }
inline Plugin init_autostart_plugin(int launcher_kind, std::vector<std::string> args) {
    return AutostartPlugin{launcher_kind, std::move(args)};
}
inline Plugin init_single_instance_plugin(SingleInstancePlugin::Callback cb) { return SingleInstancePlugin{std::move(cb)}; }

// The login-start facility the first autostart plugin among `plugins`
// stands for: the platform's registration under the product name for the
// running executable, with the plugin's launch arguments. nullptr when
// there is no such plugin. Every application handle offers it this way.
std::shared_ptr<Autostart> make_autostart_facility(const std::vector<Plugin>& plugins, const std::string& product_name);

// A window event; only close requests are told apart.
struct WindowEvent {
    enum class Kind { close_requested, other } kind = Kind::other;
    bool close_cancelled = false;
    void cancel_close() { close_cancelled = true; }
};
using WindowEventHook = std::function<void(const WindowPtr& window, WindowEvent& event)>;
using SetupHook = std::function<Status(const AppHandlePtr& app)>;

struct AppBuilder {
    std::vector<Plugin> plugins;
    CommandHandler command_handler;
    SetupHook setup_hook;
    std::vector<WindowEventHook> window_event_hooks;

    AppBuilder& add_plugin(Plugin p) { plugins.push_back(std::move(p)); return *this; }
    AppBuilder& set_command_handler(CommandHandler h) { command_handler = std::move(h); return *this; }
    AppBuilder& set_setup_hook(SetupHook h) { setup_hook = std::move(h); return *this; }
    AppBuilder& add_window_event_hook(WindowEventHook h) { window_event_hooks.push_back(std::move(h)); return *this; }
};

inline AppBuilder new_app_builder() { return {}; }

// Runs the application; returns only with a failure.
Status run_application(AppBuilder builder, const AppContext& context);

}  // namespace nuvra
