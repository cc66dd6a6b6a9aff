// The Qt implementation of the application handle: window "main" as a web
// view over the page scheme, the page bridge, the tray and notifications.
// Everything here lives on the GUI (main) thread; the AppHandle and Window
// operations may be called from any thread and are marshalled to it.
#pragma once

#include <QObject>
#include <QPointer>
#include <QSystemTrayIcon>
#include <QWebEnginePage>
#include <QWebEngineUrlSchemeHandler>
#include <QWebEngineView>

#include <functional>
#include <map>
#include <memory>
#include <set>

#include "config/app_context.h"
#include "framework/app_builder.h"
#include "framework/event_bus.h"

class QMenu;
class QWebChannel;

namespace nuvra {

inline constexpr const char* PAGE_SCHEME = "nuvra";
inline constexpr const char* PAGE_HOST = "localhost";

class QtApp;

// Answers page requests from the asset table.
class AssetSchemeHandler : public QWebEngineUrlSchemeHandler {
    Q_OBJECT
public:
    AssetSchemeHandler(const AssetTable* table, QObject* parent) : QWebEngineUrlSchemeHandler(parent), table_(table) {}
    void requestStarted(QWebEngineUrlRequestJob* job) override;

private:
    const AssetTable* table_;
};

// Keeps the view on the program's own origin; other addresses go to the
// system's handler when the opener's scope allows them.
class MainPage : public QWebEnginePage {
    Q_OBJECT
public:
    MainPage(QtApp* app, QWebEngineProfile* profile, QObject* parent);

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool main_frame) override;
    QWebEnginePage* createWindow(WebWindowType type) override;

private:
    QtApp* app_;
};

class MainView : public QWebEngineView {
    Q_OBJECT
public:
    MainView(QtApp* app, const WindowSpec& spec);
    const WindowSpec& spec() const { return spec_; }

protected:
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QtApp* app_;
    WindowSpec spec_;
};

// The object the page talks to over the web channel.
class PageBridge : public QObject {
    Q_OBJECT
public:
    explicit PageBridge(QtApp* app) : QObject(nullptr), app_(app) {}
    Q_INVOKABLE void invoke(int id, const QString& command, const QString& args_json);
    // GUI thread: forwards one event to the page when it listens for it.
    void send_event(const std::string& name, const std::string& payload);
    void add_page_listener(std::int64_t id, std::string name);
    void remove_page_listener(std::int64_t id);

signals:
    void answered(int id, bool ok, const QString& json_text);
    void event(const QString& name, const QString& payload_json);

private:
    QtApp* app_;
    std::map<std::int64_t, std::string> page_listeners_;
};

class QtApp : public AppHandle, public std::enable_shared_from_this<QtApp> {
public:
    QtApp(AppBuilder builder, const AppContext& context);
    ~QtApp() override;

    Status emit_event(std::string_view name, std::string payload_json) override;
    ListenerId listen_event(std::string name, EventHandler handler) override;
    void unlisten_event(ListenerId id) override;
    Status show_notification(const std::string& title, const std::string& body) override;
    WindowPtr get_window(std::string_view label) override;
    const Icon* default_window_icon() const override;
    Result<TrayHandlePtr> build_tray_icon(TraySpec spec) override;

    // GUI thread.
    void create_main_window();
    void run_setup_hook();
    void on_close_requested(MainView* view, bool& cancelled);
    void handle_page_call(int id, const std::string& command, const std::string& args_json);
    bool own_origin(const QUrl& url) const;
    QString page_url() const;
    bool open_external(const std::string& url);  // within the opener's scope

    const AppContext& context() const { return context_; }
    const AppBuilder& builder() const { return builder_; }
    MainView* main_view() const { return view_; }
    PageBridge* bridge() const { return bridge_.get(); }
    bool has_plugin_dialog() const;
    bool has_plugin_notification() const;
    const OpenerPlugin* opener() const;

    // Runs `fn` on the GUI thread and waits for it.
    static void on_gui_thread(const std::function<void()>& fn);

private:
    void run_framework_command(const std::string& command, const Json& args, CommandAnswer answer);

    AppBuilder builder_;
    AppContext context_;
    EventBus bus_;
    std::unique_ptr<PageBridge> bridge_;
    QPointer<MainView> view_;
    QWebChannel* channel_ = nullptr;
    WindowPtr main_window_;
    std::vector<std::shared_ptr<TrayHandle>> trays_;
};

// Runs a handler that may raise a fatal error on the main thread.
void guard_main(const std::function<void()>& body);

}  // namespace nuvra
