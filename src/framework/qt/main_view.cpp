#include "framework/qt/main_view.h"

#include <QChildEvent>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QNativeGestureEvent>
#include <QWheelEvent>
#include <QPointer>
#include <QTimer>

#include "framework/qt/dialogs.h"
#include "framework/qt/qt_app.h"

namespace nuvra {

MainView::MainView(QtApp* app, const WindowSpec& spec) : QWebEngineView(), app_(app), spec_(spec) {
    Qt::WindowFlags flags = Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::CustomizeWindowHint;
    if (spec.closable) flags |= Qt::WindowCloseButtonHint;
    if (spec.minimizable) flags |= Qt::WindowMinimizeButtonHint;
    if (spec.maximizable) flags |= Qt::WindowMaximizeButtonHint;
    if (!spec.decorations) flags |= Qt::FramelessWindowHint;
    setWindowFlags(flags);
    setWindowTitle(QString::fromStdString(spec.title));
    // The engine's own menu is English only (reload, save page, inspect...).
    setContextMenuPolicy(Qt::NoContextMenu);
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

void MainView::childEvent(QChildEvent* event) {
    QWebEngineView::childEvent(event);
    // The engine's input widget is a child made for each page; the wheel and
    // gestures reach it, not the view.
    if (event->added() && event->child()->isWidgetType()) event->child()->installEventFilter(this);
}

bool MainView::eventFilter(QObject* watched, QEvent* event) {
    // No zoom: the engine zooms on Ctrl+wheel and on a touchpad pinch.
    if (event->type() == QEvent::Wheel && static_cast<QWheelEvent*>(event)->modifiers().testFlag(Qt::ControlModifier))
        return true;
    if (event->type() == QEvent::NativeGesture) {
        auto type = static_cast<QNativeGestureEvent*>(event)->gestureType();
        if (type == Qt::ZoomNativeGesture || type == Qt::SmartZoomNativeGesture) return true;
    }
    return QWebEngineView::eventFilter(watched, event);
}

namespace {

class QtWindow : public Window {
public:
    explicit QtWindow(MainView* view) : view_(view), label_(view->spec().label) {}
    std::string label() const override { return label_; }
    // A box up over the window stays above it and keeps the keyboard: the
    // window is blocked while it is up.
    Status show() override {
        return run([](MainView* v) {
            v->show();
            raise_dialogs(v);
        });
    }
    Status hide() override {
        return run([](MainView* v) { v->hide(); });
    }
    Status set_focus() override {
        return run([](MainView* v) {
            v->raise();
            QWidget* top = raise_dialogs(v);
            (top ? top : v)->activateWindow();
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

WindowPtr make_window_handle(MainView* view) { return std::make_shared<QtWindow>(view); }

void keep_siblings_of_native_widgets_alien() { QCoreApplication::setAttribute(Qt::AA_DontCreateNativeWidgetSiblings); }

}  // namespace nuvra
