#include "net/tls_relay.h"

#include <openssl/err.h>

#include <array>

#include "store/log.h"

namespace net {
namespace {

// After the port has finished its answer, how long the client may take to close.
constexpr std::chrono::seconds kLinger{2};
constexpr std::size_t kChunk = 16 * 1024;  // one TLS record
// Chunks one side moves before the strand's other connections get their turn.
constexpr int kChunksPerTurn = 16;

// Bytes pass through here within one handler; only what a side cannot take at once is
// copied to the connection.
char* scratch() {
    thread_local std::array<char, kChunk> buffer;
    return buffer.data();
}

bool retriable(int sslError) { return sslError == SSL_ERROR_WANT_READ || sslError == SSL_ERROR_WANT_WRITE; }

}  // namespace

TlsRelay::TlsRelay(HandshakeQueue& handshakes, asio::io_context& records, asio::ip::tcp::socket tcp,
                   TlsContext context, asio::local::stream_protocol::socket plain, std::shared_ptr<void> held)
    : m_handshakes(handshakes),
      m_strand(asio::make_strand(records)),
      m_context(std::move(context)),
      m_tcp(std::move(tcp)),
      m_plain(std::move(plain)),
      m_timer(m_strand),
      m_held(std::move(held)) {
    // OpenSSL reads and writes the socket itself and must never block the strand.
    m_tcp.native_non_blocking(true);
    m_plain.non_blocking(true);
}

TlsRelay::~TlsRelay() { SSL_free(m_ssl); }

// The connection's OpenSSL state is made here, on the strand: under a flood of
// connections, its cost would otherwise fall on the I/O thread that accepted them.
bool TlsRelay::prepare() {
    m_ssl = SSL_new(m_context.get());
    if (m_ssl && SSL_set_fd(m_ssl, m_tcp.native_handle()) == 1) {
        SSL_set_accept_state(m_ssl);
        return true;
    }
    ERR_clear_error();
    store::logLine("TLS connection closed: OpenSSL has no room for another", store::LogKind::Error);
    return false;
}

void TlsRelay::start(std::chrono::milliseconds deadline, std::function<void()> handOver) {
    asio::post(m_strand, [self = shared_from_this(), deadline, handOver = std::move(handOver)]() mutable {
        if (self->m_ended || !self->prepare()) return self->end();
        self->m_handOver = std::move(handOver);
        self->m_timer.expires_after(deadline);
        self->m_timer.async_wait([self](asio::error_code ec) {
            if (ec || self->m_shaken) return;
            // An unfinished handshake costs no more; one on the handshake threads is ended on its way back.
            self->m_givenUp = true;
            if (!self->m_onHandshakeThreads) self->end();
        });
        self->shake();
    });
}

void TlsRelay::shutDown() {
    m_givenUp = true;
    asio::post(m_strand, [self = shared_from_this()] {
        if (!self->m_onHandshakeThreads) self->end();
    });
}

void TlsRelay::shake() {
    ERR_clear_error();
    const int result = SSL_do_handshake(m_ssl);
    shaken(result, SSL_get_error(m_ssl, result));
}

void TlsRelay::shaken(int result, int error) {
    if (m_ended) return;
    if (m_givenUp) return end();
    if (result == 1) {
        m_shaken = true;
        m_held.reset();
        m_timer.cancel();
        std::function<void()> handOver = std::move(m_handOver);
        handOver();
        readClient();
        readPort();
        return;
    }
    if (error == SSL_ERROR_WANT_X509_LOOKUP) return shakeFully();
    // The rest of a full handshake (its tickets) stays where it began, off the records.
    if (retriable(error)) return awaitClient(error, m_fullHandshake ? &TlsRelay::shakeFully : &TlsRelay::shake);
    end();  // plain text, a version too old, a client gone
}

void TlsRelay::shakeFully() {
    const bool begun = m_fullHandshake;
    m_fullHandshake = true;
    m_onHandshakeThreads = true;
    letFullHandshakeThrough(m_ssl);
    // The record loop must still run when the step comes back.
    auto step = [self = shared_from_this(), work = asio::make_work_guard(m_strand)] {
        int result = -1;
        int error = SSL_ERROR_SSL;
        if (!self->m_givenUp) {
            ERR_clear_error();
            result = SSL_do_handshake(self->m_ssl);
            error = SSL_get_error(self->m_ssl, result);  // this thread's error queue
        }
        asio::post(self->m_strand, [self, result, error] {
            self->m_onHandshakeThreads = false;
            self->shaken(result, error);
        });
    };
    if (begun) m_handshakes.goOn(std::move(step));
    else m_handshakes.begin(std::move(step));
}

// Client to port.
void TlsRelay::readClient() {
    for (int chunk = 0; chunk < kChunksPerTurn; ++chunk) {
        if (m_ended) return;
        ERR_clear_error();
        const int n = SSL_read(m_ssl, scratch(), static_cast<int>(kChunk));
        if (n > 0) {
            if (!toPort(scratch(), static_cast<std::size_t>(n))) return;
            continue;
        }
        const int error = SSL_get_error(m_ssl, n);
        if (retriable(error)) return awaitClient(error, &TlsRelay::readClient);
        return end();  // the client closed or broke the connection
    }
    asio::post(m_strand, [self = shared_from_this()] { self->readClient(); });
}

bool TlsRelay::toPort(const char* data, std::size_t size) {
    asio::error_code ec;
    const std::size_t sent = m_plain.write_some(asio::buffer(data, size), ec);
    if (ec && ec != asio::error::would_block) {
        end();
        return false;
    }
    if (sent == size) return true;
    m_toPort.assign(data + sent, size - sent);
    awaitPort(asio::socket_base::wait_write, &TlsRelay::flushPort);
    return false;
}

void TlsRelay::flushPort() {
    asio::error_code ec;
    const std::size_t sent = m_plain.write_some(asio::buffer(m_toPort), ec);
    if (ec && ec != asio::error::would_block) return end();
    m_toPort.erase(0, sent);
    if (!m_toPort.empty()) return awaitPort(asio::socket_base::wait_write, &TlsRelay::flushPort);
    std::string().swap(m_toPort);
    readClient();
}

// Port to client; the port's close ends the answer.
void TlsRelay::readPort() {
    for (int chunk = 0; chunk < kChunksPerTurn; ++chunk) {
        if (m_ended || m_lingering) return;
        asio::error_code ec;
        const std::size_t n = m_plain.read_some(asio::buffer(scratch(), kChunk), ec);
        if (ec == asio::error::would_block) return awaitPort(asio::socket_base::wait_read, &TlsRelay::readPort);
        if (ec) return linger();
        if (!toClient(scratch(), n)) return;
    }
    asio::post(m_strand, [self = shared_from_this()] { self->readPort(); });
}

bool TlsRelay::toClient(const char* data, std::size_t size) {
    ERR_clear_error();
    const int n = SSL_write(m_ssl, data, static_cast<int>(size));
    if (n > 0) return true;  // all of it: partial writes are off
    const int error = SSL_get_error(m_ssl, n);
    if (!retriable(error)) {
        end();
        return false;
    }
    m_toClient.assign(data, size);
    awaitClient(error, &TlsRelay::flushClient);
    return false;
}

void TlsRelay::flushClient() {
    ERR_clear_error();
    const int n = SSL_write(m_ssl, m_toClient.data(), static_cast<int>(m_toClient.size()));
    if (n > 0) {
        std::string().swap(m_toClient);
        return readPort();
    }
    const int error = SSL_get_error(m_ssl, n);
    if (retriable(error)) return awaitClient(error, &TlsRelay::flushClient);
    end();
}

// Only after OpenSSL found the socket drained or full: the loop's readiness is edge-triggered.
void TlsRelay::awaitClient(int sslError, Step then) {
    const auto wait = sslError == SSL_ERROR_WANT_WRITE ? asio::socket_base::wait_write : asio::socket_base::wait_read;
    m_tcp.async_wait(wait, asio::bind_executor(m_strand, [self = shared_from_this(), then](asio::error_code ec) {
        if (ec || self->m_ended) return self->end();
        ((*self).*then)();
    }));
}

void TlsRelay::awaitPort(asio::socket_base::wait_type wait, Step then) {
    m_plain.async_wait(wait, asio::bind_executor(m_strand, [self = shared_from_this(), then](asio::error_code ec) {
        if (ec || self->m_ended) return self->end();
        ((*self).*then)();
    }));
}

// Closing at once with the client's bytes unread would reset the answer in flight.
void TlsRelay::linger() {
    m_lingering = true;
    // The close_notify tells the client that the answer is whole.
    ERR_clear_error();
    SSL_shutdown(m_ssl);
    asio::error_code ignored;
    m_tcp.shutdown(asio::socket_base::shutdown_send, ignored);
    m_timer.expires_after(kLinger);
    m_timer.async_wait([self = shared_from_this()](asio::error_code ec) {
        if (!ec) self->end();
    });
}

// On the strand, never while the handshake threads hold the connection.
void TlsRelay::end() {
    if (m_ended) return;
    m_ended = true;
    m_held.reset();
    m_handOver = nullptr;
    m_timer.cancel();
    asio::error_code ignored;
    m_tcp.close(ignored);
    m_plain.close(ignored);
}

}  // namespace net
