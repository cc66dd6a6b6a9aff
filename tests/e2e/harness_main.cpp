// A small program on the real framework for the end-to-end tests: the real
// configuration with a fixture page and a few trivial commands.
#include <cstdlib>

#include "config/app_context.h"
#include "core/print_line.h"
#include "core/process.h"
#include "core/thread.h"
#include "framework/app_builder.h"

using namespace nuvra;

namespace {

// Returns true for every command it answers or rejects. Unknown names are declined and return
// false. "crash" throws out of the handler, so the framework's handling of a failing command can
// be tested.
bool handle(CommandCall call) {
    if (call.name == "ping") {
        respond_command(call, Result<Json>(Json("pong")));
    } else if (call.name == "echo") {
        respond_command(call, Result<Json>(call.args));
    } else if (call.name == "fail") {
        respond_command(call, Result<Json>(make_error("harness failure")));
    } else if (call.name == "threshold") {
        // If the argument is missing or out of range, the command is rejected under that
        // argument's name and still counts as handled.
        auto v = command_arg_u8(call, "batteryThreshold");
        if (!v) {
            reject_command(call, "batteryThreshold", v.error());
            return true;
        }
        respond_command(call, Result<Json>(Json(*v)));
    } else if (call.name == "emit") {
        // Emitted from another thread, as the service does.
        auto app = call.app;
        // Both fields are optional and fall back to a default event name and an empty payload.
        std::string name = call.args.value("event", "harness-event");
        Json payload = call.args.value("payload", Json());
        // The thread captures its own copies of the handle, name and payload, because the call is
        // answered before the thread runs. The payload is passed on as serialised JSON text.
        spawn_detached("emitter", [app, name, payload] { app->emit_event(name, payload.dump()); });
        respond_command(call, Result<Json>(Json()));
    } else if (call.name == "notify") {
        Status s = show_notification(call.app, call.args.value("title", ""), call.args.value("body", ""));
        // Turns the Status into the command's result, passing the notification error text through.
        respond_command(call, s.ok() ? Result<Json>(Json()) : Result<Json>(make_error(s.error())));
    } else if (call.name == "notify_from_thread") {
        // As the service's threads do it.
        auto app = call.app;
        std::string title = call.args.value("title", ""), body = call.args.value("body", "");
        spawn_detached("notifier", [app, title, body] {
            Status s = show_notification(app, title, body);
            print_line(s.ok() ? "notified from thread" : "notification failed: " + s.error());
        });
        respond_command(call, Result<Json>(Json()));
    } else if (call.name == "hide_window") {
        // Answers success even when there is no main window.
        if (auto w = get_window(call.app, "main")) window_hide(w);
        respond_command(call, Result<Json>(Json()));
    } else if (call.name == "hide_window_from_thread") {
        // Window operations from a thread other than the GUI thread.
        auto app = call.app;
        spawn_detached("window-user", [app] {
            auto w = get_window(app, "main");
            // The outcome is only printed, because the command was already answered before this
            // thread ran.
            Status s = w ? window_hide(w) : Status(make_error("no window"));
            print_line(s.ok() ? "hidden from thread" : "hide failed: " + s.error());
        });
        respond_command(call, Result<Json>(Json()));
    } else if (call.name == "crash") {
        // Throws on purpose, to exercise what the framework does when a handler throws.
        throw std::runtime_error("harness handler crashed");
    } else {
        decline_command(call);
        return false;
    }
    return true;
}

}  // namespace

int main() {
    print_line("harness start");
    AppBuilder builder = new_app_builder();
    builder.add_plugin(init_opener_plugin(true))
        .add_plugin(init_notification_plugin())
        .add_plugin(init_dialog_plugin())
        .add_plugin(init_autostart_plugin(0, {}))
        .add_plugin(init_single_instance_plugin([](const AppHandlePtr& app, std::vector<std::string> args, std::string cwd) {
            // A second start prints its arguments and working directory, then brings the main
            // window back: show, focus, unminimize.
            std::string line = "second start:";
            for (auto& a : args) line += " " + a;
            print_line(line + " in " + cwd);
            if (auto w = get_window(app, "main")) {
                window_show(w);
                window_set_focus(w);
                window_unminimize(w);
            }
        }))
        .set_command_handler(handle)
        .set_setup_hook([](const AppHandlePtr& app) -> Status {
            // Setting this variable makes setup fail, so the tests can check how the framework
            // reports a refused setup.
            if (std::getenv("NUVRA_HARNESS_FAIL_SETUP")) return make_error("harness setup refused");
            const Icon* icon = app->default_window_icon();
            if (!icon) return make_error("no icon");
            TraySpec tray;
            tray.icon = *icon;
            tray.tooltip = PRODUCT_NAME;
            tray.menu = {{"show", "显示窗口", true}, {"hide", "隐藏窗口", true}, {"quit", "退出", true}};
            tray.on_menu_event = [](const AppHandlePtr& a, const std::string& id) {
                print_line("tray menu: " + id);
                // "quit" ends the process at once with status 0. Any other id than "hide", "show"
                // included, shows the window.
                if (id == "quit") exit_process(0);
                if (auto w = get_window(a, "main")) id == "hide" ? (void)window_hide(w) : (void)window_show(w);
            };
            tray.on_icon_event = [](const AppHandlePtr&, const TrayIconEvent& e) {
                // Indexed by the integer value of the event's kind and button, so these arrays
                // must stay in the enums' order.
                static const char* KINDS[] = {"click", "double_click", "enter", "move", "leave"};
                static const char* BUTTONS[] = {"left", "right", "middle"};
                print_line(std::string("tray icon event: ") + KINDS[static_cast<int>(e.kind)] + " " +
                           BUTTONS[static_cast<int>(e.button)] + (e.state == ButtonState::down ? " down" : " up"));
            };
            auto t = app->build_tray_icon(std::move(tray));
            if (!t) return make_error(t.error());
            print_line("harness setup done");
            return Status::success();
        })
        .add_window_event_hook([](const WindowPtr& w, WindowEvent& e) {
            // A close request hides the window and cancels the close, so the window survives to be
            // shown again.
            if (e.kind != WindowEvent::Kind::close_requested) return;
            print_line("close requested: " + w->label());
            window_hide(w);
            e.cancel_close();
        });
    // Once run_application returns, whatever Status it returns is printed as a failure and the
    // harness exits with 101.
    Status s = run_application(std::move(builder), build_context());
    print_error("running the application failed: " + s.error());
    return 101;
}
