#include "framework/qt/single_instance.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>

#ifndef _WIN32
#include "platform/private_dir.h"
#endif

namespace nuvra {

namespace {

// Whether the other end of a connected socket runs as this user.
bool peer_is_same_user([[maybe_unused]] const QLocalSocket& socket) {
#ifdef _WIN32
    return true;
#else
    auto uid = socket_peer_uid(static_cast<int>(socket.socketDescriptor()));
    return uid && *uid == current_user_id();
#endif
}

}  // namespace

Result<QString> instance_socket_path(const QString& identifier) {
#ifdef _WIN32
    // A named pipe, per user session.
    return QString("%1-%2.instance").arg(identifier, qEnvironmentVariable("USERNAME"));
#else
    auto dir = user_private_dir();
    if (!dir) return make_error(dir.error());
    return QDir(QString::fromStdString(dir->string())).filePath(identifier + ".instance");
#endif
}

bool hand_over_to_running_instance(const QString& socket_path, const QStringList& args, const QString& cwd) {
    QLocalSocket socket;
    socket.connectToServer(socket_path);
    if (!socket.waitForConnected(1000)) return false;
    // Another user's server gets nothing; we start as the first instance.
    if (!peer_is_same_user(socket)) return false;
    QJsonObject msg{{"args", QJsonArray::fromStringList(args)}, {"cwd", cwd}};
    socket.write(QJsonDocument(msg).toJson(QJsonDocument::Compact) + "\n");
    if (!socket.waitForBytesWritten(1000)) return false;
    // The running instance closes the connection once it has the message.
    socket.waitForDisconnected(1000);
    return true;
}

bool InstanceServer::listen(const QString& socket_path) {
    server_.setSocketOptions(QLocalServer::UserAccessOption);
    connect(&server_, &QLocalServer::newConnection, this, &InstanceServer::on_connection);
    if (server_.listen(socket_path)) return true;
    // Nobody answered on it (checked by the caller): a crashed run left it.
    QLocalServer::removeServer(socket_path);
    return server_.listen(socket_path);
}

void InstanceServer::on_connection() {
    while (QLocalSocket* socket = server_.nextPendingConnection()) {
        if (!peer_is_same_user(*socket)) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        auto buffer = std::make_shared<QByteArray>();
        connect(socket, &QLocalSocket::readyRead, this, [this, socket, buffer] {
            buffer->append(socket->readAll());
            int nl = buffer->indexOf('\n');
            if (nl < 0) {
                if (buffer->size() > (1 << 20)) socket->abort();  // not one of ours
                return;
            }
            QJsonObject msg = QJsonDocument::fromJson(buffer->left(nl)).object();
            buffer->clear();
            socket->disconnectFromServer();
            QStringList args;
            for (const auto& a : msg.value("args").toArray()) args << a.toString();
            if (callback_) callback_(args, msg.value("cwd").toString());
        });
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    }
}

}  // namespace nuvra
