// One running instance per user: a local socket named from the identifier.
// A later start hands its arguments and working folder to the running one.
#pragma once

#include <QLocalServer>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>

#include "core/result.h"

namespace nuvra {

// The socket's path, in a folder only the user can enter (the runtime
// folder, else one of the user's own in the temporary folder). Fails when
// no such folder can be had.
Result<QString> instance_socket_path(const QString& identifier);

// True when a running instance of the same user took the hand-over (this
// process then ends).
bool hand_over_to_running_instance(const QString& socket_path, const QStringList& args, const QString& cwd);

class InstanceServer : public QObject {
    Q_OBJECT
public:
    using Callback = std::function<void(QStringList args, QString cwd)>;
    InstanceServer(Callback cb, QObject* parent = nullptr) : QObject(parent), callback_(std::move(cb)) {}
    // Listens, removing a stale socket that no instance of ours answers on.
    // Connections from other users are dropped unread.
    bool listen(const QString& socket_path);

private:
    void on_connection();
    Callback callback_;
    QLocalServer server_;
};

}  // namespace nuvra
