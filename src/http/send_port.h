// The send port: every accepted connection becomes a push stream, opened by its request.
#pragma once

#include <asio.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "engine/chat_state.h"
#include "engine/server_room_store.h"
#include "engine/membership.h"
#include "engine/password_budget.h"
#include "engine/password_queue.h"
#include "engine/stream_opening.h"
#include "engine/unadmitted_connections.h"
#include "http/opening_gate.h"
#include "net/socket_push_stream.h"
#include "net/trusted_proxies.h"
#include "net/write_turns.h"
#include "store/chat_database.h"

namespace http {

// What the send port uses of the server; each must outlive the port.
struct SendParts {
    engine::ServerRoomStore& state;
    engine::Membership& membership;
    store::ChatDatabase& database;
    engine::PasswordBudget& passwordBudget;
    // Where an opening with a password waits for its hash.
    engine::PasswordQueue& passwordQueue;
    engine::UnadmittedConnections& unadmitted;
    // Where the streams start their writes.
    net::WriteTurns& writeTurns;
    // The entry rules of an opening without a password run here.
    asio::thread_pool& slowPool;
    std::size_t streamQueueCap;
    // Whose X-Forwarded-For names the chatter; none: every connection is its own chatter.
    const net::TrustedProxies* trustedProxies = nullptr;
    // How long an event stream's stay outlives a dropped connection.
    std::chrono::milliseconds resumeGrace{30000};
};

class SendPort {
public:
    // How many openings of one address are handled at once; the rest wait their turn.
    static constexpr std::size_t kOpeningsPerAddress = 4;

    explicit SendPort(SendParts parts, std::chrono::milliseconds readDeadline = std::chrono::milliseconds(6000),
                      std::size_t openingsPerAddress = kOpeningsPerAddress);

    // Called on an I/O thread for each accepted connection; returns at once.
    void accept(asio::ip::tcp::socket socket);
    // The same for a connection that stands for another address (a PROXY header's client).
    void accept(asio::ip::tcp::socket socket, const asio::ip::address& peer);
    // A connection whose whole opening request was read elsewhere (the /push path of the
    // listen port), with the chatter's address found there, streams exactly as if it had
    // arrived here.
    void acceptWithRequest(asio::ip::tcp::socket socket, std::string request, std::string address);
    // GET /events of the listen port: the same opening, as server-sent events; or, when the
    // request names the last event it saw, the reconnect of a dropped one.
    void acceptEvents(asio::ip::tcp::socket socket, std::string request, std::string address);

private:
    // A closed stream's chatter leaves: on the I/O thread that saw the close, unless the
    // store waits on another process; then on the slow pool, the stream kept till then.
    static void departAfterClose(SendParts& parts, const engine::PushStream* ended,
                                 std::shared_ptr<engine::PushStream> kept);
    // Words a refusal on whatever the opening came through, and closes it.
    using Refuse = std::function<void(engine::EntryRefusal)>;

    std::shared_ptr<net::SocketPushStream> makeStream(asio::ip::tcp::socket socket);
    Refuse refuserOf(const std::shared_ptr<net::SocketPushStream>& stream) const;
    // A connection under an event stream: not a chatter's stream of its own.
    std::shared_ptr<net::SocketPushStream> makeCarrier(asio::ip::tcp::socket socket);
    void openEvents(const std::shared_ptr<net::SocketPushStream>& carrier, const std::string& request,
                    const std::string& address, engine::UnadmittedConnections::Slot slot);
    void resumeEvents(const std::shared_ptr<net::SocketPushStream>& carrier, const engine::EntryRequest& request,
                      std::uint64_t lastId);
    // `slot` holds the connection's place among the address's unadmitted ones until the
    // entry rules are done with it.
    void open(const std::shared_ptr<net::SocketPushStream>& stream, const std::string& request,
              engine::UnadmittedConnections::Slot slot);
    // Inside the gate: the entry rules on the slow pool (behind the password checks when
    // the request brings a password), then the gate's next opening.
    void openNow(const std::shared_ptr<engine::PushStream>& stream, const std::string& request,
                 const std::string& address, engine::UnadmittedConnections::Slot slot, Refuse refuse,
                 std::function<void()> admitted = {});
    engine::UnadmittedConnections::Slot enterOrClose(asio::ip::tcp::socket& socket, const std::string& address);
    void refuseRepeatedOpening(const std::shared_ptr<net::SocketPushStream>& stream);
    // True when the opening is refused for the address's spent password budget, before
    // anything else; its tag is used up. The caller words the refusal.
    bool refusedAtOnce(const std::string& address, const engine::EntryRequest& request);

    SendParts m_parts;
    engine::StreamOpening m_opening;
    std::chrono::milliseconds m_readDeadline;
    OpeningGate m_gate;
};

// Leading and trailing blanks and control characters removed.
std::string trimValue(const std::string& value);

// The opening request's values, trimmed.
engine::EntryRequest entryRequestOf(const std::string& rawRequest);

// The last event a reconnecting event stream saw: its Last-Event-ID header, or else its
// lastEventId parameter; nothing for a fresh opening.
std::optional<std::uint64_t> lastEventIdOf(const std::string& rawRequest);

// Words the refusal on the stream (as the error page, or after the plain answer header) and closes it.
void refuseStream(const std::shared_ptr<engine::PushStream>& stream, engine::EntryRefusal refusal,
                  const std::string& homePage);

}  // namespace http
