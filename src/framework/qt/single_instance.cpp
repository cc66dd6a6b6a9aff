#include "framework/qt/single_instance.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>

#ifndef _WIN32
#include <unistd.h>
#endif

namespace nuvra {

QString instance_socket_path(const QString& identifier) {
    QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QFileInfo(runtime).isDir()) return QDir(runtime).filePath(identifier + ".instance");
#ifdef _WIN32
    // A named pipe, per user session.
    return QString("%1-%2.instance").arg(identifier, qEnvironmentVariable("USERNAME"));
#else
    return QDir(QDir::tempPath()).filePath(QString("%1-%2.instance").arg(identifier).arg(getuid()));
#endif
}

bool hand_over_to_running_instance(const QString& socket_path, const QStringList& args, const QString& cwd) {
    QLocalSocket socket;
    socket.connectToServer(socket_path);
    if (!socket.waitForConnected(1000)) return false;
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
