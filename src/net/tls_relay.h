// One TLS connection and the socket pair whose other end the port holds. OpenSSL works
// the connection's own socket directly; every step runs on one strand of the record
// threads, except a full handshake's costly step, which waits its turn on the handshake
// threads. An idle connection holds no buffer of its own.
#pragma once

#include <asio.hpp>
#include <openssl/ssl.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "net/handshake_queue.h"
#include "net/tls_context.h"

namespace net {

class TlsRelay : public std::enable_shared_from_this<TlsRelay> {
public:
    // `tcp` and `plain` belong to `records`.
    TlsRelay(HandshakeQueue& handshakes, asio::io_context& records, asio::ip::tcp::socket tcp, TlsContext context,
             asio::local::stream_protocol::socket plain, std::shared_ptr<void> held);
    ~TlsRelay();
    TlsRelay(const TlsRelay&) = delete;
    TlsRelay& operator=(const TlsRelay&) = delete;

    // `handOver` runs on the record strand once the handshake is done.
    void start(std::chrono::milliseconds deadline, std::function<void()> handOver);
    // From any thread: ends the connection where it stands.
    void shutDown();

private:
    using Step = void (TlsRelay::*)();

    bool prepare();
    void shake();
    void shaken(int result, int error);
    void shakeFully();
    void readClient();
    void readPort();
    bool toPort(const char* data, std::size_t size);
    void flushPort();
    bool toClient(const char* data, std::size_t size);
    void flushClient();
    void awaitClient(int sslError, Step then);
    void awaitPort(asio::socket_base::wait_type wait, Step then);
    void linger();
    void end();

    HandshakeQueue& m_handshakes;
    asio::strand<asio::io_context::executor_type> m_strand;
    TlsContext m_context;  // the one this connection began with
    SSL* m_ssl = nullptr;
    asio::ip::tcp::socket m_tcp;
    asio::local::stream_protocol::socket m_plain;
    asio::steady_timer m_timer;  // the handshake's deadline, then the linger
    std::shared_ptr<void> m_held;
    std::function<void()> m_handOver;
    // What one side has not yet taken; empty (and no memory held) most of the time.
    std::string m_toPort;
    std::string m_toClient;
    bool m_shaken = false;
    bool m_onHandshakeThreads = false;
    bool m_fullHandshake = false;
    bool m_ended = false;
    bool m_lingering = false;
    // Read by the handshake threads, so that a connection given up costs no signature.
    std::atomic<bool> m_givenUp{false};
};

}  // namespace net
