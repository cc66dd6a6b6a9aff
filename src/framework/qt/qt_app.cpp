#include "framework/qt/qt_app.h"

#include <QApplication>
#include <QBuffer>
#include <QCloseEvent>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QFile>
#include <QMenu>
#include <QThread>
#include <QTimer>
#include <QWebChannel>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestJob>

#include "core/fatal.h"
#include "core/print_line.h"
#include "framework/access_rules.h"
#include "framework/qt/page_scripts.h"

namespace nuvra {

void guard_main(const std::function<void()>& body) { run_fatal_on_main(body); }

void QtApp::on_gui_thread(const std::function<void()>& fn) {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || QThread::currentThread() == app->thread()) {
        fn();
        return;
    }
    QMetaObject::invokeMethod(app, [&fn] { fn(); }, Qt::BlockingQueuedConnection);
}

// ---- page files ----

void AssetSchemeHandler::requestStarted(QWebEngineUrlRequestJob* job) {
    const QUrl url = job->requestUrl();
    if (url.host() != PAGE_HOST) {
        job->fail(QWebEngineUrlRequestJob::UrlNotFound);
        return;
    }
    auto served = serve_asset(*table_, url.path(QUrl::FullyEncoded).toStdString());
    if (!served) {
        job->fail(QWebEngineUrlRequestJob::UrlNotFound);
        return;
    }
    auto* buffer = new QBuffer(job);
    buffer->setData(QByteArray(served->bytes.data(), static_cast<qsizetype>(served->bytes.size())));
    job->reply(QByteArray::fromStdString(served->media_type), buffer);
}

// ---- navigation ----

MainPage::MainPage(QtApp* app, QWebEngineProfile* profile, QObject* parent) : QWebEnginePage(profile, parent), app_(app) {}

bool MainPage::acceptNavigationRequest(const QUrl& url, NavigationType, bool) {
    // The bridge serves only the program's own page: never leave it.
    return app_->own_origin(url);
}

namespace {

// A page that exists only to learn where a new window wanted to go.
class NewWindowCatcher : public QWebEnginePage {
public:
    NewWindowCatcher(QtApp* app, QWebEngineProfile* profile) : QWebEnginePage(profile), app_(app) {}

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType, bool) override {
        app_->open_external(url.toString().toStdString());
        deleteLater();
        return false;
    }

private:
    QtApp* app_;
};

}  // namespace

QWebEnginePage* MainPage::createWindow(WebWindowType) { return new NewWindowCatcher(app_, profile()); }

// ---- window ----

MainView::MainView(QtApp* app, const WindowSpec& spec) : QWebEngineView(), app_(app), spec_(spec) {
    Qt::WindowFlags flags = Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::CustomizeWindowHint;
    if (spec.closable) flags |= Qt::WindowCloseButtonHint;
    if (spec.minimizable) flags |= Qt::WindowMinimizeButtonHint;
    if (spec.maximizable) flags |= Qt::WindowMaximizeButtonHint;
    if (!spec.decorations) flags |= Qt::FramelessWindowHint;
    setWindowFlags(flags);
    setWindowTitle(QString::fromStdString(spec.title));
    if (spec.resizable)
        resize(static_cast<int>(spec.width), static_cast<int>(spec.height));
    else
        setFixedSize(static_cast<int>(spec.width), static_cast<int>(spec.height));
}

void MainView::closeEvent(QCloseEvent* event) {
    bool cancelled = false;
    app_->on_close_requested(this, cancelled);
    if (cancelled)
        event->ignore();
    else
        event->accept();
}

void MainView::resizeEvent(QResizeEvent* event) {
    QWebEngineView::resizeEvent(event);
    // Without a window manager nothing enforces the size hints; a window
    // that is not resizable goes back to its size.
    const QSize fixed(static_cast<int>(spec_.width), static_cast<int>(spec_.height));
    if (!spec_.resizable && size() != fixed)
        QTimer::singleShot(0, this, [this, fixed] {
            if (size() != fixed) resize(fixed);
        });
}

namespace {

class QtWindow : public Window {
public:
    explicit QtWindow(MainView* view) : view_(view), label_(view->spec().label) {}
    std::string label() const override { return label_; }
    Status show() override {
        return run([](MainView* v) { v->show(); });
    }
    Status hide() override {
        return run([](MainView* v) { v->hide(); });
    }
    Status set_focus() override {
        return run([](MainView* v) {
            v->raise();
            v->activateWindow();
        });
    }
    Status unminimize() override {
        return run([](MainView* v) { v->setWindowState(v->windowState() & ~Qt::WindowMinimized); });
    }

private:
    Status run(const std::function<void(MainView*)>& op) {
        Status result = make_error("the window is gone");
        QtApp::on_gui_thread([&] {
            if (!view_) return;
            op(view_);
            result = Status::success();
        });
        return result;
    }
    QPointer<MainView> view_;
    std::string label_;
};

}  // namespace

