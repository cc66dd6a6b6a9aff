// The tray icon with its menu, and the conversion of the program's RGBA
// images to Qt icons (the tray and the window use the same).
#pragma once

#include <QIcon>
#include <QMenu>
#include <QSystemTrayIcon>

#include <memory>

#include "framework/app_handle.h"

namespace nuvra {

QIcon to_qicon(const Icon& icon);

class QtTray : public TrayHandle {
public:
    ~QtTray() override = default;
    std::unique_ptr<QMenu> menu;
    std::unique_ptr<QSystemTrayIcon> icon;
};

}  // namespace nuvra
