// The send port: every accepted connection becomes a push stream, opened by its request.
#pragma once

#include <asio.hpp>

#include <chrono>
#include <memory>
#include <string>

#include "engine/stream_opening.h"

namespace engine {

class Server;
class SocketPushStream;

class SendPort {
public:
    explicit SendPort(Server& server, std::chrono::milliseconds readDeadline = std::chrono::milliseconds(6000));

    // Called on an I/O thread for each accepted connection; returns at once.
    void accept(asio::ip::tcp::socket socket);
    // A connection whose whole opening request was read elsewhere (the /push path of the
    // listen port) streams exactly as if it had arrived here.
    void acceptWithRequest(asio::ip::tcp::socket socket, std::string request);

private:
    std::shared_ptr<SocketPushStream> makeStream(asio::ip::tcp::socket socket);
    void open(const std::shared_ptr<SocketPushStream>& stream, std::string request);
    void refuseRepeatedOpening(const std::shared_ptr<SocketPushStream>& stream);

    Server& m_server;
    StreamOpening m_opening;
    std::chrono::milliseconds m_readDeadline;
};

}  // namespace engine
