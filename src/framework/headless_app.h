// An application handle with no toolkit: native listeners through the real
// EventBus, page events and notifications recorded, windows as flags. Used
// by the unit tests of the service and the shell.
#pragma once

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>

#include "core/clock.h"
#include "framework/app_builder.h"
#include "framework/app_handle.h"
#include "framework/event_bus.h"

namespace nuvra {

class HeadlessWindow : public Window {
public:
    explicit HeadlessWindow(std::string label) : label_(std::move(label)) {}
    std::string label() const override { return label_; }
    Status show() override;
    Status hide() override;
    Status set_focus() override;
    Status unminimize() override;

    bool visible();
    bool focused();
    bool minimized();
    void set_minimized(bool m);
    void fail_operations(bool fail);  // every operation fails while set
    std::vector<std::string> calls();  // "show", "hide", "set_focus", "unminimize"

private:
    Status record(const char* op);
    std::string label_;
    std::mutex m_;
    bool visible_ = true, focused_ = true, minimized_ = false, fail_ = false;
    std::vector<std::string> calls_;
};

class HeadlessApp : public AppHandle, public std::enable_shared_from_this<HeadlessApp> {
public:
    HeadlessApp();
    // With the facilities of these plugins, as the real application offers them.
    HeadlessApp(const std::vector<Plugin>& plugins, const std::string& product_name);

    Status emit_event(std::string_view name, std::string payload_json) override;
    ListenerId listen_event(std::string name, EventHandler handler) override;
    void unlisten_event(ListenerId id) override;
    Status show_notification(const std::string& title, const std::string& body) override;
    bool has_plugin_notification() const override;
    WindowPtr get_window(std::string_view label) override;
    const Icon* default_window_icon() const override;
    Result<TrayHandlePtr> build_tray_icon(TraySpec spec) override;
    std::shared_ptr<Autostart> autostart() override;

    // Test controls and observations.
    struct Notification {
        std::string title, body;
    };
    std::vector<Event> page_events();
    std::vector<Event> page_events_named(std::string_view name);
    std::vector<std::string> page_event_names();
    void clear_page_events();
    // Waits until `count` events named `name` reached the page.
    bool wait_for_events(std::string_view name, std::size_t count, Millis timeout);
    std::vector<Notification> notifications();
    void fail_notifications(std::optional<std::string> text);
    // As if run had not registered the notification plugin.
    void drop_notification_plugin();
    void remove_window(std::string_view label);
    std::shared_ptr<HeadlessWindow> main_window() { return main_; }
    void set_icon(std::optional<Icon> icon);
    void fail_tray(std::optional<std::string> text);
    // The last tray built, for driving its handlers.
    std::optional<TraySpec> tray();
    // Replaces the login-start facility.
    void set_autostart(std::shared_ptr<Autostart> facility);
    std::size_t listener_count(std::string_view name) { return bus_.listener_count(name); }

private:
    EventBus bus_;
    std::mutex m_;
    std::condition_variable cv_;
    std::vector<Event> page_;
    std::vector<Notification> notes_;
    std::optional<std::string> notification_failure_;
    std::atomic<bool> notification_plugin_{true};
    std::shared_ptr<HeadlessWindow> main_;
    std::map<std::string, WindowPtr, std::less<>> windows_;
    std::optional<Icon> icon_;
    std::optional<std::string> tray_failure_;
    std::optional<TraySpec> tray_;
    std::shared_ptr<Autostart> autostart_;
};

}  // namespace nuvra
