// The application handle: what the service and the shell know of the desktop
// framework. No toolkit type appears here; the Qt implementation lives in
// framework/qt and a headless one (headless_app.h) serves the tests.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "platform/autostart.h"

namespace nuvra {

// An event as native listeners see it: the name and the payload's JSON text.
struct Event {
    std::string name;
    std::string payload;
};
using EventHandler = std::function<void(const Event&)>;

// The payload of events that carry nothing.
inline constexpr const char* NULL_PAYLOAD = "null";
using ListenerId = std::uint64_t;

// A window's operations; each may fail with a text.
class Window {
public:
    virtual ~Window() = default;
    virtual std::string label() const = 0;
    virtual Status show() = 0;
    virtual Status hide() = 0;
    virtual Status set_focus() = 0;
    virtual Status unminimize() = 0;
};
using WindowPtr = std::shared_ptr<Window>;

// Tray icon and menu.
struct MenuItemSpec {
    std::string id;
    std::string text;
    bool enabled = true;
};
struct Icon {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> rgba;  // width * height * 4 bytes
};
enum class MouseButton { left, right, middle };
enum class ButtonState { up, down };
struct TrayIconEvent {
    enum class Kind { click, double_click, enter, move, leave } kind;
    MouseButton button = MouseButton::left;
    ButtonState state = ButtonState::up;
};
class TrayHandle {
public:
    virtual ~TrayHandle() = default;
};
using TrayHandlePtr = std::shared_ptr<TrayHandle>;

class AppHandle;
using AppHandlePtr = std::shared_ptr<AppHandle>;

struct TraySpec {
    Icon icon;
    std::vector<MenuItemSpec> menu;
    std::string tooltip;
    std::function<void(const AppHandlePtr&, const std::string& item_id)> on_menu_event;
    std::function<void(const AppHandlePtr&, const TrayIconEvent&)> on_icon_event;
};

class AppHandle {
public:
    virtual ~AppHandle() = default;

    // Serialises nothing: `payload_json` is the payload's JSON text, made
    // once by the caller. Native listeners run on this thread (see EventBus);
    // the page receives the event asynchronously. Fails only for a bad name.
    virtual Status emit_event(std::string_view name, std::string payload_json) = 0;
    virtual ListenerId listen_event(std::string name, EventHandler handler) = 0;
    virtual void unlisten_event(ListenerId id) = 0;

    // A desktop notification under the application identifier.
    virtual Status show_notification(const std::string& title, const std::string& body) = 0;
    // Whether the notification plugin was registered; without it no
    // notification can be shown.
    virtual bool has_plugin_notification() const = 0;

    // Window by label; nullptr when there is none.
    virtual WindowPtr get_window(std::string_view label) = 0;

    // The application's default window icon; nullptr when it has none.
    virtual const Icon* default_window_icon() const = 0;
    virtual Result<TrayHandlePtr> build_tray_icon(TraySpec spec) = 0;

    // The login-start facility of the registered autostart plugin;
    // nullptr when none was registered.
    virtual std::shared_ptr<Autostart> autostart() = 0;
};

inline constexpr const char* NOTIFICATION_PLUGIN_MISSING_TEXT = "the notification plugin is not registered";

inline AppHandlePtr clone_app_handle(const AppHandlePtr& app) { return app; }

// Free-function spellings used across the program.
inline Status emit_event(const AppHandlePtr& app, std::string_view name, std::string payload_json) {
    return app->emit_event(name, std::move(payload_json));
}
inline ListenerId listen_event(const AppHandlePtr& app, std::string name, EventHandler h) {
    return app->listen_event(std::move(name), std::move(h));
}
inline Status show_notification(const AppHandlePtr& app, const std::string& title, const std::string& body) {
    return app->show_notification(title, body);
}
inline WindowPtr get_window(const AppHandlePtr& app, std::string_view label) { return app->get_window(label); }
inline Status window_show(const WindowPtr& w) { return w->show(); }
inline Status window_hide(const WindowPtr& w) { return w->hide(); }
inline Status window_set_focus(const WindowPtr& w) { return w->set_focus(); }
inline Status window_unminimize(const WindowPtr& w) { return w->unminimize(); }

}  // namespace nuvra
