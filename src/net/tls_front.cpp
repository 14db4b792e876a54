#include "net/tls_front.h"

#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <stdexcept>

#include "store/log.h"

namespace net {
namespace {

// Mozilla's "intermediate" list for TLS 1.2; TLS 1.3 keeps OpenSSL's own suites.
constexpr const char* kIntermediateCiphers =
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:ECDHE-ECDSA-AES256-GCM-SHA384:"
    "ECDHE-RSA-AES256-GCM-SHA384:ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305:"
    "DHE-RSA-AES128-GCM-SHA256:DHE-RSA-AES256-GCM-SHA384:DHE-RSA-CHACHA20-POLY1305";
// After the port has finished its answer, how long the client may take to close.
constexpr std::chrono::seconds kLinger{2};
constexpr std::size_t kRecordBytes = 16 * 1024;

std::shared_ptr<asio::ssl::context> makeContext(const TlsFiles& files) {
    auto context = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_server);
    context->set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                         asio::ssl::context::no_sslv3 | asio::ssl::context::no_tlsv1 | asio::ssl::context::no_tlsv1_1 |
                         asio::ssl::context::single_dh_use);
    SSL_CTX* native = context->native_handle();
    SSL_CTX_set_min_proto_version(native, TLS1_2_VERSION);
    SSL_CTX_set_cipher_list(native, kIntermediateCiphers);
    asio::error_code ec;
    context->use_certificate_chain_file(files.certificate.string(), ec);
    if (ec) throw std::runtime_error("TLS certificate " + files.certificate.string() + ": " + ec.message());
    context->use_private_key_file(files.key.string(), asio::ssl::context::pem, ec);
    if (ec) throw std::runtime_error("TLS key " + files.key.string() + ": " + ec.message());
    if (SSL_CTX_check_private_key(native) != 1)
        throw std::runtime_error("TLS key " + files.key.string() + " does not belong to " + files.certificate.string());
    return context;
}

}  // namespace

// One TLS connection and the socket pair whose other end the port holds. The handshake
// runs on a strand of the handshake threads, then every handler on a strand of the record
// threads; the TLS stream allows one read and one write at a time.
class TlsRelay : public std::enable_shared_from_this<TlsRelay> {
public:
    // `tcp` and `plain` belong to the record threads' loop.
    TlsRelay(asio::io_context& handshakes, asio::io_context& records, asio::ip::tcp::socket tcp,
          std::shared_ptr<asio::ssl::context> context, asio::local::stream_protocol::socket plain,
          std::shared_ptr<void> held)
        : m_held(std::move(held)),
          m_handshakeStrand(asio::make_strand(handshakes)),
          m_strand(asio::make_strand(records)),
          m_context(std::move(context)),
          m_tls(std::move(tcp), *m_context),
          m_plain(std::move(plain)),
          m_deadline(m_handshakeStrand),
          m_timer(m_strand) {}

    void start(std::chrono::milliseconds deadline, std::function<void()> handOver) {
        asio::dispatch(m_handshakeStrand, [self = shared_from_this(), deadline, handOver = std::move(handOver)]() mutable {
            self->m_deadline.expires_after(deadline);
            self->m_deadline.async_wait([self](asio::error_code ec) {
                if (!ec && !self->m_shaken) self->end();  // an unfinished handshake costs no more
            });
            // The handler's strand is where the handshake's own work runs.
            self->m_tls.async_handshake(
                asio::ssl::stream_base::server,
                asio::bind_executor(self->m_handshakeStrand, [self, handOver = std::move(handOver)](asio::error_code ec) {
                    self->m_held.reset();
                    if (ec || self->m_ended) return self->end();  // plain text, a wrong version, or too late
                    self->m_shaken = true;
                    self->m_deadline.cancel();
                    asio::post(self->m_strand, [self, handOver = std::move(handOver)] {
                        handOver();
                        self->up();
                        self->down();
                    });
                }));
        });
    }

    // From any thread: ends the connection where it stands.
    void shutDown() {
        asio::post(m_handshakeStrand, [self = shared_from_this()] {
            self->m_deadline.cancel();
            if (!self->m_shaken) return self->end();
            asio::post(self->m_strand, [self] { self->end(); });
        });
    }

private:
    // Client to port.
    void up() {
        m_tls.async_read_some(asio::buffer(m_up), asio::bind_executor(m_strand, [self = shared_from_this()](
                                                                                  asio::error_code ec, std::size_t n) {
            if (ec) return self->end();
            asio::async_write(self->m_plain, asio::buffer(self->m_up.data(), n),
                              asio::bind_executor(self->m_strand, [self](asio::error_code e, std::size_t) {
                                  if (e) return self->end();
                                  self->up();
                              }));
        }));
    }

    // Port to client; the port's close ends the answer.
    void down() {
        m_plain.async_read_some(asio::buffer(m_down), asio::bind_executor(m_strand, [self = shared_from_this()](
                                                                                      asio::error_code ec, std::size_t n) {
            if (ec) return self->linger();
            asio::async_write(self->m_tls, asio::buffer(self->m_down.data(), n),
                              asio::bind_executor(self->m_strand, [self](asio::error_code e, std::size_t) {
                                  if (e) return self->end();
                                  self->down();
                              }));
        }));
    }

