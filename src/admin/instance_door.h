// How a second start reaches the running desktop program: a local socket beside the
// settings folder. The first listens; a second knocks and ends, and the first shows itself.
#pragma once

#include <QObject>

#include <filesystem>

class QLocalServer;

namespace admin {

class InstanceDoor : public QObject {
    Q_OBJECT

public:
    explicit InstanceDoor(QObject* parent = nullptr);

    // Only for the holder of the instance lock: a socket file left by a crash is taken over.
    // False (and logged) when the socket cannot be made.
    bool listen(const std::filesystem::path& socketFile);

    // Asks the program listening there to show its window. False when none answers in time.
    static bool knock(const std::filesystem::path& socketFile);

signals:
    void showRequested();

private:
    QLocalServer* m_server = nullptr;
};

}  // namespace admin
