#include "http/async_tail.h"

#include "http/unread_input.h"

namespace http {

AsyncTail::AsyncTail(asio::ip::tcp::socket socket, std::chrono::milliseconds idleTimeout, std::size_t cap)
    : m_socket(std::move(socket)),
      m_strand(asio::make_strand(m_socket.get_executor())),
      m_deadline(m_strand),
      m_idleTimeout(idleTimeout),
      m_cap(cap) {}

bool AsyncTail::append(std::string_view bytes) {
    std::scoped_lock lock(m_mutex);
    if (m_failed || m_finishing) return false;
    if (m_queuedBytes + bytes.size() > m_cap) {
        m_failed = true;
        wake();
        return false;
    }
    m_queue.emplace_back(bytes);
    m_queuedBytes += bytes.size();
    wake();
    return true;
}

bool AsyncTail::appendFile(FileSource file) {
    std::scoped_lock lock(m_mutex);
    if (m_failed || m_finishing || m_file) return false;
    m_file.emplace(std::move(file));
    wake();
    return true;
}

void AsyncTail::finish() {
    std::scoped_lock lock(m_mutex);
    m_finishing = true;
    wake();
}

void AsyncTail::wake() {
    if (m_writing) return;
    m_writing = true;
    asio::post(m_strand, [self = shared_from_this()] { self->writeNext(); });
}

// Runs on the strand; one write in flight at a time.
void AsyncTail::writeNext() {
    std::unique_lock lock(m_mutex);
    if (m_failed) {
        m_writing = false;
        lock.unlock();
        fail();
        return;
    }
    if (m_queue.empty() && m_file && m_file->left() > 0) {
        // One chunk at a time: what a slow peer costs stays bounded whatever the file.
        std::string chunk;
        const bool whole = m_file->next(chunk, kFileChunkBytes);
        if (!whole) m_file.reset();  // a file that shrank or failed: what was read still goes
        if (!chunk.empty()) {
            m_queuedBytes += chunk.size();
            m_queue.push_back(std::move(chunk));
        }
    }
    if (m_queue.empty()) {
        m_writing = false;
        const bool done = m_finishing && (!m_file || m_file->left() == 0);
        lock.unlock();
        if (done) closeGracefully();
        return;
    }
    const std::string& front = m_queue.front();
    lock.unlock();

    m_deadline.expires_after(m_idleTimeout);
    m_deadline.async_wait([self = shared_from_this()](const asio::error_code& ec) {
        if (!ec) self->fail();
    });
    asio::async_write(m_socket, asio::buffer(front),
                      asio::bind_executor(m_strand, [self = shared_from_this()](const asio::error_code& ec, std::size_t) {
                          self->m_deadline.cancel();
                          if (ec) {
                              self->fail();
                              return;
                          }
                          {
                              std::scoped_lock lock(self->m_mutex);
                              self->m_queuedBytes -= self->m_queue.front().size();
                              self->m_queue.pop_front();
                          }
                          self->writeNext();
                      }));
}

// On the strand: the peer stopped taking bytes, went away, or the answer grew too big.
// The queue stays as it is: a write in flight still points into its front.
void AsyncTail::fail() {
    {
        std::scoped_lock lock(m_mutex);
        m_failed = true;
        m_file.reset();
    }
    asio::error_code ignored;
    m_socket.close(ignored);
}

void AsyncTail::closeGracefully() {
    if (!m_socket.is_open()) return;
    discardUnreadInput(m_socket.native_handle());
    asio::error_code ignored;
    m_socket.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    m_socket.close(ignored);
}

}  // namespace http
