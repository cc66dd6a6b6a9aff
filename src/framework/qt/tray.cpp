/*
 * Turns the program's RGBA icons into Qt icons and builds tray icons. The spec is checked on the
 * calling thread, then the menu, the icon and their signal handlers are made inside on_gui_thread.
 * Handlers hold the app only weakly and hold the callbacks in shared copies, so a click after the
 * app is gone does nothing; the callbacks run under guard_main. Each tray is kept in trays_ and
 * also returned as a handle.
 */
#include "framework/qt/tray.h"

#include <QCursor>
#include <QImage>
#include <QPixmap>

#include "framework/qt/qt_app.h"

namespace nuvra {

QIcon to_qicon(const Icon& icon) {
    // The image wraps icon.rgba without copying, with a stride of width*4; copy() below detaches
    // it, so the QIcon stays valid after the Icon is gone.
    QImage img(icon.rgba.data(), static_cast<int>(icon.width), static_cast<int>(icon.height),
               static_cast<int>(icon.width * 4), QImage::Format_RGBA8888);
    return QIcon(QPixmap::fromImage(img.copy()));
}

Result<TrayHandlePtr> QtApp::build_tray_icon(TraySpec spec) {
    // The buffer must be exactly width*height*4 bytes, e.g. 16x16 needs 1024. The width check also
    // rejects a 0x0 icon with an empty buffer.
    if (spec.icon.rgba.size() != static_cast<std::size_t>(spec.icon.width) * spec.icon.height * 4 || spec.icon.width == 0)
        return make_error("tray icon image has no valid RGBA pixels");
    std::shared_ptr<QtTray> tray = std::make_shared<QtTray>();
    std::weak_ptr<QtApp> weak = weak_from_this();
    on_gui_thread([&] {
        tray->menu = std::make_unique<QMenu>();
        // One shared copy of the menu callback serves every action.
        auto on_menu = std::make_shared<decltype(spec.on_menu_event)>(spec.on_menu_event);
        for (const auto& item : spec.menu) {
            QAction* a = tray->menu->addAction(QString::fromStdString(item.text));
            a->setEnabled(item.enabled);
            // The id is copied per item, so each action's handler reports its own item.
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
                             // The defaults describe a left single click. Each listed reason
                             // changes at most one field, and an unlisted reason produces no
                             // event.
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

}  // namespace nuvra
