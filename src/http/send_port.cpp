#include "http/send_port.h"

#include "base/js_string.h"
#include "engine/engine_texts.h"
#include "engine/refusal_metrics.h"
#include "net/socket_push_stream.h"
#include "http/forwarded_for.h"
#include "http/http_texts.h"
#include "http/request_parser.h"
#include "http/request_reader.h"
#include "http/responses.h"
#include "http/socket_connection.h"
#include "http/stream_connection.h"
#include "http/stream_refusal_texts.h"
#include "store/log.h"

namespace http {
namespace {

// Per connection: the opening request being collected, and its deadline. Both are
// touched only on the stream's strand.
struct Opening {
    explicit Opening(asio::any_io_executor executor) : deadline(std::move(executor)) {}
    RequestReader reader;
    asio::steady_timer deadline;
    bool requestSeen = false;
    engine::UnadmittedConnections::Slot slot;
};

// A refusal written straight on the socket, small enough to go at once.
constexpr std::chrono::milliseconds kRefusalWriteTimeout{6000};

std::string loginFirst(const std::string& homePage) {
    // The address is a setting; written into a script string, it must not end it.
    return texts::kLoginFirst + base::escapeJsString(homePage, '"') + texts::kLoginFirstEnd;
}

}  // namespace

std::string trimValue(const std::string& value) {
    std::size_t begin = 0;
    std::size_t end = value.size();
    while (begin < end && static_cast<unsigned char>(value[begin]) <= 0x20) ++begin;
    while (end > begin && static_cast<unsigned char>(value[end - 1]) <= 0x20) --end;
    return value.substr(begin, end - begin);
}

engine::EntryRequest entryRequestOf(const std::string& rawRequest) {
    const std::string params = ParseRequest(trimRequest(rawRequest));
    engine::EntryRequest request;
    request.tag = trimValue(GetParam(params, "usertag"));
    request.channel = trimValue(GetParam(params, "channel"));
    request.user = trimValue(GetParam(params, "user"));
    request.password = trimValue(GetParam(params, "password"));
    request.sex = trimValue(GetParam(params, "sex"));
    return request;
}

void refuseStream(const std::shared_ptr<engine::PushStream>& stream, engine::EntryRefusal refusal,
                  const std::string& homePage) {
    using engine::EntryRefusal;
    auto asErrorPage = [&](const std::string& text) {
        StreamConnection connection(stream);
        SendErrorPage(connection, text);
    };
    // A browser takes nothing without a status line, so these get the plain answer
    // header first; the script after it is unchanged.
    auto asItStands = [&](const std::string& text) { stream->sendText(MakeHeader("", "") + text); };
    switch (refusal) {
        case EntryRefusal::LoginFirst: asErrorPage(loginFirst(homePage)); break;
        case EntryRefusal::AlreadyOnline: asErrorPage(texts::kAlreadyOnline.str()); break;
        case EntryRefusal::SameAddress: asErrorPage(texts::kSameAddress.str()); break;
        case EntryRefusal::RoomLocked: asItStands(texts::kRoomLocked.str()); break;
        case EntryRefusal::AddressBanned: asErrorPage(texts::kAddressBanned.str()); break;
        case EntryRefusal::NameInRoom: asErrorPage(texts::kNameInRoom.str()); break;
        case EntryRefusal::RoomFull: asItStands(texts::kRoomFull.str()); break;
        case EntryRefusal::NoNewRooms: asItStands(texts::kNoNewRooms.str()); break;
        case EntryRefusal::TooManyAttempts: asErrorPage(texts::kTooManyAttempts.str()); break;
        case EntryRefusal::Failed: break;
        case EntryRefusal::TooManyStreams: asErrorPage(texts::kTooManyStreams.str()); break;
        case EntryRefusal::Busy: asErrorPage(texts::kBusy.str()); break;
    }
    stream->close();
}

SendPort::Refuse SendPort::refuserOf(const std::shared_ptr<net::SocketPushStream>& stream) const {
    return [stream, &state = m_parts.state](engine::EntryRefusal refusal) {
        refuseStream(stream, refusal, state.homePage());
    };
}

void SendPort::departAfterClose(SendParts& parts, const engine::PushStream* ended,
                                std::shared_ptr<engine::PushStream> kept) {
    if (!parts.state.waitsOnCalls() || !kept) return parts.membership.streamDisconnected(ended);
    asio::post(parts.slowPool, [&parts, kept] { parts.membership.streamDisconnected(kept.get()); });
}

SendPort::SendPort(SendParts parts, std::chrono::milliseconds readDeadline, std::size_t openingsPerAddress)
    : m_parts(parts),
      m_opening(parts.state, parts.membership, parts.database, parts.passwordBudget),
      m_readDeadline(readDeadline),
      m_gate(openingsPerAddress) {}

std::shared_ptr<net::SocketPushStream> SendPort::makeStream(asio::ip::tcp::socket socket) {
    auto stream = std::make_shared<net::SocketPushStream>(std::move(socket), m_parts.streamQueueCap,
                                                           &m_parts.writeTurns);
    m_parts.state.streamOpened(stream);
    stream->setClosedHandler([&parts = m_parts](net::SocketPushStream& closed) {
        departAfterClose(parts, &closed, closed.weak_from_this().lock());
    });
    return stream;
}

// A place among the address's connections still opening; past its cap the socket is
// closed at once, before it costs a stream, a timer or a worker.
engine::UnadmittedConnections::Slot SendPort::enterOrClose(asio::ip::tcp::socket& socket, const std::string& address) {
    engine::UnadmittedConnections::Slot slot = m_parts.unadmitted.tryEnter(address);
    if (!slot) {
        asio::error_code ignored;
        socket.close(ignored);
    }
    return slot;
}

void SendPort::accept(asio::ip::tcp::socket socket) {
    if (const auto peer = net::peerOrClose(socket)) accept(std::move(socket), *peer);
}

void SendPort::accept(asio::ip::tcp::socket socket, const asio::ip::address& peer) {
    // A proxy carries many chatters: its connections take their place once the request
    // has named whose they are.
    const bool viaProxy = net::isTrustedProxy(m_parts.trustedProxies, peer);
    engine::UnadmittedConnections::Slot slot;
    if (!viaProxy && !(slot = enterOrClose(socket, peer.to_string()))) return;
    auto stream = makeStream(std::move(socket));
    stream->setRemoteIp(peer.to_string());
    // On the stream's strand, like the data handler: both read and set requestSeen.
    auto opening = std::make_shared<Opening>(stream->executor());
    opening->slot = std::move(slot);

    opening->deadline.expires_after(m_readDeadline);
    opening->deadline.async_wait([weak = std::weak_ptr<net::SocketPushStream>(stream), opening](const asio::error_code& ec) {
        if (ec || opening->requestSeen) return;
        // Silent until the deadline: closed without an answer.
        opening->slot.reset();
        if (auto s = weak.lock()) s->abort("");
    });

    stream->setDataHandler([this, opening, viaProxy, peer](net::SocketPushStream& self, std::string bytes) {
        auto stream = std::static_pointer_cast<net::SocketPushStream>(self.shared_from_this());
        if (opening->requestSeen) {
            refuseRepeatedOpening(stream);
            return;
        }
        using Status = RequestReader::Status;
        switch (opening->reader.feed(bytes)) {
            case Status::NeedMore: return;
            case Status::Complete: break;
            case Status::HeaderTooLarge: {
                opening->requestSeen = true;
                opening->slot.reset();
                StreamConnection connection(stream);
                SendErrorPage(connection, texts::kHeaderTooLarge);
                return;
            }
            case Status::BodyTooLarge:
            case Status::BadContentLength: {
                opening->requestSeen = true;
                opening->slot.reset();
                StreamConnection connection(stream);
                SendErrorPage(connection, texts::kBodyTooLarge);
                return;
            }
        }
        opening->requestSeen = true;
        opening->deadline.cancel();
        const std::string request = opening->reader.text();
        opening->reader = RequestReader();  // the stream lives on; its request need not
        if (viaProxy) {
            const std::string address = chatterAddress(peer, request, m_parts.trustedProxies);
            stream->setRemoteIp(address);
            if (!(opening->slot = m_parts.unadmitted.tryEnter(address))) return stream->abort("");
        }
        open(stream, request, std::move(opening->slot));
    });
    stream->startReading();
}

bool SendPort::refusedAtOnce(const std::string& address, const engine::EntryRequest& request) {
    // A password from an address that has spent its budget would be refused anyway; saying
    // so before a stream, a pool or the database is involved keeps a flood of them cheap.
    if (request.password.empty() || !m_parts.passwordBudget.spent(address)) return false;
    // This runs on an I/O thread; a shared store's tag is refused on the worker instead.
    if (m_parts.state.waitsOnCalls()) return false;
    // A tag that is not pending gets the log-in page, as always; a pending one is used up.
    if (request.tag.empty() || !m_parts.state.takePendingTag(request.tag, address)) return false;
    engine::countRefusal(engine::EntryRefusal::TooManyAttempts);
    return true;
}

void SendPort::acceptWithRequest(asio::ip::tcp::socket socket, std::string request, std::string address) {
    engine::UnadmittedConnections::Slot slot = enterOrClose(socket, address);
    if (!slot) return;
    if (refusedAtOnce(address, entryRequestOf(request))) {
        SocketConnection connection(std::move(socket), kRefusalWriteTimeout);
        SendErrorPage(connection, texts::kTooManyAttempts.str());
        return;
    }
    // The stream is made only when its turn comes: a waiting opening costs the state nothing.
    auto held = std::make_shared<asio::ip::tcp::socket>(std::move(socket));
    m_gate.enter(address, [this, held, request = std::move(request), address, slot] {
        try {
            auto stream = makeStream(std::move(*held));
            stream->setRemoteIp(address);
            stream->setDataHandler([this](net::SocketPushStream& self, std::string) {
                refuseRepeatedOpening(std::static_pointer_cast<net::SocketPushStream>(self.shared_from_this()));
            });
            stream->startReading();
            openNow(stream, request, address, slot, refuserOf(stream));
        } catch (const std::exception& e) {
            store::logFailure(engine::texts::kOpeningFailed, e);
            m_gate.done(address);
        }
    });
}

// A repeated opening request on an open stream: its tag is used up, so it gets the
// unknown-tag answer, and closing the stream ends the stay.
void SendPort::refuseRepeatedOpening(const std::shared_ptr<net::SocketPushStream>& stream) {
    StreamConnection connection(stream);
    SendErrorPage(connection, loginFirst(m_parts.state.homePage()));
}

void SendPort::open(const std::shared_ptr<net::SocketPushStream>& stream, const std::string& rawRequest,
                    engine::UnadmittedConnections::Slot slot) {
    if (refusedAtOnce(stream->remoteIp(), entryRequestOf(rawRequest))) {
        refuseStream(stream, engine::EntryRefusal::TooManyAttempts, m_parts.state.homePage());
        return;
    }
    m_gate.enter(stream->remoteIp(), [this, stream, rawRequest, slot = std::move(slot)] {
        openNow(stream, rawRequest, stream->remoteIp(), slot, refuserOf(stream));
    });
}

void SendPort::openNow(const std::shared_ptr<engine::PushStream>& stream, const std::string& rawRequest,
                       const std::string& address, engine::UnadmittedConnections::Slot slot, Refuse refuse,
                       std::function<void()> admitted) {
    // The entry rules may wait on the database and hash a password: the slow pool, so
    // that a flood of log-ins never delays a chat line.
    engine::EntryRequest request = entryRequestOf(rawRequest);
    const bool hashes = !request.password.empty();
    auto entry = [this, stream, request = std::move(request), address, slot, refuse, admitted]() mutable {
        try {
            if (const auto refusal = m_opening.open(stream, request))
                refuse(*refusal);
            else if (admitted)
                admitted();
        } catch (const std::exception& e) {
            store::logFailure(engine::texts::kOpeningFailed, e);
        }
        slot.reset();
        m_gate.done(address);
    };
    if (!hashes) {
        // An opening let through by the one before it, on its slow thread, runs next on
        // that thread: no other thread is woken for it.
        asio::defer(m_parts.slowPool, std::move(entry));
        return;
    }
    // A password to hash waits with the other checks; pushed out, it is refused unhashed.
    m_parts.passwordQueue.submit(std::move(entry), [this, address, slot, refuse]() mutable {
        try {
            engine::countRefusal(engine::EntryRefusal::TooManyAttempts);
            refuse(engine::EntryRefusal::TooManyAttempts);
        } catch (const std::exception& e) {
            store::logFailure(engine::texts::kOpeningFailed, e);
        }
        slot.reset();
        m_gate.done(address);
    });
}

}  // namespace http
