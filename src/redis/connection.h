// One hiredis connection driven by Asio on a strand, reconnecting by itself with
// backoff. The command links and the feed are made of it; what to send once the
// connection stands, and what to do when it falls, is theirs.
#pragma once

#include <hiredis/async.h>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "redis/link.h"

namespace redis {

class Connection : public std::enable_shared_from_this<Connection> {
public:
    using Strand = asio::strand<asio::io_context::executor_type>;

    // role names the connection in the error log.
    Connection(asio::io_context& io, LinkOptions options, std::string role);
    virtual ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    void start();
    // Stops reconnecting and drops the connection; hiredis fails what is in flight.
    // Once it returns, nothing more is called back (off the strand it waits for that).
    void close();

    bool isUp() const { return m_up.load(std::memory_order_acquire); }
    bool waitUp(std::chrono::milliseconds wait);

    Strand& strand() { return m_strand; }
    const LinkOptions& options() const { return m_options; }

protected:
    // On the strand. The context is valid until the connection falls.
    virtual void connected(redisAsyncContext& context) = 0;
    // On the strand, after hiredis has failed every callback still waiting.
    virtual void lost() = 0;

    // The standing context, or nothing; on the strand only.
    redisAsyncContext* context() const { return m_context; }
    bool isClosed() const { return m_closed; }
    // The derived object of a static hiredis callback, or nothing once it is being destroyed.
    template <class Derived>
    static Derived* owner(const redisAsyncContext* context) {
        return static_cast<Derived*>(static_cast<Connection*>(context->data));
    }

private:
    void closeNow();
    void connect();
    void open(const std::string& address);
    void attach(redisAsyncContext* context);
    void failed(const std::string& reason, bool wasUp);
    void setUp(bool up);

    void wantRead(bool want);
    void wantWrite(bool want);
    void arm(bool read);
    void released();

    static void onConnect(const redisAsyncContext* context, int status);
    static void onDisconnect(const redisAsyncContext* context, int status);

    LinkOptions m_options;
    std::string m_role;
    Strand m_strand;
    asio::posix::stream_descriptor m_descriptor;
    asio::ip::tcp::resolver m_resolver;
    asio::steady_timer m_retry;
    asio::steady_timer m_connectDeadline;

    redisAsyncContext* m_context = nullptr;
    // Waits armed for an earlier descriptor come back aborted; they must not touch the
    // flags of the current one.
    std::uint64_t m_generation = 0;
    bool m_wantRead = false;
    bool m_wantWrite = false;
    bool m_readArmed = false;
    bool m_writeArmed = false;
    bool m_closed = false;
    // Set on the strand once closing is done, read by close() from any thread: a second
    // close must not wait on an io_context that may have stopped meanwhile.
    std::atomic<bool> m_closeDone{false};

    std::chrono::milliseconds m_backoff;
    std::size_t m_addressTurn = 0;
    // A run of failed attempts owes one line when it starts and one when it ends.
    std::size_t m_failedAttempts = 0;

    std::atomic<bool> m_up{false};
    std::mutex m_upMutex;
    std::condition_variable m_upChanged;
};

}  // namespace redis
