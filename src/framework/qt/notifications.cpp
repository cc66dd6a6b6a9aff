#include "framework/qt/notifications.h"

#include <QByteArray>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCall>
#include <QMetaType>
#include <QStringList>
#include <QVariantMap>

#include <filesystem>
#include <system_error>

#include "platform/linux/user_dirs_linux.h"

namespace nuvra {

namespace {

namespace fs = std::filesystem;

// The read thread and the countdown wait for the daemon's answer, which a
// healthy daemon gives within a few milliseconds. A daemon that never answers
// then costs the read cycle at most this much, and the countdown (warning
// plus two notices) well under its 2 s of slack.
constexpr int NOTIFY_REPLY_TIMEOUT_MS = 250;

// The image-data hint, (iiibiiay): the icon as pixels, for when no theme icon
// of the program's name is installed.
struct NotificationImage {
    int width = 0;
    int height = 0;
    int rowstride = 0;
    bool has_alpha = false;
    int bits_per_sample = 0;
    int channels = 0;
    QByteArray data;
};

}  // namespace

}  // namespace nuvra

Q_DECLARE_METATYPE(nuvra::NotificationImage)

namespace nuvra {

namespace {

QDBusArgument& operator<<(QDBusArgument& out, const NotificationImage& image) {
    out.beginStructure();
    out << image.width << image.height << image.rowstride << image.has_alpha << image.bits_per_sample
        << image.channels << image.data;
    out.endStructure();
    return out;
}

const QDBusArgument& operator>>(const QDBusArgument& in, NotificationImage& image) {
    in.beginStructure();
    in >> image.width >> image.height >> image.rowstride >> image.has_alpha >> image.bits_per_sample >>
        image.channels >> image.data;
    in.endStructure();
    return in;
}

// Notifications come from several threads; the first one registers.
void register_notification_image() {
    static const QMetaType type = qDBusRegisterMetaType<NotificationImage>();
    (void)type;
}

NotificationImage notification_image(const Icon& icon) {
    NotificationImage image;
    image.width = static_cast<int>(icon.width);
    image.height = static_cast<int>(icon.height);
    image.rowstride = static_cast<int>(icon.width * 4);
    image.has_alpha = true;
    image.bits_per_sample = 8;
    image.channels = 4;
    image.data = QByteArray(reinterpret_cast<const char*>(icon.rgba.data()), static_cast<qsizetype>(icon.rgba.size()));
    return image;
}

}  // namespace

bool hicolor_icon_installed(const std::string& name) {
    for (const fs::path& data : user_data_dirs()) {
        std::error_code ec;
        for (fs::directory_iterator size(data / "icons" / "hicolor", ec), end; !ec && size != end; size.increment(ec)) {
            for (const char* extension : {".png", ".svg"}) {
                std::error_code unreadable;
                if (fs::is_regular_file(size->path() / "apps" / (name + extension), unreadable)) return true;
            }
        }
    }
    return false;
}

Status send_desktop_notification(const AppContext& app, const std::string& title, const std::string& body) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return make_error("no D-Bus session bus: " + bus.lastError().message().toStdString());
    // The daemon finds the installed icon by name; looked up at each show, so
    // a package installed while the program runs is seen. Elsewhere (the
    // build tree, nuvra-sim) the embedded icon travels as pixels.
    QString app_icon;
    QVariantMap hints;
    hints.insert("desktop-entry", QString::fromStdString(app.identifier));
    if (hicolor_icon_installed(app.identifier)) {
        app_icon = QString::fromStdString(app.identifier);
    } else if (!app.default_window_icon.rgba.empty()) {
        register_notification_image();
        hints.insert("image-data", QVariant::fromValue(notification_image(app.default_window_icon)));
    }
    QDBusMessage call = QDBusMessage::createMethodCall("org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                                                       "org.freedesktop.Notifications", "Notify");
    call << QString::fromStdString(app.product_name) << 0u << app_icon << QString::fromStdString(title)
         << QString::fromStdString(body) << QStringList() << hints << -1;
    // Not QDBusConnection::call: it stores each outcome in the connection's
    // shared last error without a lock, and the read thread and a countdown
    // thread notify at the same time. A reply after the timeout belongs to no
    // pending call any more and is dropped.
    QDBusPendingCall pending = bus.asyncCall(call, NOTIFY_REPLY_TIMEOUT_MS);
    pending.waitForFinished();
    QDBusMessage reply = pending.reply();
    if (reply.type() == QDBusMessage::ErrorMessage)
        return make_error(reply.errorName().toStdString() + ": " + reply.errorMessage().toStdString());
    return Status::success();
}

}  // namespace nuvra
