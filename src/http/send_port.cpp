#include "engine/send_port.h"

#include "engine/server.h"
#include "engine/socket_push_stream.h"
#include "engine/stream_connection.h"
#include "engine/stream_texts.h"
#include "http/http_texts.h"
#include "http/request_reader.h"
#include "http/responses.h"

namespace engine {
namespace {

// Per connection: the opening request being collected, and its deadline.
struct Opening {
    explicit Opening(asio::any_io_executor executor) : deadline(executor) {}
    http::RequestReader reader;
    asio::steady_timer deadline;
    bool requestSeen = false;
};

}  // namespace

SendPort::SendPort(Server& server, std::chrono::milliseconds readDeadline)
    : m_server(server), m_opening(server), m_readDeadline(readDeadline) {}

std::shared_ptr<SocketPushStream> SendPort::makeStream(asio::ip::tcp::socket socket) {
    auto stream = std::make_shared<SocketPushStream>(std::move(socket), m_server.options().streamQueueCap);
    m_server.state().streamOpened(stream);
    stream->setClosedHandler([&server = m_server](SocketPushStream& closed) {
        server.membership().streamDisconnected(&closed);
    });
    return stream;
}

void SendPort::accept(asio::ip::tcp::socket socket) {
    auto executor = socket.get_executor();
    auto stream = makeStream(std::move(socket));
    auto opening = std::make_shared<Opening>(executor);

    opening->deadline.expires_after(m_readDeadline);
    opening->deadline.async_wait([weak = std::weak_ptr<SocketPushStream>(stream), opening](const asio::error_code& ec) {
        if (ec || opening->requestSeen) return;
        // Silent until the deadline: closed without an answer.
        if (auto s = weak.lock()) s->abort("");
    });

    stream->setDataHandler([this, opening](SocketPushStream& self, std::string bytes) {
        auto stream = std::static_pointer_cast<SocketPushStream>(self.shared_from_this());
        if (opening->requestSeen) {
            refuseRepeatedOpening(stream);
            return;
        }
        using Status = http::RequestReader::Status;
        switch (opening->reader.feed(bytes)) {
            case Status::NeedMore: return;
            case Status::Complete: break;
            case Status::HeaderTooLarge: {
                opening->requestSeen = true;
                StreamConnection connection(stream);
                http::SendErrorPage(connection, http::texts::kHeaderTooLarge);
                return;
            }
            case Status::BodyTooLarge:
            case Status::BadContentLength: {
                opening->requestSeen = true;
                StreamConnection connection(stream);
                http::SendErrorPage(connection, http::texts::kBodyTooLarge);
                return;
            }
        }
        opening->requestSeen = true;
        opening->deadline.cancel();
        std::string request = opening->reader.text();
        opening->reader = http::RequestReader();  // the stream lives on; its request need not
        open(stream, std::move(request));
    });
    stream->startReading();
}

void SendPort::acceptWithRequest(asio::ip::tcp::socket socket, std::string request) {
    auto stream = makeStream(std::move(socket));
    stream->setDataHandler([this](SocketPushStream& self, std::string) {
        refuseRepeatedOpening(std::static_pointer_cast<SocketPushStream>(self.shared_from_this()));
    });
    stream->startReading();
    open(stream, std::move(request));
}

// A repeated opening request on an open stream: its tag is used up, so it gets the
// unknown-tag answer, and closing the stream ends the stay.
void SendPort::refuseRepeatedOpening(const std::shared_ptr<SocketPushStream>& stream) {
    StreamConnection connection(stream);
    http::SendErrorPage(connection, texts::kLoginFirst + m_server.state().homePage() + texts::kLoginFirstEnd);
}

void SendPort::open(const std::shared_ptr<SocketPushStream>& stream, std::string request) {
    // The entry rules may wait on the database and hash a password.
    asio::post(m_server.workers(), [this, stream, request = std::move(request)] { m_opening.open(stream, request); });
}

}  // namespace engine
