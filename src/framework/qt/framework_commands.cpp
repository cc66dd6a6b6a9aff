// The framework's own commands the page may call (after the access rules
// let them through): app and window queries, page event subscriptions,
// message and ask dialogs, and the link opener.
#include <QAbstractButton>
#include <QApplication>
#include <QCursor>
#include <QFileInfo>
#include <QMessageBox>
#include <QScreen>
#include <QFile>
#include <QPalette>
#include <QWebEngineProfile>

#include "core/print_line.h"
#include "framework/qt/desktop_open.h"
#include "framework/qt/dialogs.h"
#include "framework/qt/main_view.h"
#include "framework/qt/page_bridge.h"
#include "framework/qt/qt_app.h"
#include "framework/qt/page_scripts.h"

namespace nuvra {

namespace {

// Answers the page's framework commands, each picked by its name with the plugin prefix stripped,
// and each ending in one call of the command's answer with a JSON text. App and window queries
// answer at once from the context or the Qt view. Sizes and positions go out multiplied by the
// view's device pixel ratio. Dialogs answer later, when the box is closed. Window and webview
// commands need the view and fail when it is gone. The helpers above build the JSON and read text
// arguments.
Json size_json(QSize s, qreal scale) {
    return {{"width", static_cast<int>(s.width() * scale)}, {"height", static_cast<int>(s.height() * scale)}};
}
// As in size_json, the cast truncates toward zero: x = 101 at scale 1.5 gives 151.5, sent as 151.
Json point_json(QPoint p, qreal scale) {
    return {{"x", static_cast<int>(p.x() * scale)}, {"y", static_cast<int>(p.y() * scale)}};
}
// A null screen gives JSON null, as screenAt returns for a point on no screen. Geometry is scaled
// by that screen's own ratio, not the window's.
Json monitor_json(const QScreen* s) {
    if (!s) return nullptr;
    qreal scale = s->devicePixelRatio();
    return {{"name", s->name().toStdString()},
            {"size", size_json(s->geometry().size(), scale)},
            {"position", point_json(s->geometry().topLeft(), scale)},
            {"scaleFactor", scale}};
}

// The fallback is returned when the key is absent or holds no string. A number under "title" thus
// yields the product name.
std::string text_arg(const Json& args, const char* key, const std::string& fallback = {}) {
    auto it = args.find(key);
    return it != args.end() && it->is_string() ? it->get<std::string>() : fallback;
}

// Test aid: the end-to-end tests cannot read a dialog's buttons off the
// display, so with NUVRA_E2E_DIALOGS set each dialog names them on stdout.
std::string dialog_line(const QMessageBox* box) {
    // Buttons are named in the order the box returns them, for example: dialog "Title": A | B.
    QStringList texts;
    for (const QAbstractButton* b : box->buttons()) texts << b->text();
    return QString("dialog \"%1\": %2").arg(box->windowTitle(), texts.join(" | ")).toStdString();
}

// Compact output with no indentation. Invalid UTF-8 is replaced instead of throwing, so an odd
// string cannot break an answer.
std::string dump(const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }

}  // namespace

// The command must start with PLUGIN_COMMAND_PREFIX; name is the rest of it. ok and fail capture
// answer by reference, so they are used only before this returns.
void QtApp::run_framework_command(const std::string& command, const Json& args, CommandAnswer answer) {
    auto ok = [&](const Json& value) { answer(true, dump(value)); };
    auto fail = [&](const std::string& text) { answer(false, dump(Json(text))); };
    const std::string name = command.substr(PLUGIN_COMMAND_PREFIX.size());
    MainView* v = view_;
    // Falls back to 1.0 without a view, so the app and event commands still work after the window
    // is gone.
    const qreal scale = v ? v->devicePixelRatioF() : 1.0;

    // app
    if (name == "app|identifier") return ok(context_.identifier);
    if (name == "app|name") return ok(context_.product_name);
    if (name == "app|version") return ok(context_.version.text());
    if (name == "app|framework_version") return ok(std::string(qVersion()));

    // event
    if (name == "event|listen") {
        std::string event = text_arg(args, "event");
        if (!is_valid_event_name(event)) return fail(INVALID_EVENT_NAME_TEXT);
        auto h = args.find("handler");
        if (h == args.end() || !h->is_number_integer()) return fail("invalid args `handler` for command `listen`");
        bridge_->add_page_listener(h->get<std::int64_t>(), event);
        // The handler's number is also the id that event|unlisten later takes as eventId.
        return ok(h->get<std::int64_t>());
    }
    if (name == "event|unlisten") {
        auto h = args.find("eventId");
        if (h == args.end() || !h->is_number_integer()) return fail("invalid args `eventId` for command `unlisten`");
        bridge_->remove_page_listener(h->get<std::int64_t>());
        return ok(nullptr);
    }
    if (name == "event|emit" || name == "event|emit_to") {
        std::string event = text_arg(args, "event");
        auto p = args.find("payload");
        // A missing payload is sent as the text null. emit_to takes the same path; no target is
        // read.
        Status s = emit_event(event, p == args.end() ? std::string("null") : dump(*p));
        if (!s.ok()) return fail(s.error());
        return ok(nullptr);
    }

    // window and webview queries
    if (!v && (name.rfind("window|", 0) == 0 || name.rfind("webview|", 0) == 0)) return fail("the window is gone");
    if (name == "window|title") return ok(v->windowTitle().toStdString());
    if (name == "window|is_visible") return ok(v->isVisible());
    if (name == "window|is_focused") return ok(v->isActiveWindow());
    if (name == "window|is_minimized") return ok(v->isMinimized());
    if (name == "window|is_maximized") return ok(v->isMaximized());
    if (name == "window|is_fullscreen") return ok(v->isFullScreen());
    // setFixedSize makes minimum equal maximum, so equal sizes mean not resizable.
    if (name == "window|is_resizable") return ok(v->minimumSize() != v->maximumSize());
    if (name == "window|is_maximizable")
        return ok(v->minimumSize() != v->maximumSize() && v->windowFlags().testFlag(Qt::WindowMaximizeButtonHint));
    if (name == "window|is_minimizable") return ok(v->windowFlags().testFlag(Qt::WindowMinimizeButtonHint));
    if (name == "window|is_closable") return ok(v->windowFlags().testFlag(Qt::WindowCloseButtonHint));
    if (name == "window|is_decorated") return ok(!v->windowFlags().testFlag(Qt::FramelessWindowHint));
    if (name == "window|is_enabled") return ok(v->isEnabled());
    if (name == "window|is_always_on_top") return ok(v->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    if (name == "window|inner_size") return ok(size_json(v->size(), scale));
    if (name == "window|outer_size") return ok(size_json(v->frameGeometry().size(), scale));
    if (name == "window|inner_position") return ok(point_json(v->geometry().topLeft(), scale));
    if (name == "window|outer_position") return ok(point_json(v->frameGeometry().topLeft(), scale));
    if (name == "window|scale_factor") return ok(scale);
    if (name == "window|theme")
        return ok(QGuiApplication::palette().color(QPalette::Window).lightness() < 128 ? "dark" : "light");
    if (name == "window|get_all_windows") return ok(Json::array({v->spec().label}));
    if (name == "window|current_monitor") return ok(monitor_json(v->screen()));
    if (name == "window|primary_monitor") return ok(monitor_json(QGuiApplication::primaryScreen()));
    if (name == "window|available_monitors") {
        Json list = Json::array();
        for (const QScreen* s : QGuiApplication::screens()) list.push_back(monitor_json(s));
        return ok(list);
    }
    if (name == "window|cursor_position") return ok(point_json(QCursor::pos(), scale));
    if (name == "window|monitor_from_point") {
        // The coordinates go to screenAt unscaled, in Qt's logical pixels, unlike the scaled
        // positions answered above.
        int x = args.value("x", 0), y = args.value("y", 0);
        return ok(monitor_json(QGuiApplication::screenAt(QPoint(x, y))));
    }
    if (name == "window|internal_toggle_maximize") {
        // The same test as window|is_maximizable. When it fails, nothing changes but the answer is
        // still success.
        if (v->windowFlags().testFlag(Qt::WindowMaximizeButtonHint) && v->minimumSize() != v->maximumSize())
            v->isMaximized() ? v->showNormal() : v->showMaximized();
        return ok(nullptr);
    }
    if (name == "webview|get_all_webviews")
        return ok(Json::array({{{"label", v->spec().label}, {"windowLabel", v->spec().label}}}));
    if (name == "webview|webview_size") return ok(size_json(v->size(), scale));
    // The view is the whole window, so the webview always sits at the origin.
    if (name == "webview|webview_position") return ok(point_json(QPoint(0, 0), scale));
    if (name == "webview|internal_toggle_devtools") return ok(nullptr);  // no developer tools in this build

    // dialogs, owned by window "main"
    if ((name == "dialog|message" || name == "dialog|ask") && has_plugin_dialog()) {
        DialogRequest request;
        request.asking = name == "dialog|ask";
        request.kind = text_arg(args, "kind");
        request.title = text_arg(args, "title", context_.product_name);
        request.text = text_arg(args, "message");
        // The user sees Chinese only, whatever the locale: the default
        // buttons carry their texts here rather than the toolkit's.
        request.yes_label = request.asking ? text_arg(args, "yesButtonLabel", "是") : text_arg(args, "okButtonLabel", "确定");
        request.no_label = text_arg(args, "noButtonLabel", "否");
        const bool asking = request.asking;
        // answer is copied into the callback, since the box closes after this function has
        // returned. An ask answers true or false; a message answers null.
        QMessageBox* box = open_dialog(v, request, [asking, answer](bool yes) {
            answer(true, asking ? (yes ? "true" : "false") : "null");
        });
        if (qEnvironmentVariableIsSet("NUVRA_E2E_DIALOGS")) print_line(dialog_line(box));
        // No answer yet; the callback gives it when the box is closed.
        return;
    }

    // link opener
    if (name == "opener|open_url" && opener()) {
        std::string url = text_arg(args, "url");
        // A URL is refused when the opener has no global scope at all, or when the URL lies
        // outside it.
        auto scope = context_.access_rules.global_scopes.find("opener");
        if (scope == context_.access_rules.global_scopes.end() || !url_in_scope(scope->second, url))
            return fail("Not allowed to open url " + url);
        if (!open_external(url)) return fail("no program opens " + url);
        return ok(nullptr);
    }
    if (name == "opener|reveal_item_in_dir" && opener()) {
        QFileInfo info(QString::fromStdString(text_arg(args, "path")));
        if (!info.exists()) return fail("the item does not exist: " + text_arg(args, "path"));
        // Opens the folder that holds the item; the item itself is only checked to exist.
        if (!open_with_desktop(QUrl::fromLocalFile(info.absolutePath()))) return fail("failed to reveal item");
        return ok(nullptr);
    }

    // Granted, but this framework has no such command.
    fail(command_not_found_text(command));
}

// Returns an empty string when the resource cannot be opened. The trailing newline keeps any
// script appended after it on a line of its own.
QString web_channel_script() {
    QFile f(":/qtwebchannel/qwebchannel.js");
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(f.readAll()) + "\n";
}

}  // namespace nuvra
