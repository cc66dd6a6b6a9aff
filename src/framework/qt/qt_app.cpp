/*
 * Carries QtApp's members shared across the Qt side: plugin lookups in the builder's list, the
 * page URL and its origin, opening links, events, notifications and window lookup. An event goes
 * to two places: to the page through the bridge, queued onto the GUI thread, and to the in-process
 * event bus. on_gui_thread runs its function at once on the GUI thread or when there is no
 * application object; otherwise it blocks until the GUI thread has run it.
 */
#include "framework/qt/qt_app.h"

#include <QCoreApplication>
#include <QThread>

#include "core/fatal.h"
#include "framework/access_rules.h"
#include "framework/qt/desktop_open.h"
#include "framework/qt/main_view.h"
#include "framework/qt/notifications.h"
#include "framework/qt/page_bridge.h"
#include "framework/qt/page_scheme.h"

namespace nuvra {

void guard_main(const std::function<void()>& body) { run_fatal_on_main(body); }

void QtApp::on_gui_thread(const std::function<void()>& fn) {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || QThread::currentThread() == app->thread()) {
        fn();
        return;
    }
    // Capturing fn by reference holds because the blocking call returns only after the lambda has
    // run.
    QMetaObject::invokeMethod(app, [&fn] { fn(); }, Qt::BlockingQueuedConnection);
}

// autostart_ is declared after builder_ and context_, so it reads the moved-in plugin list and
// product name.
QtApp::QtApp(AppBuilder builder, const AppContext& context)
    : builder_(std::move(builder)),
      context_(context),
      bridge_(std::make_unique<PageBridge>(this)),
      autostart_(make_autostart_facility(builder_.plugins, context_.product_name)) {}

QtApp::~QtApp() = default;

MainView* QtApp::main_view() const { return view_; }

bool QtApp::has_plugin_dialog() const {
    for (const auto& p : builder_.plugins)
        if (std::holds_alternative<DialogPlugin>(p)) return true;
    return false;
}
bool QtApp::has_plugin_notification() const {
    for (const auto& p : builder_.plugins)
        if (std::holds_alternative<NotificationPlugin>(p)) return true;
    return false;
}
const OpenerPlugin* QtApp::opener() const {
    for (const auto& p : builder_.plugins)
        if (auto* o = std::get_if<OpenerPlugin>(&p)) return o;
    return nullptr;
}

QString QtApp::page_url() const {
#ifdef NUVRA_DEV_PAGE
    return QString::fromStdString(context_.build.dev_url);
#else
    const std::string& page = context_.windows.empty() ? std::string("index.html") : context_.windows[0].url;
    return QString("%1://%2/%3").arg(PAGE_SCHEME, PAGE_HOST, QString::fromStdString(page));
#endif
}

bool QtApp::own_origin(const QUrl& url) const {
    return url_origin(url.toString().toStdString()) == url_origin(page_url().toStdString());
}

bool QtApp::open_external(const std::string& url) {
    const OpenerPlugin* o = opener();
    auto scope = context_.access_rules.global_scopes.find("opener");
    // False when there is no opener plugin, no "opener" global scope, or the URL lies outside it.
    if (!o || scope == context_.access_rules.global_scopes.end() || !url_in_scope(scope->second, url)) return false;
    return open_with_desktop(QUrl(QString::fromStdString(url)));
}

Status QtApp::emit_event(std::string_view name, std::string payload_json) {
    if (!is_valid_event_name(name)) return make_error(INVALID_EVENT_NAME_TEXT);
    std::string n(name);
    // Queued even on the GUI thread, so the page gets the event only after control returns to the
    // event loop; without an application object only the bus gets it.
    if (QCoreApplication* app = QCoreApplication::instance()) {
        QPointer<PageBridge> bridge = bridge_.get();
        QMetaObject::invokeMethod(
            app, [bridge, n, payload_json] { if (bridge) bridge->send_event(n, payload_json); }, Qt::QueuedConnection);
    }
    bus_.dispatch(Event{std::move(n), std::move(payload_json)});
    return Status::success();
}

ListenerId QtApp::listen_event(std::string name, EventHandler handler) { return bus_.listen(std::move(name), std::move(handler)); }
void QtApp::unlisten_event(ListenerId id) { bus_.unlisten(id); }

Status QtApp::show_notification(const std::string& title, const std::string& body) {
    if (!has_plugin_notification()) return make_error(NOTIFICATION_PLUGIN_MISSING_TEXT);
    return send_desktop_notification(context_, title, body);
}

WindowPtr QtApp::get_window(std::string_view label) {
    // Only the main window is known; any other label gives null.
    if (main_window_ && main_window_->label() == label) return main_window_;
    return nullptr;
}

const Icon* QtApp::default_window_icon() const {
    const Icon& i = context_.default_window_icon;
    // Empty pixel data means the program has no icon.
    return i.rgba.empty() ? nullptr : &i;
}

}  // namespace nuvra
