#include "framework/qt/desktop_open.h"

#ifdef Q_OS_WIN
#include <QDesktopServices>
#else
#include "platform/process_spawn.h"
#endif

namespace nuvra {

bool open_with_desktop(const QUrl& url) {
#ifdef Q_OS_WIN
    return QDesktopServices::openUrl(url);
#else
    if (!url.isValid()) return false;
    ProcessCommand cmd = new_process_command("xdg-open");
    // The encoded form, as QDesktopServices hands it over.
    add_process_arg(cmd, url.toEncoded().toStdString());
    return spawn_process(cmd).ok();
#endif
}

}  // namespace nuvra
