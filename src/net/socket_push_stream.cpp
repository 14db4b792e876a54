#include "net/socket_push_stream.h"

#include <sys/socket.h>
#include <sys/uio.h>

#include <cerrno>
#include <system_error>

#include "base/metrics.h"
#include "net/push_close_texts.h"
#include "net/trusted_proxies.h"
#include "net/write_turns.h"
#include "store/log.h"

namespace net {

namespace {

// Lines per write; more wait for the next write of the same turn.
constexpr int kPartsPerWrite = 64;
// A drained queue keeps this many slots; a burst's larger array goes back to the heap.
// Every idle stream holds them, so they are few: a burst regrows in two steps.
constexpr std::size_t kKeptSlots = 4;
// Written lines are dropped from the front of the queue in runs of at least this many.
constexpr std::size_t kCompactAfter = 16;

// The buffer lives only in this frame, so that a departure's work after the read does
// not run 4 KB deeper in the I/O thread's stack.
[[gnu::noinline]] std::string readArrived(asio::ip::tcp::socket& socket, asio::error_code& ec) {
    char buffer[4096];
    const std::size_t n = socket.read_some(asio::buffer(buffer), ec);
    return ec ? std::string() : std::string(buffer, n);
}

}  // namespace

SocketPushStream::SocketPushStream(asio::ip::tcp::socket socket, std::size_t queueCap, WriteTurns* turns)
    : m_socket(std::move(socket)), m_strand(asio::make_strand(m_socket.get_executor())), m_turns(turns), m_cap(queueCap) {
    asio::error_code ec;
    // Lines queued meanwhile already go out together; one alone must not wait for the
    // peer to acknowledge the one before it.
    m_socket.set_option(asio::ip::tcp::no_delay(true), ec);
    // Reads happen only once the socket says it has data, into a buffer on the stack.
    m_socket.non_blocking(true, ec);
    const auto endpoint = m_socket.remote_endpoint(ec);
    if (!ec) m_ip = unmapped(endpoint.address()).to_string();
    m_handle = static_cast<std::uint64_t>(m_socket.native_handle());
    base::metrics().pushStreamsOpen.add();
    base::metrics().streamChanges.add();
}

SocketPushStream::~SocketPushStream() {
    if (!m_finished) base::metrics().pushStreamsOpen.sub();
    base::metrics().streamChanges.add();
}

// Waits for readability rather than keeping a read buffer per stream: after its opening
// request a stream only watches for its peer going away.
void SocketPushStream::startReading() {
    asio::dispatch(m_strand, [self = shared_from_this()] {
        if (self->m_finished) return;
        // Every idle stream holds this wait. Bound to the strand, its operation would carry
        // the strand and a second work guard (280 bytes rather than 136); so it carries
        // neither and its completion steps onto the strand.
        self->m_socket.async_wait(asio::socket_base::wait_read, [self](asio::error_code ec) {
            asio::dispatch(self->m_strand, [self, ec] { self->onReadable(ec); });
        });
    });
}

void SocketPushStream::onReadable(asio::error_code ec) {
    if (!ec) {
        std::string bytes = readArrived(m_socket, ec);
        if (ec == asio::error::would_block || ec == asio::error::try_again) {
            startReading();
            return;
        }
        if (!ec) {
            if (m_onData) m_onData(*this, std::move(bytes));
            startReading();
            return;
        }
    }
    // The peer went away (or we closed): every path ends in finish().
    bool sending = false;
    {
        std::scoped_lock lock(m_mutex);
        m_closed = true;
        sending = m_sending;
        if (!sending) dropQueueLocked();
    }
    // A send in flight closes the socket when it returns.
    if (!sending) finish();
}

bool SocketPushStream::enqueue(engine::PushLine line) {
    if (!line || line->empty()) return false;
    bool overflow = false;
    bool idle = false;
    {
        std::scoped_lock lock(m_mutex);
        if (m_closed || m_closing) return false;
        if (m_queuedBytes + line->size() > m_cap) {
            overflow = true;
            m_overflowed.store(true, std::memory_order_release);
        } else {
            m_queuedBytes += line->size();
            m_queue.push_back(std::move(line));
            if (!m_writing) idle = m_writing = true;
        }
    }
    if (overflow) {
        base::metrics().slowConsumersClosed.add();
        abort(texts::kSlowReader);
    }
    return idle;
}

void SocketPushStream::send(engine::PushLine line) {
    if (enqueue(std::move(line))) startWrite();
}

void SocketPushStream::startWrite() {
    if (m_turns)
        m_turns->owe(shared_from_this());
    else
        asio::post(m_strand, [self = shared_from_this()] { self->flush(); });
}

void SocketPushStream::dropQueueLocked() {
    std::vector<engine::PushLine>().swap(m_queue);
    m_head = 0;
    m_queuedBytes = 0;
    m_frontWritten = 0;
}

void SocketPushStream::popWritten(std::size_t bytes) {
    while (bytes > 0) {
        const std::size_t rest = m_queue[m_head]->size() - m_frontWritten;
        if (bytes < rest) {
            m_frontWritten += bytes;
            return;
        }
        bytes -= rest;
        m_queuedBytes -= m_queue[m_head]->size();
        m_queue[m_head].reset();
        ++m_head;
        m_frontWritten = 0;
    }
    if (m_head == m_queue.size()) {
        if (m_queue.capacity() > kKeptSlots) std::vector<engine::PushLine>().swap(m_queue);
        else m_queue.clear();
        m_head = 0;
    } else if (m_head >= kCompactAfter && 2 * m_head >= m_queue.size()) {
        m_queue.erase(m_queue.begin(), m_queue.begin() + static_cast<std::ptrdiff_t>(m_head));
        m_head = 0;
    }
}

// The caller owns the write (m_writing). The mutex is let go for the send itself, so
// that a broadcast queuing on this stream never waits for a system call; m_sending keeps
// every close path off the socket, and the lines being sent in the queue, meanwhile.
void SocketPushStream::flush() {
    int failedWith = 0;  // the error of the write that closed the stream, reported once unlocked
    std::size_t dropped = 0;
    std::unique_lock lock(m_mutex);
    for (;;) {
        if (m_closed) {
            m_writing = false;
            dropQueueLocked();
            lock.unlock();
            if (failedWith != 0) logClosed(texts::kWriteFailed + texts::whyWriteFailed(std::error_code(failedWith, std::generic_category())), dropped);
            asio::post(m_strand, [self = shared_from_this()] { self->closeOnStrand(); });
            return;
        }
        if (m_head == m_queue.size()) {
            m_writing = false;
            if (!m_closing) return;
            m_closed = true;
            lock.unlock();
            asio::post(m_strand, [self = shared_from_this()] { self->closeOnStrand(); });
            return;
        }
        iovec parts[kPartsPerWrite];
        int count = 0;
        for (std::size_t i = m_head; i < m_queue.size() && count < kPartsPerWrite; ++i, ++count) {
            const std::size_t skip = count == 0 ? m_frontWritten : 0;
            parts[count].iov_base = const_cast<char*>(m_queue[i]->data() + skip);
            parts[count].iov_len = m_queue[i]->size() - skip;
        }
        msghdr message{};
        message.msg_iov = parts;
        message.msg_iovlen = static_cast<std::size_t>(count);
        m_sending = true;
        lock.unlock();
        const ssize_t sent = ::sendmsg(m_socket.native_handle(), &message, MSG_DONTWAIT | MSG_NOSIGNAL);
        const int error = errno;
        lock.lock();
        m_sending = false;
        if (sent > 0) base::metrics().bytesWritten.add(static_cast<std::uint64_t>(sent));
        if (m_closed) continue;
        if (sent < 0 && error == EINTR) continue;
        if (sent < 0 && (error == EAGAIN || error == EWOULDBLOCK)) {
            lock.unlock();
            waitWritable();
            return;
        }
        if (sent < 0) {
            m_closed = true;
            failedWith = error;
            dropped = m_queuedBytes;
            continue;
        }
        popWritten(static_cast<std::size_t>(sent));
    }
}

// A full send buffer: wait on the strand until the socket takes bytes again.
void SocketPushStream::waitWritable() {
    asio::post(m_strand, [self = shared_from_this()] {
        self->m_socket.async_wait(asio::socket_base::wait_write,
                                  asio::bind_executor(self->m_strand, [self](const asio::error_code& ec) {
                                      if (ec) {
                                          if (ec != asio::error::operation_aborted)
                                              self->abort(texts::kWaitFailed + texts::whyWriteFailed(ec));
                                          return;
                                      }
                                      self->flush();
                                  }));
    });
}

void SocketPushStream::close() {
    bool owe = false;
    {
        std::scoped_lock lock(m_mutex);
        if (m_closed || m_closing) return;
        m_closing = true;
        if (!m_writing) owe = m_writing = true;
    }
    if (owe) startWrite();
}

void SocketPushStream::closeOnStrand() {
    asio::error_code ignored;
    m_socket.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    m_socket.close(ignored);
    finish();
}

void SocketPushStream::abort(const std::string& reason) {
    std::size_t dropped = 0;
    bool sending = false;
    {
        std::scoped_lock lock(m_mutex);
        if (m_closed) return;
        m_closed = true;
        dropped = m_queuedBytes;
        sending = m_sending;
        if (!sending) dropQueueLocked();
    }
    if (!reason.empty()) logClosed(reason, dropped);
    // A send in flight closes the socket when it returns.
    if (!sending) asio::post(m_strand, [self = shared_from_this()] { self->closeOnStrand(); });
}

std::string SocketPushStream::remoteIp() const {
    std::scoped_lock lock(m_mutex);
    return m_ip;
}

void SocketPushStream::setRemoteIp(std::string address) {
    std::scoped_lock lock(m_mutex);
    m_ip = std::move(address);
}

// Only the path that closed the stream calls it: one line per stream.
void SocketPushStream::logClosed(const std::string& reason, std::size_t dropped) const {
    store::logLine(texts::kPushStream + remoteIp() + texts::kClosedBecause + reason + texts::kQueuedBefore +
                       std::to_string(dropped) + texts::kQueuedAfter,
                   store::LogKind::Error);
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
    m_onClosed = nullptr;
    m_onData = nullptr;
}

}  // namespace net
