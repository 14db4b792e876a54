#include "http/socket_connection.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

#include "http/unread_input.h"

namespace http {
namespace {

// The most an answer may hold for a slow peer besides the file it streams: far more
// than any page, and a bound on what a peer that never reads can cost.
constexpr std::size_t kTailCap = 1 << 20;

}  // namespace


SocketConnection::SocketConnection(net::AcceptedSocket socket, std::chrono::milliseconds writeTimeout,
                                   std::string remoteIp)
    : m_socket(std::move(socket)), m_writeTimeout(writeTimeout), m_remoteIp(std::move(remoteIp)) {}

SocketConnection::~SocketConnection() { close(); }

std::string SocketConnection::remoteIp() const {
    if (m_remoteIp.empty())
        if (const auto peer = m_socket.peer()) m_remoteIp = peer->to_string();
    return m_remoteIp;
}

bool SocketConnection::write(std::string_view bytes) {
    if (m_failed) return false;
    if (m_tail) return m_tail->append(bytes) || fail();
    if (!m_socket.is_open()) return false;
    // A second small write must not wait for the peer to acknowledge the first.
    if (++m_writes == 2) {
        const int on = 1;
        ::setsockopt(m_socket.native_handle(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    }
    return sendOrHandOver(bytes);
}

bool SocketConnection::writeFile(FileSource file) {
    if (m_failed) return false;
    std::string chunk;
    while (!m_tail && file.left() > 0) {
        chunk.clear();
        const bool whole = file.next(chunk, kFileChunkBytes);
        if (!write(chunk)) return false;
        if (!whole) return fail();
    }
    if (file.left() == 0) return true;
    return m_tail->appendFile(std::move(file)) || fail();
}

bool SocketConnection::sendOrHandOver(std::string_view bytes) {
    const int fd = m_socket.native_handle();
    while (!bytes.empty()) {
        const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (sent >= 0) {
            bytes.remove_prefix(static_cast<std::size_t>(sent));
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            remoteIp();  // asked later, when the tail owns the socket
            m_tail = std::make_shared<AsyncTail>(std::move(m_socket).registered(), m_writeTimeout, kTailCap);
            return m_tail->append(bytes) || fail();
        } else if (errno != EINTR) {
            return fail();
        }
    }
    return true;
}

std::shared_ptr<Connection> SocketConnection::takeOver() {
    auto moved = std::make_shared<SocketConnection>(std::move(m_socket), m_writeTimeout);
    moved->m_remoteIp = m_remoteIp;
    moved->m_writes = m_writes;
    moved->m_failed = m_failed;
    moved->m_tail = std::move(m_tail);
    m_tail.reset();
    m_failed = true;
    return moved;
}

void SocketConnection::close() {
    if (m_tail) {
        m_tail->finish();
        m_tail.reset();
        m_failed = true;  // writes after the close fail, as they always did
        return;
    }
    if (!m_socket.is_open()) return;
    discardUnreadInput(m_socket.native_handle());
    m_socket.close();
}

bool SocketConnection::fail() {
    m_failed = true;
    return false;
}

}  // namespace http
