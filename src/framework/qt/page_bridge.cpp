/*
 * Carries the page's command calls from the web channel into QtApp and sends answers and events
 * back. invoke hands each call to handle_page_call, which first authorizes it by the command, the
 * window label and whether the view is on the program's own origin. It then parses the arguments
 * and routes framework plugin commands to run_framework_command and the rest to the builder's
 * command handler. Answers may come from any thread and always leave through the bridge's answered
 * signal on the GUI thread. send_event forwards an event only while some page listener wants its
 * name.
 */
#include "framework/qt/page_bridge.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThread>

#include "framework/access_rules.h"
#include "framework/qt/main_view.h"
#include "framework/qt/qt_app.h"

namespace nuvra {

void PageBridge::invoke(int id, const QString& command, const QString& args_json) {
    app_->handle_page_call(id, command.toStdString(), args_json.toStdString());
}

void PageBridge::send_event(const std::string& name, const std::string& payload) {
    // Stops at the first match, so one emit goes out per event however many page listeners share
    // the name.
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
    // Callable from any thread: delivers at once on the GUI thread or without an application
    // object, otherwise queues the delivery there. The QPointer drops the answer if the bridge is
    // gone.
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
    // Invalid UTF-8 in the text is replaced, not thrown on.
    auto reject = [&](const std::string& text) { answer(false, Json(text).dump(-1, ' ', false, Json::error_handler_t::replace)); };

    // Only the program's own page in window "main" reaches anything.
    bool own_page = view_ && own_origin(view_->page()->url());
    const std::string label = view_ ? view_->spec().label : std::string();
    if (Status s = authorize_command(context_.access_rules, command, label, own_page); !s.ok()) {
        reject(s.error());
        return;
    }
    // Exceptions off: malformed argument text becomes an empty object.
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
    // Copied before call is moved away, so the handler's answer flag can still be read afterwards.
    auto answered = call.answered;
    bool taken = false;
    if (builder_.command_handler) guard_main([&] { taken = builder_.command_handler(std::move(call)); });
    // A handler that neither took the call nor answered it gets a not-found answer, sent once.
    if (!taken && !*answered) {
        *answered = true;
        reject(command_not_found_text(command));
    }
}

}  // namespace nuvra
