#include "admin/instance_door.h"

#include <QDeadlineTimer>
#include <QLocalServer>
#include <QLocalSocket>
#include <QThread>

#include <algorithm>

#include "admin/admin_log_texts.h"
#include "base/gbk.h"
#include "store/log.h"

namespace admin {
namespace {

constexpr int kKnockMs = 2000;
constexpr unsigned long kRetryMs = 50;
constexpr char kShow[] = "show\n";

}  // namespace

InstanceDoor::InstanceDoor(QObject* parent) : QObject(parent), m_server(new QLocalServer(this)) {
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    connect(m_server, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* caller = m_server->nextPendingConnection()) {
            connect(caller, &QLocalSocket::disconnected, caller, &QObject::deleteLater);
            // Whatever a caller says, the answer is the same: the window comes to the front.
            emit showRequested();
            caller->disconnectFromServer();
        }
    });
}

bool InstanceDoor::listen(const std::filesystem::path& socketFile) {
    const QString name = QString::fromStdString(socketFile.string());
    QLocalServer::removeServer(name);
    if (m_server->listen(name)) return true;
    store::logFailure(log_texts::kDoor + base::utf8ToGbk(socketFile.string()) + log_texts::kListenFailed,
                      base::utf8ToGbk(m_server->errorString().toStdString()));
    return false;
}

bool InstanceDoor::knock(const std::filesystem::path& socketFile) {
    QLocalSocket socket;
    QDeadlineTimer deadline(kKnockMs);
    // The holder of the lock may not have opened its door yet (or has bound the socket
    // file but not yet listened): refused is worth another try until the deadline.
    for (;;) {
        socket.connectToServer(QString::fromStdString(socketFile.string()));
        if (socket.waitForConnected(static_cast<int>(deadline.remainingTime()))) break;
        const auto error = socket.error();
        socket.abort();
        if (deadline.hasExpired() ||
            (error != QLocalSocket::ServerNotFoundError && error != QLocalSocket::ConnectionRefusedError))
            return false;
        QThread::msleep(kRetryMs);
    }
    socket.write(kShow);
    const bool sent = socket.waitForBytesWritten(static_cast<int>(std::max<qint64>(deadline.remainingTime(), 1)));
    socket.disconnectFromServer();
    return sent;
}

}  // namespace admin