    // Closing at once with the client's bytes unread would reset the answer in flight.
    void linger() {
        asio::error_code ignored;
        m_tls.lowest_layer().shutdown(asio::socket_base::shutdown_send, ignored);
        m_timer.expires_after(kLinger);
        m_timer.async_wait([self = shared_from_this()](asio::error_code ec) {
            if (!ec) self->end();
        });
    }

    // Before the handshake is done on the handshake strand, after it on the record strand.
    void end() {
        if (m_ended) return;
        m_ended = true;
        m_timer.cancel();
        asio::error_code ignored;
        m_tls.lowest_layer().close(ignored);
        m_plain.close(ignored);
    }

    std::shared_ptr<void> m_held;  // on the handshake strand
    asio::strand<asio::io_context::executor_type> m_handshakeStrand;
    asio::strand<asio::io_context::executor_type> m_strand;
    std::shared_ptr<asio::ssl::context> m_context;  // the one this connection began with
    asio::ssl::stream<asio::ip::tcp::socket> m_tls;
    asio::local::stream_protocol::socket m_plain;
    asio::steady_timer m_deadline;  // on the handshake strand
    asio::steady_timer m_timer;     // the linger, on the record strand
    std::array<char, kRecordBytes> m_up{};
    std::array<char, kRecordBytes> m_down{};
    bool m_shaken = false;
    bool m_ended = false;
};

TlsFront::TlsFront(asio::io_context& chatIo, TlsFiles files, std::chrono::milliseconds handshakeDeadline,
                   int handshakeThreads, int recordThreads)
    : m_chatIo(chatIo),
      m_files(std::move(files)),
      m_deadline(handshakeDeadline),
      m_handshakeWork(asio::make_work_guard(m_handshakes)),
      m_recordWork(asio::make_work_guard(m_records)),
      m_context(makeContext(m_files)) {
    for (int i = 0; i < std::max(1, handshakeThreads); ++i) m_threads.emplace_back([this] { m_handshakes.run(); });
    for (int i = 0; i < std::max(1, recordThreads); ++i) m_threads.emplace_back([this] { m_records.run(); });
}

TlsFront::~TlsFront() {
    std::vector<std::shared_ptr<TlsRelay>> live;
    {
        std::scoped_lock lock(m_relaysMutex);
        for (const auto& weak : m_relays)
            if (auto relay = weak.lock()) live.push_back(std::move(relay));
        m_relays.clear();
    }
    for (const auto& relay : live) relay->shutDown();
    live.clear();
    // Closed, every relay's operations end; the threads end when nothing is left to run.
    m_handshakeWork.reset();
    m_recordWork.reset();
    for (auto& thread : m_threads) thread.join();
}

bool TlsFront::reload(std::string& error) {
    try {
        auto next = makeContext(m_files);
        std::scoped_lock lock(m_mutex);
        m_context = std::move(next);
        return true;
    } catch (const std::exception& e) {
        error = e.what();
        return false;
    }
}

std::shared_ptr<asio::ssl::context> TlsFront::context() const {
    std::scoped_lock lock(m_mutex);
    return m_context;
}

void TlsFront::admit(asio::ip::tcp::socket socket, asio::ip::address peer, Next next,
                     std::shared_ptr<void> heldUntilShaken) {
    asio::error_code ec;
    const auto protocol = socket.local_endpoint(ec).protocol();
    int pair[2];
    if (ec || ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
        store::logLine("TLS connection from " + peer.to_string() + " closed: no socket pair: " +
                           (ec ? ec.message() : std::error_code(errno, std::generic_category()).message()),
                       store::LogKind::Error);
        socket.close(ec);
        return;
    }
    try {
        // The connection moves to the TLS threads' own loop.
        asio::ip::tcp::socket tcp(m_records);
        tcp.assign(protocol, socket.release());
        asio::local::stream_protocol::socket relayEnd(m_records);
        relayEnd.assign(asio::local::stream_protocol(), pair[0]);
        pair[0] = -1;
        // The port's end speaks as a TCP socket would; it has no peer address of its own,
        // which is why the port is told the client's.
        auto portEnd = std::make_shared<asio::ip::tcp::socket>(m_chatIo);
        portEnd->assign(protocol, pair[1]);
        pair[1] = -1;
        auto relay = std::make_shared<TlsRelay>(m_handshakes, m_records, std::move(tcp), context(), std::move(relayEnd),
                                             std::move(heldUntilShaken));
        {
            std::scoped_lock lock(m_relaysMutex);
            // Pruned when it has doubled, so that a connection costs no pass over all of them.
            if (m_relays.size() >= m_pruneAt) {
                std::erase_if(m_relays, [](const std::weak_ptr<TlsRelay>& weak) { return weak.expired(); });
                m_pruneAt = std::max<std::size_t>(64, 2 * m_relays.size());
            }
            m_relays.push_back(relay);
        }
        relay->start(m_deadline, [this, portEnd, peer, next = std::move(next)] {
            asio::post(m_chatIo, [portEnd, peer, next] { next(std::move(*portEnd), peer); });
        });
    } catch (const std::exception& e) {
        for (const int fd : pair)
            if (fd >= 0) ::close(fd);
        store::logLine("TLS connection from " + peer.to_string() + " closed: " + e.what(), store::LogKind::Error);
    }
}

}  // namespace net
