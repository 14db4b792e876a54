// HTTPS of the server's own, off the chat's threads: the records, and the cheap steps of
// every handshake, run on threads of their own; the signature of a full handshake waits
// its turn on others, so that a flood of new connections delays neither the streams
// already open nor a returning client's resumed handshake. The port behind is handed
// the plain side of a socket pair, so that it reads and writes exactly as on a plain
// connection.
#pragma once

#include <asio.hpp>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "net/handshake_queue.h"
#include "net/tls_context.h"

namespace net {

class TlsRelay;

class TlsFront {
public:
    // The plain side, on the chat's I/O context, with the client's address.
    using Next = std::function<void(asio::ip::tcp::socket plain, asio::ip::address peer)>;

    // Throws std::runtime_error naming the file when the certificate or key cannot be used.
    TlsFront(asio::io_context& chatIo, TlsFiles files, std::chrono::milliseconds handshakeDeadline,
             int handshakeThreads = 2, int recordThreads = 2);
    ~TlsFront();
    TlsFront(const TlsFront&) = delete;
    TlsFront& operator=(const TlsFront&) = delete;

    // Reads the files again (a renewed certificate) for the connections that come next;
    // open ones keep theirs. False, keeping the old, with the reason, when they cannot be used.
    bool reload(std::string& error);

    // From an I/O thread; returns at once. `heldUntilShaken` is let go once the handshake
    // has ended, either way (a place among the address's connections still opening).
    void admit(asio::ip::tcp::socket socket, asio::ip::address peer, Next next,
               std::shared_ptr<void> heldUntilShaken = {});

private:
    TlsContext context() const;

    asio::io_context& m_chatIo;
    TlsFiles m_files;
    std::chrono::milliseconds m_deadline;
    asio::io_context m_records;
    asio::executor_work_guard<asio::io_context::executor_type> m_recordWork;
    std::unique_ptr<HandshakeQueue> m_handshakes;
    mutable std::mutex m_mutex;
    TlsContext m_context;
    std::mutex m_relaysMutex;
    // Every connection, so that the last one is closed before the loops end; a relay
    // left to the loops' destruction would outlive the strands it runs on.
    std::vector<std::weak_ptr<TlsRelay>> m_relays;
    std::size_t m_pruneAt = 64;
    std::vector<std::thread> m_threads;
};

}  // namespace net
