// The Qt implementation of the application handle. Everything here lives on
// the GUI (main) thread; the AppHandle and Window operations may be called
// from any thread and are marshalled to it. Its other rooms: page_scheme,
// navigation, main_view, tray, notifications, setup, page_bridge.
#pragma once

#include <QPointer>
#include <QUrl>

#include <functional>
#include <memory>
#include <vector>

#include "framework/app_builder.h"
#include "framework/app_context.h"
#include "framework/event_bus.h"

class QWebChannel;

namespace nuvra {

class MainView;
class PageBridge;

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
    std::shared_ptr<Autostart> autostart() override { return autostart_; }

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
    MainView* main_view() const;
    PageBridge* bridge() const { return bridge_.get(); }
    bool has_plugin_dialog() const;
    bool has_plugin_notification() const override;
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
    const std::shared_ptr<Autostart> autostart_;
};

// Runs a handler that may raise a fatal error on the main thread.
void guard_main(const std::function<void()>& body);

}  // namespace nuvra
