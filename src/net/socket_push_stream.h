// A push stream over a send-port socket: a bounded queue of whole lines, one write
// in flight, lines that queued up meanwhile going out together.
#pragma once

#include <asio.hpp>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/push_stream.h"

namespace net {

class WriteTurns;

class SocketPushStream : public engine::PushStream, public std::enable_shared_from_this<SocketPushStream> {
public:
    // onClosed runs once, on an I/O thread, after the socket has closed for any reason.
    using ClosedHandler = std::function<void(SocketPushStream&)>;
    // onData runs for bytes that arrive once the stream is open (a repeated opening request).
    using DataHandler = std::function<void(SocketPushStream&, std::string bytes)>;

    // Without turns, a stream that owes a write posts it to its own strand.
    SocketPushStream(asio::ip::tcp::socket socket, std::size_t queueCap, WriteTurns* turns = nullptr);
    ~SocketPushStream() override;

    void setClosedHandler(ClosedHandler handler) { m_onClosed = std::move(handler); }
    void setDataHandler(DataHandler handler) { m_onData = std::move(handler); }
    // Starts watching the socket for data and for the peer going away.
    void startReading();

    void send(engine::PushLine line) override;
    bool enqueue(engine::PushLine line) override;
    void flush() override;
    void close() override;
    bool isConnected() const override { return !m_closed.load(std::memory_order_acquire); }
    std::string remoteIp() const override;
    // The chatter's address once the opening request has named it (behind a trusted
    // proxy it is not the socket's); set before the stream is admitted.
    void setRemoteIp(std::string address);
    std::uint64_t handle() const override { return m_handle; }

    // Drops the queue and closes at once (slow consumer, write error); a non-empty
    // reason goes to the error log, once per stream.
    void abort(const std::string& reason);
    std::size_t queuedBytes() const;
    // Closed because its queue passed the cap (a slow consumer), not because the peer went.
    bool overflowed() const { return m_overflowed.load(std::memory_order_acquire); }
    // The strand every handler of this stream runs on; timers tied to the stream belong there.
    asio::any_io_executor executor() const { return m_strand; }

private:
    void onReadable(asio::error_code ec);
    void startWrite();
    void waitWritable();
    void dropQueueLocked();
    void popWritten(std::size_t bytes);
    void closeOnStrand();
    void finish();
    void logClosed(const std::string& reason, std::size_t dropped) const;

    asio::ip::tcp::socket m_socket;
    asio::strand<asio::any_io_executor> m_strand;
    WriteTurns* m_turns;
    std::string m_ip;  // under m_mutex: counts of the open streams read it under the state's lock
    std::uint64_t m_handle;
    std::size_t m_cap;

    mutable std::mutex m_mutex;
    // The lines still to write are m_queue[m_head..]; written ones are released as they go.
    std::vector<engine::PushLine> m_queue;
    std::size_t m_head = 0;
    std::size_t m_queuedBytes = 0;
    std::size_t m_frontWritten = 0;  // bytes of the first queued line already sent
    bool m_writing = false;   // a flush is owed or running; only its owner writes
    bool m_sending = false;   // the socket is in a send outside the mutex: nobody may close it
    bool m_closing = false;   // close once the queue is written
    std::atomic<bool> m_closed{false};  // set under m_mutex, read without it
    std::atomic<bool> m_overflowed{false};
    bool m_finished = false;

    ClosedHandler m_onClosed;
    DataHandler m_onData;
};

}  // namespace net
