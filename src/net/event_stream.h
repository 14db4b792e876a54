// A chatter's stream as server-sent events (GET /events): each push message becomes one
// numbered event. The stay outlives its connection: when the connection drops without the
// chatter leaving, lines keep collecting for a grace period, and a reconnect that names the
// last event it saw gets every later one, once each and in order, on its new connection.
#pragma once

#include <asio.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/push_stream.h"
#include "net/socket_push_stream.h"

namespace net {

class EventStream : public engine::PushStream, public std::enable_shared_from_this<EventStream> {
public:
    struct Options {
        // Bytes of events held since a drop; past it the stay ends. Of those written before,
        // the last 16 KiB are kept for a reconnect that lost them in flight.
        std::size_t queueCap = 1 << 20;
        // How long a dropped connection keeps the stay; zero leaves at once.
        std::chrono::milliseconds grace{30000};
        // A comment line at least this often keeps proxies from cutting an idle stream.
        std::chrono::milliseconds keepAlive{25000};
    };
    // Runs once, when the stay ends (closed by the server, grace over, cap passed).
    using ClosedHandler = std::function<void(EventStream&)>;

    enum class Resume { Replayed, Missed, Refused };

    // ip and handle are those of the first connection: the stay's address and log handle.
    EventStream(asio::any_io_executor executor, Options options, std::string ip, std::uint64_t handle);
    ~EventStream() override;

    void setClosedHandler(ClosedHandler handler) { m_onClosed = std::move(handler); }
    // The first connection: the answer header, then whatever has been queued.
    void attach(std::shared_ptr<SocketPushStream> carrier);
    // A reconnect from the stay's own address. Replayed: every event after lastId follows
    // the header. Missed: lastId is no longer held (or was never sent); the caller sends the
    // chatter a fresh start. Refused: another address, or the stay has ended.
    Resume resume(std::shared_ptr<SocketPushStream> carrier, std::uint64_t lastId);

    void send(engine::PushLine line) override;
    bool enqueue(engine::PushLine line) override;
    void flush() override;
    void close() override;
    bool isConnected() const override { return !m_ended.load(std::memory_order_acquire); }
    std::string remoteIp() const override { return m_ip; }  // fixed for the stay
    std::uint64_t handle() const override { return m_handle; }

    // For tests and metrics: whether the stay is waiting for a reconnect.
    bool inGrace() const;
    std::uint64_t lastEventId() const;

private:
    // The data is shared by every stream the line went to; only the id is the chatter's own.
    struct Event {
        std::uint64_t id;
        engine::PushLine data;
        std::size_t size() const;
    };

    // Appends the line's events; true when the carrier's write is owed by the caller.
    bool queueLocked(const engine::PushLine& line);
    bool writeLocked(const Event& event);
    void writeLocked(const engine::PushLine& bytes);
    void hold(Event event);
    void connectLocked(std::shared_ptr<SocketPushStream> carrier);
    void carrierClosed(SocketPushStream& carrier);
    void startGraceLocked();
    void scheduleKeepAlive();
    // Ends the stay; the closed handler runs later, on the strand.
    void end();

    asio::strand<asio::any_io_executor> m_strand;
    Options m_options;
    std::string m_ip;
    std::uint64_t m_handle = 0;

    mutable std::mutex m_mutex;
    std::shared_ptr<SocketPushStream> m_carrier;
    std::shared_ptr<SocketPushStream> m_owed;  // the carrier whose write an enqueue handed out
    std::deque<Event> m_recent;
    std::size_t m_recentBytes = 0;
    std::uint64_t m_lastId = 0;
    std::size_t m_bytesSinceDrop = 0;
    bool m_closing = false;
    bool m_inGrace = false;
    bool m_attached = false;  // the first connection has been handed over
    // Lines that arrive now are held, not written: before the first connection or in a grace.
    bool unwritten() const { return m_inGrace || !m_attached; }
    std::uint64_t m_graceRound = 0;
    std::atomic<bool> m_ended{false};
    asio::steady_timer m_keepAliveTimer;  // on the strand only
    ClosedHandler m_onClosed;
};

// The events of one push line's messages, without their ids: UTF-8 data lines (a text with
// line breaks as several) and the blank line that ends the event; null for a keep-alive.
// Converted once per line and thread, and shared by every stream the line goes to.
const std::vector<engine::PushLine>& eventDataOf(const engine::PushLine& line);

// The answer header of an event stream, with the browser's retry time.
const std::string& eventStreamHeader();

// A refusal as one event and the end of the stream (text GBK, as the page words it).
std::string refusedEvent(const std::string& gbkText);

}  // namespace net
