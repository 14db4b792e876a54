/*
 * Holds back a connection from a listed proxy until its PROXY header has been read, then passes
 * the socket on with the client's address. ProxyProtocolGate::admit lets other peers through
 * directly and gives the rest to a HeaderWait, which loops between waiting for readability,
 * peeking and parsing until the header is complete, refused or out of time. Its handlers run on
 * one strand, so the timer and the reads share its state without a lock. Pending handlers hold the
 * object by shared_ptr, and it goes when the last of them does.
 */
#include "net/proxy_protocol_gate.h"

#include <sys/socket.h>

#include <cerrno>
#include <memory>
#include <string>

#include "net/proxy_header.h"
#include "store/log.h"

namespace net {
namespace {

// As large as the longest header the parser accepts, so every valid one fits.
constexpr std::size_t kMostHeaderBytes = 4096;

// One connection whose header has not fully come. The bytes looked at are only peeked;
// bytes taken off the socket are header bytes for certain (a header still incomplete
// holds every byte before its end), so the client's own bytes stay where they are.
class HeaderWait : public std::enable_shared_from_this<HeaderWait> {
public:
    // The initialisers depend on the order the members are declared in: the strand needs
    // m_socket's executor, and the timer needs the strand.
    HeaderWait(asio::ip::tcp::socket socket, ProxyProtocolGate::Next next, std::chrono::milliseconds deadline)
        : m_socket(std::move(socket)), m_strand(asio::make_strand(m_socket.get_executor())), m_timer(m_strand),
          m_next(std::move(next)), m_deadline(deadline) {}

    // Needs an object already owned by a shared_ptr. The timer is set once for the whole header,
    // so sending it byte by byte wins no extra time.
    void start() {
        asio::dispatch(m_strand, [self = shared_from_this()] {
            self->m_timer.expires_after(self->m_deadline);
            self->m_timer.async_wait([self](asio::error_code ec) {
                if (!ec) self->refuse("no whole PROXY header in time");
            });
            self->waitReadable();
        });
    }

private:
    void waitReadable() {
        // Waits for readiness only and reads nothing, which leaves look() to decide how much to
        // take.
        m_socket.async_wait(asio::socket_base::wait_read,
                            asio::bind_executor(m_strand, [self = shared_from_this()](asio::error_code ec) {
                                if (ec) return self->closeQuietly();
                                self->look();
                            }));
    }

    void look() {
        // The deadline may have closed the socket while this handler was already queued.
        if (m_done) return;
        const int fd = m_socket.native_handle();
        char peeked[kMostHeaderBytes];
        // m_taken stays below the limit, so the size asked for is at least 1 and a result of 0
        // means the peer has closed its side.
        const ssize_t n = ::recv(fd, peeked, kMostHeaderBytes - m_taken.size(), MSG_PEEK | MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return waitReadable();
        if (n <= 0) return closeQuietly();
        const std::string seen = m_taken + std::string(peeked, static_cast<std::size_t>(n));
        const ProxyHeader header = parseProxyHeader(seen);
        switch (header.status) {
            case ProxyHeader::Status::Invalid: return refuse("no PROXY header");
            case ProxyHeader::Status::NeedMore:
                if (seen.size() >= kMostHeaderBytes) return refuse("PROXY header too long");
                // The peeked part has to come off the socket: left there, it would keep the socket
                // readable and the next wait would return at once, again and again.
                if (!take(static_cast<std::size_t>(n))) return closeQuietly();
                m_taken = seen;
                return waitReadable();
            case ProxyHeader::Status::Complete: break;
        }
        // Takes just the rest of the header. If 25 bytes of a 40-byte header were taken earlier
        // and 60 more are peeked, 15 are taken now and 45 stay for the client's reader.
        if (!take(header.length - m_taken.size())) return closeQuietly();
        finishWith(header.source);
    }

    // Takes n bytes off the socket that a peek has shown are there.
    bool take(std::size_t n) {
        char discard[kMostHeaderBytes];
        // A short read counts as failure, since the parse relied on all n bytes.
        return ::recv(m_socket.native_handle(), discard, n, MSG_DONTWAIT) == static_cast<ssize_t>(n);
    }

    // Runs on the strand. m_done is set first because cancelling cannot recall a timer handler
    // that is already queued; refuse() then sees the flag and leaves the connection alone.
    void finishWith(const std::optional<asio::ip::address>& source) {
        m_done = true;
        m_timer.cancel();
        asio::error_code ec;
        const auto endpoint = m_socket.remote_endpoint(ec);
        if (ec) return closeQuietly();
        const asio::ip::address peer = source ? *source : unmapped(endpoint.address());
        m_next(std::move(m_socket), peer);
    }

    void refuse(const std::string& reason) {
        if (m_done) return;
        asio::error_code ec;
        // Read before closing, as a closed socket has no remote endpoint. The peer may be gone
        // already, hence the "?".
        const auto endpoint = m_socket.remote_endpoint(ec);
        store::logLine("connection from " + (ec ? std::string("?") : unmapped(endpoint.address()).to_string()) +
                           " closed: " + reason,
                       store::LogKind::Error);
        closeQuietly();
    }

    // Can run twice, for example when a timeout's close makes the pending wait fail; the second
    // close changes nothing. Cancelling the timer lets go of the reference its handler holds.
    void closeQuietly() {
        m_done = true;
        m_timer.cancel();
        asio::error_code ignored;
        m_socket.close(ignored);
    }

    asio::ip::tcp::socket m_socket;
    asio::strand<asio::any_io_executor> m_strand;
    asio::steady_timer m_timer;
    ProxyProtocolGate::Next m_next;
    std::chrono::milliseconds m_deadline;
    std::string m_taken;  // header bytes already off the socket
    bool m_done = false;
};

}  // namespace

// Decides by the socket's own peer address before a byte is read. When there is no such address,
// `next` is not called; when no header is expected, it is called right here on the caller's
// thread.
void ProxyProtocolGate::admit(asio::ip::tcp::socket socket, Next next) const {
    const std::optional<asio::ip::address> found = peerOrClose(socket);
    if (!found) return;
    const asio::ip::address peer = *found;
    if (!expectsHeaderFrom(peer)) return next(std::move(socket), peer);
    std::make_shared<HeaderWait>(std::move(socket), std::move(next), m_deadline)->start();
}

}  // namespace net
