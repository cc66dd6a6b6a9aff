/*
 * Builds the main window from the first window spec: the page scheme handler is installed once on
 * the default profile, then a view and page are made, and the bridge script (plus the opener
 * script when asked) is injected before the web channel exposes the bridge object as "nuvra". The
 * page is loaded only after the channel, page and icon are in place, and is then shown and focused
 * as the spec asks. The set-up hook and the close hooks run under guard_main. A close hook cancels
 * by setting the shared event's flag, which is copied back to the caller.
 */
#include "framework/qt/setup.h"

#include <QWebChannel>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>

#include "core/fatal.h"
#include "framework/qt/main_view.h"
#include "framework/qt/navigation.h"
#include "framework/qt/page_bridge.h"
#include "framework/qt/page_scheme.h"
#include "framework/qt/page_scripts.h"
#include "framework/qt/qt_app.h"
#include "framework/qt/tray.h"

namespace nuvra {

namespace {

// Scripts run at document creation in the main world and the top frame only, so the page's own
// scripts find them already defined.
QWebEngineScript main_world_script(const char* name, const QString& source) {
    QWebEngineScript s;
    s.setName(name);
    s.setInjectionPoint(QWebEngineScript::DocumentCreation);
    s.setWorldId(QWebEngineScript::MainWorld);
    s.setRunsOnSubFrames(false);
    s.setSourceCode(source);
    return s;
}

}  // namespace

void install_page_scripts(QWebEnginePage* page, bool with_link_opener) {
    // web_channel_script()'s source is prepended in the same script, so it is defined before
    // IPC_SCRIPT runs.
    page->scripts().insert(main_world_script("nuvra-ipc", web_channel_script() + QString::fromUtf8(IPC_SCRIPT)));
    if (with_link_opener) page->scripts().insert(main_world_script("nuvra-opener", QString::fromUtf8(OPENER_SCRIPT)));
}

void QtApp::create_main_window() {
    // Only the first spec is used; an empty list ends the program.
    if (context_.windows.empty()) fatal("the application has no window");
    const WindowSpec& spec = context_.windows[0];
    QWebEngineProfile* profile = QWebEngineProfile::defaultProfile();
    // The check stops a second call from installing another handler on the shared default profile.
    if (!profile->urlSchemeHandler(PAGE_SCHEME))
        profile->installUrlSchemeHandler(PAGE_SCHEME, new AssetSchemeHandler(context_.assets, profile));

    view_ = new MainView(this, spec);
    auto* page = new MainPage(this, profile, view_);
    page->settings()->setAttribute(QWebEngineSettings::JavascriptEnabled, true);
    // Nothing shows the page's icon (the window has its own): not fetching
    // and decoding it saves the renderer an SVG document.
    page->settings()->setAttribute(QWebEngineSettings::AutoLoadIconsForPage, false);
    // The opener script is added only when an opener exists and has set link_click_script.
    const OpenerPlugin* o = opener();
    install_page_scripts(page, o && o->link_click_script);

    // The channel is parented to the page, and the channel, page and icon are all set before
    // load() below.
    channel_ = new QWebChannel(page);
    channel_->registerObject("nuvra", bridge_.get());
    page->setWebChannel(channel_, QWebEngineScript::MainWorld);
    view_->setPage(page);
    if (!context_.default_window_icon.rgba.empty()) view_->setWindowIcon(to_qicon(context_.default_window_icon));
    main_window_ = make_window_handle(view_);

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
        // A failing status from the hook is fatal, with its error text appended.
        if (!s.ok()) fatal("Failed to setup app: error encountered during setup hook: " + s.error());
    });
}

void QtApp::on_close_requested(MainView* view, bool& cancelled) {
    (void)view;
    WindowEvent ev{WindowEvent::Kind::close_requested};
    guard_main([&] {
        // Every hook gets the same event, so any one of them can set close_cancelled.
        for (const auto& hook : builder_.window_event_hooks) hook(main_window_, ev);
    });
    cancelled = ev.close_cancelled;
}

}  // namespace nuvra