// ---- application handle ----

QtApp::QtApp(AppBuilder builder, const AppContext& context)
    : builder_(std::move(builder)), context_(context), bridge_(std::make_unique<PageBridge>(this)) {}

QtApp::~QtApp() = default;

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
    if (!o || scope == context_.access_rules.global_scopes.end() || !url_in_scope(scope->second, url)) return false;
    return QDesktopServices::openUrl(QUrl(QString::fromStdString(url)));
}

Status QtApp::emit_event(std::string_view name, std::string payload_json) {
    if (!is_valid_event_name(name)) return make_error(INVALID_EVENT_NAME_TEXT);
    std::string n(name);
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
    if (!has_plugin_notification()) return make_error("the notification plugin is not registered");
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return make_error("no D-Bus session bus: " + bus.lastError().message().toStdString());
    QDBusMessage call = QDBusMessage::createMethodCall("org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                                                       "org.freedesktop.Notifications", "Notify");
    call << QString::fromStdString(context_.identifier) << 0u << QString() << QString::fromStdString(title)
         << QString::fromStdString(body) << QStringList() << QVariantMap() << -1;
    QDBusMessage reply = bus.call(call, QDBus::Block, 5000);
    if (reply.type() == QDBusMessage::ErrorMessage)
        return make_error(reply.errorName().toStdString() + ": " + reply.errorMessage().toStdString());
    return Status::success();
}

WindowPtr QtApp::get_window(std::string_view label) {
    if (main_window_ && main_window_->label() == label) return main_window_;
    return nullptr;
}

const Icon* QtApp::default_window_icon() const {
    const Icon& i = context_.default_window_icon;
    return i.rgba.empty() ? nullptr : &i;
}

namespace {

QIcon to_qicon(const Icon& icon) {
    QImage img(icon.rgba.data(), static_cast<int>(icon.width), static_cast<int>(icon.height),
               static_cast<int>(icon.width * 4), QImage::Format_RGBA8888);
    return QIcon(QPixmap::fromImage(img.copy()));
}

class QtTray : public TrayHandle {
public:
    ~QtTray() override = default;
    std::unique_ptr<QMenu> menu;
    std::unique_ptr<QSystemTrayIcon> icon;
};

}  // namespace

Result<TrayHandlePtr> QtApp::build_tray_icon(TraySpec spec) {
    if (spec.icon.rgba.size() != static_cast<std::size_t>(spec.icon.width) * spec.icon.height * 4 || spec.icon.width == 0)
        return make_error("tray icon image has no valid RGBA pixels");
    std::shared_ptr<QtTray> tray = std::make_shared<QtTray>();
    std::weak_ptr<QtApp> weak = weak_from_this();
    on_gui_thread([&] {
        tray->menu = std::make_unique<QMenu>();
        auto on_menu = std::make_shared<decltype(spec.on_menu_event)>(spec.on_menu_event);
        for (const auto& item : spec.menu) {
            QAction* a = tray->menu->addAction(QString::fromStdString(item.text));
            a->setEnabled(item.enabled);
            std::string id = item.id;
            QObject::connect(a, &QAction::triggered, [weak, on_menu, id] {
                auto app = weak.lock();
                if (app && *on_menu) guard_main([&] { (*on_menu)(app, id); });
            });
        }
        tray->icon = std::make_unique<QSystemTrayIcon>();
        tray->icon->setIcon(to_qicon(spec.icon));
        tray->icon->setToolTip(QString::fromStdString(spec.tooltip));
        tray->icon->setContextMenu(tray->menu.get());  // right press
        QMenu* menu = tray->menu.get();
        auto on_icon = std::make_shared<decltype(spec.on_icon_event)>(spec.on_icon_event);
        QObject::connect(tray->icon.get(), &QSystemTrayIcon::activated,
                         [weak, on_icon, menu](QSystemTrayIcon::ActivationReason reason) {
                             auto app = weak.lock();
                             if (!app) return;
                             TrayIconEvent ev{TrayIconEvent::Kind::click, MouseButton::left, ButtonState::down};
                             switch (reason) {
                                 case QSystemTrayIcon::Trigger: break;
                                 case QSystemTrayIcon::DoubleClick: ev.kind = TrayIconEvent::Kind::double_click; break;
                                 case QSystemTrayIcon::MiddleClick: ev.button = MouseButton::middle; break;
                                 case QSystemTrayIcon::Context: ev.button = MouseButton::right; break;
                                 default: return;
                             }
                             if (*on_icon) guard_main([&] { (*on_icon)(app, ev); });
                             // The menu opens on a left press as well.
                             if (reason == QSystemTrayIcon::Trigger) menu->popup(QCursor::pos());
                         });
        tray->icon->show();
    });
    trays_.push_back(tray);  // the framework keeps the icon for the life of the process
    return TrayHandlePtr(tray);
}

// ---- window "main" and set-up ----

void QtApp::create_main_window() {
    if (context_.windows.empty()) fatal("the application has no window");
    const WindowSpec& spec = context_.windows[0];
    QWebEngineProfile* profile = QWebEngineProfile::defaultProfile();
    if (!profile->urlSchemeHandler(PAGE_SCHEME))
        profile->installUrlSchemeHandler(PAGE_SCHEME, new AssetSchemeHandler(context_.assets, profile));

    view_ = new MainView(this, spec);
    auto* page = new MainPage(this, profile, view_);
    page->settings()->setAttribute(QWebEngineSettings::JavascriptEnabled, true);

    QWebEngineScript ipc;
    ipc.setName("nuvra-ipc");
    ipc.setInjectionPoint(QWebEngineScript::DocumentCreation);
    ipc.setWorldId(QWebEngineScript::MainWorld);
    ipc.setRunsOnSubFrames(false);
    ipc.setSourceCode(web_channel_script() + QString::fromUtf8(IPC_SCRIPT));
    page->scripts().insert(ipc);
    if (const OpenerPlugin* o = opener(); o && o->link_click_script) {
        QWebEngineScript links;
        links.setName("nuvra-opener");
        links.setInjectionPoint(QWebEngineScript::DocumentCreation);
        links.setWorldId(QWebEngineScript::MainWorld);
        links.setRunsOnSubFrames(false);
        links.setSourceCode(QString::fromUtf8(OPENER_SCRIPT));
        page->scripts().insert(links);
    }

    channel_ = new QWebChannel(page);
    channel_->registerObject("nuvra", bridge_.get());
    page->setWebChannel(channel_, QWebEngineScript::MainWorld);
    view_->setPage(page);
    if (!context_.default_window_icon.rgba.empty()) view_->setWindowIcon(to_qicon(context_.default_window_icon));
    main_window_ = std::make_shared<QtWindow>(view_);

    view_->load(QUrl(page_url()));
    if (spec.visible) {
        view_->show();
        if (spec.focus) {
            view_->raise();
            view_->activateWindow();
        }
    }
}

void QtApp::run_setup_hook() {
    if (!builder_.setup_hook) return;
    guard_main([&] {
        Status s = builder_.setup_hook(shared_from_this());
        if (!s.ok()) fatal("Failed to setup app: error encountered during setup hook: " + s.error());
    });
}

void QtApp::on_close_requested(MainView* view, bool& cancelled) {
    (void)view;
    WindowEvent ev{WindowEvent::Kind::close_requested};
    guard_main([&] {
        for (const auto& hook : builder_.window_event_hooks) hook(main_window_, ev);
    });
    cancelled = ev.close_cancelled;
}

// ---- page calls ----

void PageBridge::invoke(int id, const QString& command, const QString& args_json) {
    app_->handle_page_call(id, command.toStdString(), args_json.toStdString());
}

void PageBridge::send_event(const std::string& name, const std::string& payload) {
    for (const auto& [id, listened] : page_listeners_) {
        if (listened != name) continue;
        emit event(QString::fromStdString(name), QString::fromStdString(payload));
        return;
    }
}

void PageBridge::add_page_listener(std::int64_t id, std::string name) { page_listeners_[id] = std::move(name); }
void PageBridge::remove_page_listener(std::int64_t id) { page_listeners_.erase(id); }

void QtApp::handle_page_call(int id, const std::string& command, const std::string& args_json) {
    QPointer<PageBridge> bridge = bridge_.get();
    auto answer = [bridge, id](bool ok, std::string text) {
        auto deliver = [bridge, id, ok, text] {
            if (bridge) emit bridge->answered(id, ok, QString::fromStdString(text));
        };
        QCoreApplication* app = QCoreApplication::instance();
        if (!app || QThread::currentThread() == app->thread())
            deliver();
        else
            QMetaObject::invokeMethod(app, deliver, Qt::QueuedConnection);
    };
    auto reject = [&](const std::string& text) { answer(false, Json(text).dump(-1, ' ', false, Json::error_handler_t::replace)); };

    // Only the program's own page in window "main" reaches anything.
    bool own_page = view_ && own_origin(view_->page()->url());
    const std::string label = view_ ? view_->spec().label : std::string();
    if (Status s = authorize_command(context_.access_rules, command, label, own_page); !s.ok()) {
        reject(s.error());
        return;
    }
    Json args = Json::parse(args_json, nullptr, false);
    if (args.is_discarded()) args = Json::object();

    if (is_plugin_command(command)) {
        run_framework_command(command, args, answer);
        return;
    }
    CommandCall call;
    call.name = command;
    call.args = std::move(args);
    call.window_label = label;
    call.app = shared_from_this();
    call.answer = answer;
    auto answered = call.answered;
    bool taken = false;
    if (builder_.command_handler) guard_main([&] { taken = builder_.command_handler(std::move(call)); });
    if (!taken && !*answered) {
        *answered = true;
        reject(command_not_found_text(command));
    }
}

}  // namespace nuvra
