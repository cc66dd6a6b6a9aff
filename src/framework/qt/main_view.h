// Window "main": a fixed-size web view that cannot be zoomed and offers no
// context menu, whose close goes through the program's window hooks, and
// the Window handle the program holds for it.
#pragma once

#include <QWebEngineView>

#include "framework/app_context.h"
#include "framework/app_handle.h"

namespace nuvra {

class QtApp;

class MainView : public QWebEngineView {
    Q_OBJECT
public:
    MainView(QtApp* app, const WindowSpec& spec);
    const WindowSpec& spec() const { return spec_; }

protected:
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void childEvent(QChildEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QtApp* app_;
    WindowSpec spec_;
};

// The handle's operations may be called from any thread; they run on the
// GUI thread and fail once the view is gone.
WindowPtr make_window_handle(MainView* view);

// Before the application object. A widget that gets a native window of its
// own (winId) then leaves its siblings as they are: the web view's drawing
// widget, made native, is no longer drawn by the main window, which turns
// black.
void keep_siblings_of_native_widgets_alien();

}  // namespace nuvra
