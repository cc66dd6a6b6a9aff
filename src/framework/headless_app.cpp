/*
 * A toolkit-free AppHandle for tests. Each window operation is logged first, fails while failure
 * is switched on, and changes the visibility, focus or minimize flags only on success. emit_event
 * records each valid event for the page under m_ and wakes wait_for_events. Only then does it hand
 * the event to the EventBus for native listeners. The test controls set the failures, icon,
 * windows and autostart facility that the AppHandle methods then report.
 */
#include "framework/headless_app.h"

namespace nuvra {

// Logged even when it then fails, so calls() lists attempts, not successes. Callers already hold
// m_.
Status HeadlessWindow::record(const char* op) {
    calls_.emplace_back(op);
    if (fail_) return make_error(std::string("window operation failed: ") + op);
    return {};
}
Status HeadlessWindow::show() {
    std::lock_guard l(m_);
    auto s = record("show");
    if (s) visible_ = true;
    return s;
}
Status HeadlessWindow::hide() {
    std::lock_guard l(m_);
    auto s = record("hide");
    // Hiding also drops focus.
    if (s) visible_ = false, focused_ = false;
    return s;
}
Status HeadlessWindow::set_focus() {
    std::lock_guard l(m_);
    auto s = record("set_focus");
    // Focus sticks only to a visible window: set_focus on a hidden one succeeds but leaves
    // focused_ false.
    if (s && visible_) focused_ = true;
    return s;
}
Status HeadlessWindow::unminimize() {
    std::lock_guard l(m_);
    auto s = record("unminimize");
    if (s) minimized_ = false;
    return s;
}
bool HeadlessWindow::visible() { std::lock_guard l(m_); return visible_; }
bool HeadlessWindow::focused() { std::lock_guard l(m_); return focused_; }
bool HeadlessWindow::minimized() { std::lock_guard l(m_); return minimized_; }
// Minimizing drops focus; un-minimizing here does not give it back.
void HeadlessWindow::set_minimized(bool v) { std::lock_guard l(m_); minimized_ = v; if (v) focused_ = false; }
void HeadlessWindow::fail_operations(bool f) { std::lock_guard l(m_); fail_ = f; }
std::vector<std::string> HeadlessWindow::calls() { std::lock_guard l(m_); return calls_; }

// The main window starts visible and focused (the member defaults). The default icon is 32x32 RGBA
// with every byte 0xff, 32*32*4 = 4096 bytes.
HeadlessApp::HeadlessApp() : main_(std::make_shared<HeadlessWindow>("main")) {
    windows_.emplace("main", main_);
    Icon icon;
    icon.width = icon.height = 32;
    icon.rgba.assign(32 * 32 * 4, 0xff);
    icon_ = std::move(icon);
}

// With no plugins that offer it, autostart_ comes from make_autostart_facility alone and may be
// whatever that returns; set_autostart can replace it.
HeadlessApp::HeadlessApp(const std::vector<Plugin>& plugins, const std::string& product_name) : HeadlessApp() {
    autostart_ = make_autostart_facility(plugins, product_name);
}

Status HeadlessApp::emit_event(std::string_view name, std::string payload_json) {
    // "a.b" or "" is refused here, before anything is recorded or dispatched.
    if (!is_valid_event_name(name)) return make_error(INVALID_EVENT_NAME_TEXT);
    Event e{std::string(name), std::move(payload_json)};
    {
        std::lock_guard l(m_);
        // Copied into the page log; e itself is moved to the bus below. m_ is released before
        // dispatch, so listeners may call back into this app without blocking on m_.
        page_.push_back(e);
    }
    cv_.notify_all();
    bus_.dispatch(std::move(e));
    return {};
}

ListenerId HeadlessApp::listen_event(std::string name, EventHandler handler) {
    return bus_.listen(std::move(name), std::move(handler));
}
void HeadlessApp::unlisten_event(ListenerId id) { bus_.unlisten(id); }

Status HeadlessApp::show_notification(const std::string& title, const std::string& body) {
    std::lock_guard l(m_);
    // The missing plugin is checked before the set failure, so drop_notification_plugin wins over
    // fail_notifications.
    if (!notification_plugin_) return make_error(NOTIFICATION_PLUGIN_MISSING_TEXT);
    if (notification_failure_) return make_error(*notification_failure_);
    notes_.push_back({title, body});
    return {};
}

// An atomic read with no lock, matching drop_notification_plugin, which writes without m_.
bool HeadlessApp::has_plugin_notification() const { return notification_plugin_; }

WindowPtr HeadlessApp::get_window(std::string_view label) {
    std::lock_guard l(m_);
    auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : it->second;
}

// Null once set_icon has cleared the icon.
const Icon* HeadlessApp::default_window_icon() const { return icon_ ? &*icon_ : nullptr; }

Result<TrayHandlePtr> HeadlessApp::build_tray_icon(TraySpec spec) {
    std::lock_guard l(m_);
    // A set failure leaves the previously built spec in tray_.
    if (tray_failure_) return make_error(*tray_failure_);
    tray_ = std::move(spec);
    // The handle carries nothing; tests reach the spec's handlers through tray().
    return TrayHandlePtr(std::make_shared<TrayHandle>());
}

std::shared_ptr<Autostart> HeadlessApp::autostart() {
    std::lock_guard l(m_);
    return autostart_;
}

std::vector<Event> HeadlessApp::page_events() { std::lock_guard l(m_); return page_; }
std::vector<Event> HeadlessApp::page_events_named(std::string_view name) {
    std::lock_guard l(m_);
    std::vector<Event> out;
    for (auto& e : page_)
        if (e.name == name) out.push_back(e);
    return out;
}
std::vector<std::string> HeadlessApp::page_event_names() {
    std::lock_guard l(m_);
    std::vector<std::string> out;
    for (auto& e : page_) out.push_back(e.name);
    return out;
}
void HeadlessApp::clear_page_events() { std::lock_guard l(m_); page_.clear(); }
bool HeadlessApp::wait_for_events(std::string_view name, std::size_t count, Millis timeout) {
    std::unique_lock l(m_);
    // Recounted under m_ on each wake. True once `count` events with this name are logged (at once
    // for a count of 0), false when the timeout passes first.
    return cv_.wait_for(l, timeout, [&] {
        std::size_t n = 0;
        for (auto& e : page_) n += e.name == name;
        return n >= count;
    });
}
std::vector<HeadlessApp::Notification> HeadlessApp::notifications() { std::lock_guard l(m_); return notes_; }
void HeadlessApp::fail_notifications(std::optional<std::string> t) { std::lock_guard l(m_); notification_failure_ = std::move(t); }
void HeadlessApp::drop_notification_plugin() { notification_plugin_ = false; }
// Unknown labels are ignored. main_ still holds the main window, so main_window() keeps working
// after "main" is removed from lookup.
void HeadlessApp::remove_window(std::string_view label) {
    std::lock_guard l(m_);
    auto it = windows_.find(label);
    if (it != windows_.end()) windows_.erase(it);
}
void HeadlessApp::set_icon(std::optional<Icon> icon) { std::lock_guard l(m_); icon_ = std::move(icon); }
void HeadlessApp::fail_tray(std::optional<std::string> t) { std::lock_guard l(m_); tray_failure_ = std::move(t); }
std::optional<TraySpec> HeadlessApp::tray() { std::lock_guard l(m_); return tray_; }
void HeadlessApp::set_autostart(std::shared_ptr<Autostart> f) { std::lock_guard l(m_); autostart_ = std::move(f); }

}  // namespace nuvra
