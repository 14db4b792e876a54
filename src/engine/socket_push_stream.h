// A push stream over a send-port socket: a bounded queue of whole lines, one write
// in flight, lines that queued up meanwhile going out together.
#pragma once

#include <asio.hpp>

#include <array>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "engine/push_stream.h"

namespace engine {

class SocketPushStream : public PushStream, public std::enable_shared_from_this<SocketPushStream> {
public:
    // onClosed runs once, on an I/O thread, after the socket has closed for any reason.
    using ClosedHandler = std::function<void(SocketPushStream&)>;
    // onData runs for bytes that arrive once the stream is open (a repeated opening request).
    using DataHandler = std::function<void(SocketPushStream&, std::string bytes)>;

    SocketPushStream(asio::ip::tcp::socket socket, std::size_t queueCap);
    ~SocketPushStream() override;

    void setClosedHandler(ClosedHandler handler) { m_onClosed = std::move(handler); }
    void setDataHandler(DataHandler handler) { m_onData = std::move(handler); }
    // Starts watching the socket for data and for the peer going away.
    void startReading();

    void send(PushLine line) override;
    bool enqueue(PushLine line) override;
    void flush() override;
    void close() override;
    bool isConnected() const override;
    const std::string& remoteIp() const override { return m_ip; }
    std::uint64_t handle() const override { return m_handle; }

    // Drops the queue and closes at once (slow consumer, write error); a non-empty
    // reason goes to the error log.
    void abort(const std::string& reason);
    std::size_t queuedBytes() const;
    // The strand every handler of this stream runs on; timers tied to the stream belong there.
    asio::any_io_executor executor() const { return m_strand; }

private:
    void closeOnStrand();
    void finish();

    asio::ip::tcp::socket m_socket;
    asio::strand<asio::any_io_executor> m_strand;
    std::string m_ip;
    std::uint64_t m_handle;
    std::size_t m_cap;

    mutable std::mutex m_mutex;
    std::deque<PushLine> m_queue;
    std::size_t m_queuedBytes = 0;
    std::size_t m_frontWritten = 0;  // bytes of the first queued line already sent
    bool m_writing = false;
    bool m_closing = false;   // close once the queue is written
    bool m_closed = false;
    bool m_finished = false;

    ClosedHandler m_onClosed;
    DataHandler m_onData;
    // Small: after the opening request a stream only watches for its peer going away.
    std::array<char, 1024> m_readBuffer{};
};

}  // namespace engine
