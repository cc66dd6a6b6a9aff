// Handing a link or a folder to the desktop's own program for it.
#pragma once

#include <QUrl>

namespace nuvra {

// True when the desktop's opener was started for `url` (not whether it
// could open it). Qt 6.4's QDesktopServices starts xdg-open through
// QProcess, which passes on every descriptor we have without close-on-exec
// (the web engine's sockets and shared memory among them), and the browser
// would keep them: on Linux xdg-open goes through our own spawn instead.
bool open_with_desktop(const QUrl& url);

}  // namespace nuvra
