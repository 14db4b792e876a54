// GET /events: a chatter's stream as server-sent events, opened like a push stream, and
// reopened by the browser's reconnect within the stay's grace.
#include <charconv>
#include <optional>
#include <string_view>

#include "engine/engine_texts.h"
#include "engine/push_line.h"
#include "engine/push_message.h"
#include "engine/refusal_metrics.h"
#include "http/event_refusals.h"
#include "http/request_parser.h"
#include "http/send_port.h"
#include "http/socket_connection.h"
#include "net/event_stream.h"
#include "store/log.h"

namespace http {
namespace {

const base::GbkText kLinesMissed{"沃岑提示：连接中断期间的消息可能没有收到。"};

// Folds only A to Z, so the result does not depend on the locale.
bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

// Blanks and tabs go in front, control characters too at the back; the rest must be decimal digits
// to the end. " 42\r" gives 42, while "42x", "-1", an empty text and a number past 64 bits give
// nothing.
std::optional<std::uint64_t> parseId(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20) text.remove_suffix(1);
    std::uint64_t id = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), id);
    if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return id;
}

}  // namespace

// The browser's EventSource sends the header by itself; the parameter serves clients that
// cannot set headers. Nothing, or nothing readable, is a fresh opening.
std::optional<std::uint64_t> lastEventIdOf(const std::string& rawRequest) {
    std::string_view rest(rawRequest);
    const std::size_t headEnd = rest.find("\r\n\r\n");
    std::string_view head = rest.substr(0, headEnd);
    // Starts at the first line break, so the request line is not read as a header.
    for (std::size_t at = head.find("\r\n"); at != std::string_view::npos; at = head.find("\r\n", at + 2)) {
        // On the last line the inner find gives npos; the length is then far too large and substr
        // cuts it at the end of head.
        const std::string_view line = head.substr(at + 2, head.find("\r\n", at + 2) - (at + 2));
        const std::size_t colon = line.find(':');
        // The first header of this name decides: if its value is unreadable the answer is nothing,
        // and the parameter is not asked.
        if (colon != std::string_view::npos && equalsIgnoringCase(line.substr(0, colon), "Last-Event-ID"))
            return parseId(line.substr(colon + 1));
    }
    const std::string param = GetParam(ParseRequest(trimRequest(rawRequest)), "lastEventId");
    if (param.empty()) return std::nullopt;
    return parseId(param);
}

std::shared_ptr<net::SocketPushStream> SendPort::makeCarrier(asio::ip::tcp::socket socket) {
    auto carrier = std::make_shared<net::SocketPushStream>(std::move(socket), m_parts.streamQueueCap,
                                                            &m_parts.writeTurns);
    // Bytes that come after the opening request are dropped. The handler is set here, before
    // acceptEvents starts the reading.
    carrier->setDataHandler([](net::SocketPushStream&, std::string) {});
    return carrier;
}

// Takes a slot for the address, then goes one of three ways: a request with a readable last id is
// resumed at once, without the gate; one that refusedAtOnce picks out is told so and closed; the
// others go through m_gate to openEvents.
void SendPort::acceptEvents(asio::ip::tcp::socket socket, std::string request, std::string address) {
    engine::UnadmittedConnections::Slot slot = enterOrClose(socket, address);
    if (!slot) return;
    try {
        auto carrier = makeCarrier(std::move(socket));
        carrier->setRemoteIp(address);
        carrier->startReading();
        const engine::EntryRequest entry = entryRequestOf(request);
        if (const std::optional<std::uint64_t> lastId = lastEventIdOf(request)) {
            resumeEvents(carrier, entry, *lastId);
            return;
        }
        if (refusedAtOnce(address, entry)) {
            carrier->send(std::make_shared<const std::string>(
                net::refusedEvent(eventRefusalText(engine::EntryRefusal::TooManyAttempts))));
            carrier->close();
            return;
        }
        // The lambda's copy of slot keeps the connection counted while it waits at the gate; on
        // the other paths the slot goes when this method returns.
        m_gate.enter(address, [this, carrier, request = std::move(request), address, slot] {
            openEvents(carrier, request, address, slot);
        });
    } catch (const std::exception& e) {
        store::logFailure(engine::texts::kOpeningFailed, e);
    }
}

// Makes the EventStream that stands for the chatter, with the carrier's address and handle, and
// passes openNow two callbacks: one that refuses on the carrier, one that attaches the carrier to
// the stream.
void SendPort::openEvents(const std::shared_ptr<net::SocketPushStream>& carrier, const std::string& request,
                          const std::string& address, engine::UnadmittedConnections::Slot slot) {
    try {
        net::EventStream::Options options;
        options.queueCap = m_parts.streamQueueCap;
        options.grace = m_parts.resumeGrace;
        auto stream = std::make_shared<net::EventStream>(carrier->executor(), options, carrier->remoteIp(),
                                                         carrier->handle());
        m_parts.state.streamOpened(stream);
        // The stream comes in as an argument; capturing its shared_ptr here would make the stream
        // own itself. weak_from_this().lock() gives null instead of throwing if the last owner is
        // already gone.
        stream->setClosedHandler([&parts = m_parts](net::EventStream& ended) {
            departAfterClose(parts, &ended, ended.weak_from_this().lock());
        });
        // Writes to the carrier directly, since the stream has none until the attach callback
        // runs. A refusal without a text just closes.
        const Refuse refuse = [carrier](engine::EntryRefusal refusal) {
            const std::string text = eventRefusalText(refusal);
            if (!text.empty()) carrier->send(std::make_shared<const std::string>(net::refusedEvent(text)));
            carrier->close();
        };
        openNow(stream, request, address, slot, refuse, [stream, carrier] { stream->attach(carrier); });
    } catch (const std::exception& e) {
        store::logFailure(engine::texts::kOpeningFailed, e);
        m_gate.done(address);
    }
}

// Finds the chatter's existing stream by tag and offers it the new carrier. Refused ends the
// carrier, Missed sends the room afresh, and any other result needs nothing more here.
void SendPort::resumeEvents(const std::shared_ptr<net::SocketPushStream>& carrier, const engine::EntryRequest& request,
                            std::uint64_t lastId) {
    const engine::UserInfo chatter =
        request.tag.empty() ? engine::UserInfo{} : m_parts.state.FindUserByTag("", request.tag);
    // Null when the chatter has no stream or one of another kind; both are handled as Refused.
    auto stream = std::dynamic_pointer_cast<net::EventStream>(chatter.Socket);
    const net::EventStream::Resume resumed =
        stream ? stream->resume(carrier, lastId) : net::EventStream::Resume::Refused;
    if (resumed == net::EventStream::Resume::Refused) {
        // Past the grace, another address, or a tag nobody holds: the unknown-tag answer.
        engine::countRefusal(engine::EntryRefusal::LoginFirst);
        // Goes out on the carrier, because stream may be null here.
        carrier->send(std::make_shared<const std::string>(
            net::refusedEvent(eventRefusalText(engine::EntryRefusal::LoginFirst))));
        carrier->close();
        return;
    }
    if (resumed == net::EventStream::Resume::Missed) {
        // The lines in between are gone: the page starts over from the room as it is now.
        if (auto start = m_parts.state.freshStart(chatter.ChannelName, chatter.UserTag))
            stream->send(std::make_shared<const std::string>(std::move(*start)));
        // Follows the fresh start, and is sent even when freshStart gives nothing, so the chatter
        // still learns of the gap.
        stream->send(std::make_shared<const std::string>(
            engine::MakePushLine(engine::PushMessage("system").add(kLinesMissed.str()).take())));
    }
}

}  // namespace http
