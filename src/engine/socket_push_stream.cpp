/*
 * Pushes lines to one client through a byte-capped queue. Any thread may add a line; whoever finds
 * no write in progress sets m_writing and starts flush, which sends until the queue is empty or
 * the socket is full. The mutex guards the queue and the writing, closing and closed flags, while
 * reads, waits and the final close run on the strand. An orderly close drains the queue first, an
 * abort drops it, and both end in finish.
 */
#include "engine/socket_push_stream.h"

#include <sys/socket.h>
#include <sys/uio.h>

#include <cerrno>
#include <vector>

#include "base/metrics.h"
#include "store/log.h"

namespace engine {

SocketPushStream::SocketPushStream(asio::ip::tcp::socket socket, std::size_t queueCap)
    : m_socket(std::move(socket)), m_strand(asio::make_strand(m_socket.get_executor())), m_cap(queueCap) {
    asio::error_code ec;
    // Lines queued meanwhile already go out together; one alone must not wait for the
    // peer to acknowledge the one before it.
    m_socket.set_option(asio::ip::tcp::no_delay(true), ec);
    const auto endpoint = m_socket.remote_endpoint(ec);
    // The peer may be gone already, and then no address is recorded. An IPv4 client seen through
    // an IPv6 socket is stored in plain IPv4 form, so it has one spelling.
    if (!ec) {
        const auto address = endpoint.address();
        m_ip = address.is_v6() && address.to_v6().is_v4_mapped()
                   ? asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6()).to_string()
                   : address.to_string();
    }
    m_handle = static_cast<std::uint64_t>(m_socket.native_handle());
    base::metrics().pushStreamsOpen.add();
}

SocketPushStream::~SocketPushStream() {
    // finish lowers the gauge itself, so m_finished keeps the stream from being counted out twice.
    if (!m_finished) base::metrics().pushStreamsOpen.sub();
}

// Each completion asks for the next read, so one is pending at a time, and its captured self keeps
// the stream alive. This pending read is also how a departed peer is noticed on an idle stream.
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

// True tells the caller that it now owns the write and must start flush. False covers an empty
// line, a closing or closed stream, a write already in progress, and overflow. Reaching the cap
// exactly is allowed: with a cap of 1000 and 900 bytes queued, a 100-byte line fits, while 101
// bytes abort the stream.
bool SocketPushStream::enqueue(PushLine line) {
    if (!line || line->empty()) return false;
    bool overflow = false;
    bool idle = false;
    {
        std::scoped_lock lock(m_mutex);
        if (m_closed || m_closing) return false;
        if (m_queuedBytes + line->size() > m_cap) {
            overflow = true;
        } else {
            m_queuedBytes += line->size();
            m_queue.push_back(std::move(line));
            if (!m_writing) idle = m_writing = true;
        }
    }
    if (overflow) {
        base::metrics().slowConsumersClosed.add();
        abort("slow consumer");
    }
    return idle;
}

void SocketPushStream::send(PushLine line) {
    if (enqueue(std::move(line))) asio::post(m_strand, [self = shared_from_this()] { self->flush(); });
}

// The caller owns the write (m_writing). Holding m_mutex across the non-blocking send
// keeps the socket open under it: every close path marks m_closed under the same mutex.
void SocketPushStream::flush() {
    std::unique_lock lock(m_mutex);
    for (;;) {
        if (m_closed) {
            m_writing = false;
            return;
        }
        if (m_queue.empty()) {
            m_writing = false;
            // An orderly close takes effect here, once the queue has drained. Marking m_closed
            // before unlocking keeps a concurrent abort from posting a second close.
            if (!m_closing) return;
            m_closed = true;
            lock.unlock();
            asio::post(m_strand, [self = shared_from_this()] { self->closeOnStrand(); });
            return;
        }
        iovec parts[64];
        int count = 0;
        for (auto it = m_queue.begin(); it != m_queue.end() && count < 64; ++it, ++count) {
            const std::size_t skip = count == 0 ? m_frontWritten : 0;
            parts[count].iov_base = const_cast<char*>((*it)->data() + skip);
            parts[count].iov_len = (*it)->size() - skip;
        }
        msghdr message{};
        message.msg_iov = parts;
        message.msg_iovlen = static_cast<std::size_t>(count);
        // MSG_DONTWAIT keeps the call from blocking while the mutex is held, and MSG_NOSIGNAL
        // turns a broken connection into an error instead of a signal that could end the process.
        const ssize_t sent = ::sendmsg(m_socket.native_handle(), &message, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // A full send buffer: wait on the strand until the socket takes bytes again.
            lock.unlock();
            // m_writing stays set during the wait, so lines added meanwhile just queue up and this
            // flush sends them when it resumes.
            asio::post(m_strand, [self = shared_from_this()] {
                self->m_socket.async_wait(asio::socket_base::wait_write,
                                          asio::bind_executor(self->m_strand, [self](const asio::error_code& ec) {
                                              if (ec) {
                                                  if (ec != asio::error::operation_aborted) self->abort("");
                                                  return;
                                              }
                                              self->flush();
                                          }));
            });
            return;
        }
        if (sent < 0) {
            lock.unlock();
            abort("");
            return;
        }
        auto left = static_cast<std::size_t>(sent);
        base::metrics().bytesWritten.add(left);
        // With lines of 10 and 20 bytes and 15 sent, the first is popped and m_frontWritten
        // becomes 5, so the next send starts at byte 5 of the second. That line counts in full
        // towards m_queuedBytes, now 20, until its last byte is out.
        while (left > 0) {
            const std::size_t rest = m_queue.front()->size() - m_frontWritten;
            if (left < rest) {
                m_frontWritten += left;
                break;
            }
            left -= rest;
            m_queuedBytes -= m_queue.front()->size();
            m_queue.pop_front();
            m_frontWritten = 0;
        }
    }
}

void SocketPushStream::close() {
    bool startWrite = false;
    {
        std::scoped_lock lock(m_mutex);
        if (m_closed || m_closing) return;
        m_closing = true;
        // With no write running, one is started even for an empty queue, because flush is what
        // carries out the close.
        if (!m_writing) startWrite = m_writing = true;
    }
    if (startWrite) asio::post(m_strand, [self = shared_from_this()] { self->flush(); });
}

void SocketPushStream::closeOnStrand() {
    asio::error_code ignored;
    m_socket.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    m_socket.close(ignored);
    finish();
}

// Also cuts short an orderly close that is still draining, since just m_closed is tested. The
// first caller wins, and an empty reason logs nothing.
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
    if (!reason.empty())
        store::logLine("push stream " + m_ip + " closed: " + reason + " (" + std::to_string(dropped) + " bytes queued)",
                       "error");
    asio::post(m_strand, [self = shared_from_this()] { self->closeOnStrand(); });
}

bool SocketPushStream::isConnected() const {
    std::scoped_lock lock(m_mutex);
    // Still true while an orderly close drains the queue.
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
    base::metrics().pushStreamsOpen.sub();
    asio::error_code ignored;
    m_socket.close(ignored);
    if (m_onClosed) m_onClosed(*this);
    // The callbacks may hold references back to this stream; dropping them lets it be destroyed.
    m_onClosed = nullptr;
    m_onData = nullptr;
}

}  // namespace engine
