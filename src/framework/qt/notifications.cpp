#include "framework/qt/notifications.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QStringList>
#include <QVariantMap>

namespace nuvra {

namespace {

// The read thread and the countdown wait for the daemon's answer, which a
// healthy daemon gives within a few milliseconds. A daemon that never answers
// then costs the read cycle at most this much, and the countdown (warning
// plus two notices) well under its 2 s of slack.
constexpr int NOTIFY_REPLY_TIMEOUT_MS = 250;

}  // namespace

Status send_desktop_notification(const std::string& app_name, const std::string& title, const std::string& body) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return make_error("no D-Bus session bus: " + bus.lastError().message().toStdString());
    QDBusMessage call = QDBusMessage::createMethodCall("org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                                                       "org.freedesktop.Notifications", "Notify");
    call << QString::fromStdString(app_name) << 0u << QString() << QString::fromStdString(title)
         << QString::fromStdString(body) << QStringList() << QVariantMap() << -1;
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
