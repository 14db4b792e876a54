#include "net/tls_front.h"

#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

#include "net/tls_relay.h"
#include "store/log.h"

namespace net {
namespace {

// OpenSSL writes to the socket itself, without MSG_NOSIGNAL: a client gone must not
// stop the program.
void runRecords(asio::io_context& loop) {
    pthread_setname_np(pthread_self(), "tls-records");  // for top and perf
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    loop.run();
}

}  // namespace

TlsFront::TlsFront(asio::io_context& chatIo, TlsFiles files, std::chrono::milliseconds handshakeDeadline,
                   int handshakeThreads, int recordThreads)
    : m_chatIo(chatIo),
      m_files(std::move(files)),
      m_deadline(handshakeDeadline),
      m_recordWork(asio::make_work_guard(m_records)),
      m_handshakes(std::make_unique<HandshakeQueue>(handshakeThreads)),
      m_context(makeTlsContext(m_files)) {
    for (int i = 0; i < std::max(1, recordThreads); ++i) m_threads.emplace_back([this] { runRecords(m_records); });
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
    // A handshake's step still queued keeps the record loop until it has come back.
    m_handshakes.reset();
    m_recordWork.reset();
    for (auto& thread : m_threads) thread.join();
}

bool TlsFront::reload(std::string& error) {
    try {
        auto next = makeTlsContext(m_files);
        std::scoped_lock lock(m_mutex);
        m_context = std::move(next);
        return true;
    } catch (const std::exception& e) {
        error = e.what();
        return false;
    }
}

TlsContext TlsFront::context() const {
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
        auto relay = std::make_shared<TlsRelay>(*m_handshakes, m_records, std::move(tcp), context(), std::move(relayEnd),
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
