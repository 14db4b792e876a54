#include "engine/socket_push_stream.h"

#include <vector>

#include "store/log.h"

namespace engine {
namespace {

// Lines that queued up while a write was in flight go out in one gather write.
constexpr std::size_t kMaxLinesPerWrite = 64;

}  // namespace

SocketPushStream::SocketPushStream(asio::ip::tcp::socket socket, std::size_t queueCap)
    : m_socket(std::move(socket)), m_strand(asio::make_strand(m_socket.get_executor())), m_cap(queueCap) {
    asio::error_code ec;
    const auto endpoint = m_socket.remote_endpoint(ec);
    if (!ec) {
        const auto address = endpoint.address();
        m_ip = address.is_v6() && address.to_v6().is_v4_mapped()
                   ? asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6()).to_string()
                   : address.to_string();
    }
    m_handle = static_cast<std::uint64_t>(m_socket.native_handle());
}

void SocketPushStream::startReading() {
    asio::dispatch(m_strand, [self = shared_from_this()] {
        if (self->m_finished) return;
        self->m_socket.async_read_some(
            asio::buffer(self->m_readBuffer),
            asio::bind_executor(self->m_strand, [self](const asio::error_code& ec, std::size_t n) {
                if (ec) {
                    // The peer went away (or we closed): every path ends in finish().
                    {
                        std::scoped_lock lock(self->m_mutex);
                        self->m_closed = true;
                        self->m_queue.clear();
                        self->m_queuedBytes = 0;
                    }
                    self->finish();
                    return;
                }
                if (self->m_onData) self->m_onData(*self, std::string(self->m_readBuffer.data(), n));
                self->startReading();
            }));
    });
}

void SocketPushStream::send(PushLine line) {
    if (!line || line->empty()) return;
    bool overflow = false;
    bool startWrite = false;
    {
        std::scoped_lock lock(m_mutex);
        if (m_closed || m_closing) return;
        if (m_queuedBytes + line->size() > m_cap) {
            overflow = true;
        } else {
            m_queuedBytes += line->size();
            m_queue.push_back(std::move(line));
            if (!m_writing) startWrite = m_writing = true;
        }
    }
    if (overflow) {
        abort("slow consumer");
        return;
    }
    if (startWrite) asio::post(m_strand, [self = shared_from_this()] { self->writeSome(); });
}

void SocketPushStream::writeSome() {
    std::vector<asio::const_buffer> buffers;
    std::vector<PushLine> held;
    {
        std::scoped_lock lock(m_mutex);
        if (m_closed) {
            m_writing = false;
            return;
        }
        if (m_queue.empty()) {
            m_writing = false;
            if (!m_closing) return;
            m_closed = true;
        } else {
            const std::size_t count = std::min(m_queue.size(), kMaxLinesPerWrite);
            for (std::size_t i = 0; i < count; ++i) {
                held.push_back(m_queue[i]);
                buffers.emplace_back(asio::buffer(*m_queue[i]));
            }
        }
    }
    if (held.empty()) {
        // Graceful close: the queue is written.
        asio::error_code ignored;
        m_socket.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
        m_socket.close(ignored);
        finish();
        return;
    }
    asio::async_write(m_socket, buffers,
                      asio::bind_executor(m_strand, [self = shared_from_this(), held = std::move(held)](
                                                        const asio::error_code& ec, std::size_t) {
                          self->onWritten(ec, held.size());
                      }));
}

void SocketPushStream::onWritten(const asio::error_code& ec, std::size_t lineCount) {
    if (ec) {
        // A peer that went away is an ordinary goodbye, not worth a log line.
        if (ec != asio::error::operation_aborted) abort("");
        return;
    }
    {
        std::scoped_lock lock(m_mutex);
        for (std::size_t i = 0; i < lineCount && !m_queue.empty(); ++i) {
            m_queuedBytes -= m_queue.front()->size();
            m_queue.pop_front();
        }
    }
    writeSome();
}

void SocketPushStream::close() {
    bool startWrite = false;
    {
        std::scoped_lock lock(m_mutex);
        if (m_closed || m_closing) return;
        m_closing = true;
        if (!m_writing) startWrite = m_writing = true;
    }
    if (startWrite) asio::post(m_strand, [self = shared_from_this()] { self->writeSome(); });
}

void SocketPushStream::abort(const std::string& reason) {
    std::size_t dropped = 0;
    {
        std::scoped_lock lock(m_mutex);
        if (m_closed) return;
        m_closed = true;
        dropped = m_queuedBytes;
        m_queue.clear();
        m_queuedBytes = 0;
    }
    if (!reason.empty()) try {
        store::WriteLog("push stream " + m_ip + " closed: " + reason + " (" + std::to_string(dropped) +
                            " bytes queued)",
                        "error");
    } catch (...) {
    }
    asio::post(m_strand, [self = shared_from_this()] {
        asio::error_code ignored;
        self->m_socket.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
        self->m_socket.close(ignored);
        self->finish();
    });
}

bool SocketPushStream::isConnected() const {
    std::scoped_lock lock(m_mutex);
    return !m_closed;
}

std::size_t SocketPushStream::queuedBytes() const {
    std::scoped_lock lock(m_mutex);
    return m_queuedBytes;
}

// Runs on the strand.
void SocketPushStream::finish() {
    if (m_finished) return;
    m_finished = true;
    asio::error_code ignored;
    m_socket.close(ignored);
    if (m_onClosed) m_onClosed(*this);
    m_onClosed = nullptr;
    m_onData = nullptr;
}

}  // namespace engine
