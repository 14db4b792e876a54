// The send port: every accepted connection becomes a push stream, opened by its request.
#pragma once

#include <asio.hpp>

#include <chrono>
#include <memory>
#include <string>

#include "engine/chat_state.h"
#include "engine/stream_opening.h"

namespace engine {
class Server;
class SocketPushStream;
}  // namespace engine

namespace http {

class SendPort {
public:
    explicit SendPort(engine::Server& server, std::chrono::milliseconds readDeadline = std::chrono::milliseconds(6000));

    // Called on an I/O thread for each accepted connection; returns at once.
    void accept(asio::ip::tcp::socket socket);
    // A connection whose whole opening request was read elsewhere (the /push path of the
    // listen port) streams exactly as if it had arrived here.
    void acceptWithRequest(asio::ip::tcp::socket socket, std::string request);

private:
    std::shared_ptr<engine::SocketPushStream> makeStream(asio::ip::tcp::socket socket);
    void open(const std::shared_ptr<engine::SocketPushStream>& stream, const std::string& request);
    void refuseRepeatedOpening(const std::shared_ptr<engine::SocketPushStream>& stream);

    engine::Server& m_server;
    engine::StreamOpening m_opening;
    std::chrono::milliseconds m_readDeadline;
};

// Leading and trailing blanks and control characters removed.
std::string trimValue(const std::string& value);

// The opening request's values, trimmed.
engine::EntryRequest entryRequestOf(const std::string& rawRequest);

// Words the refusal on the stream (as the error page, or as it stands) and closes it.
void refuseStream(const std::shared_ptr<engine::PushStream>& stream, engine::EntryRefusal refusal,
                  const std::string& homePage);

}  // namespace http
