#include "redis/connection.h"

#include <asio/bind_executor.hpp>
#include <asio/ip/address.hpp>
#include <asio/post.hpp>

#include <algorithm>
#include <future>
#include <vector>

#include "redis/link_texts.h"
#include "store/log.h"

namespace redis {
namespace {

std::string describe(const Endpoint& endpoint) {
    const bool bracket = endpoint.host.find(':') != std::string::npos;
    return (bracket ? "[" + endpoint.host + "]" : endpoint.host) + ":" + std::to_string(endpoint.port);
}

constexpr std::chrono::seconds kCloseWait{1};

// The context's own buffer: hiredis copies it to errstr only on some paths.
std::string reasonOf(const redisAsyncContext& context, const char* otherwise) {
    return context.c.errstr[0] != '\0' ? std::string(context.c.errstr) : std::string(otherwise);
}

}  // namespace

Connection::Connection(asio::io_context& io, LinkOptions options, std::string role)
    : m_options(std::move(options)),
      m_role(std::move(role)),
      m_strand(asio::make_strand(io)),
      m_descriptor(m_strand),
      m_resolver(m_strand),
      m_retry(m_strand),
      m_connectDeadline(m_strand),
      m_backoff(m_options.firstBackoff) {
    // No backoff at all would spin on a Redis that refuses.
    m_options.firstBackoff = std::max(m_options.firstBackoff, std::chrono::milliseconds(1));
    m_options.lastBackoff = std::max(m_options.lastBackoff, m_options.firstBackoff);
    m_backoff = m_options.firstBackoff;
}

Connection::~Connection() {
    // Only when the io_context went away first, or was never run: nothing of the derived
    // object may be called back now, so hiredis sees no owner.
    if (m_context) {
        m_context->data = nullptr;
        m_context->onDisconnect = nullptr;
        redisAsyncFree(m_context);
    }
}

void Connection::start() {
    asio::post(m_strand, [self = shared_from_this()] { self->connect(); });
}

void Connection::close() {
    if (m_closeDone.load(std::memory_order_acquire)) return;
    if (m_strand.running_in_this_thread()) {
        closeNow();
        return;
    }
    // Waits, so that nothing of the owner's is called back once close returns; bounded,
    // for an io_context that no longer runs.
    auto done = std::make_shared<std::promise<void>>();
    auto closed = done->get_future();
    asio::post(m_strand, [self = shared_from_this(), done] {
        self->closeNow();
        done->set_value();
    });
    closed.wait_for(kCloseWait);
}

void Connection::closeNow() {
    if (m_closed) return;
    m_closed = true;
    m_retry.cancel();
    m_connectDeadline.cancel();
    m_resolver.cancel();
    if (redisAsyncContext* context = m_context) redisAsyncFree(context);
    setUp(false);
    m_closeDone.store(true, std::memory_order_release);
}

bool Connection::waitUp(std::chrono::milliseconds wait) {
    std::unique_lock lock(m_upMutex);
    return m_upChanged.wait_for(lock, wait, [this] { return isUp(); });
}

void Connection::setUp(bool up) {
    {
        std::scoped_lock lock(m_upMutex);
        m_up.store(up, std::memory_order_release);
    }
    m_upChanged.notify_all();
}

void Connection::connect() {
    if (m_closed) return;
    asio::error_code notAnAddress;
    const auto address = asio::ip::make_address(m_options.endpoint.host, notAnAddress);
    if (!notAnAddress) {
        open(address.to_string());
        return;
    }
    // hiredis would resolve a name itself, blocking the strand's thread.
    m_resolver.async_resolve(
        m_options.endpoint.host, std::to_string(m_options.endpoint.port),
        asio::bind_executor(m_strand, [self = shared_from_this()](const asio::error_code& ec,
                                                                  const asio::ip::tcp::resolver::results_type& found) {
            if (self->m_closed) return;
            if (ec || found.empty()) {
                self->failed(ec ? ec.message() : std::string("no address"), false);
                return;
            }
            // A name may stand for addresses Redis does not listen on (localhost as ::1):
            // each attempt takes the next.
            std::vector<std::string> addresses;
            for (const auto& entry : found) addresses.push_back(entry.endpoint().address().to_string());
            self->open(addresses[self->m_addressTurn++ % addresses.size()]);
        }));
}

void Connection::open(const std::string& address) {
    redisAsyncContext* context = redisAsyncConnect(address.c_str(), m_options.endpoint.port);
    if (context == nullptr) {
        failed("out of memory", false);
        return;
    }
    if (context->err) {
        const std::string reason = context->errstr;
        redisAsyncFree(context);
        failed(reason, false);
        return;
    }
    asio::error_code ec;
    m_descriptor.assign(context->c.fd, ec);
    if (ec) {
        redisAsyncFree(context);
        failed(ec.message(), false);
        return;
    }
    attach(context);
    // A connect towards a host that drops packets would wait for the kernel's own limit.
    m_connectDeadline.expires_after(m_options.deadline);
    m_connectDeadline.async_wait(asio::bind_executor(m_strand, [self = shared_from_this(), generation = m_generation](const asio::error_code& ec) {
        if (ec || self->m_generation != generation || self->m_context == nullptr || self->isUp()) return;
        redisAsyncFree(self->m_context);
        self->failed("connect timed out", false);
    }));
}

void Connection::attach(redisAsyncContext* context) {
    ++m_generation;
    m_context = context;
    m_wantRead = m_wantWrite = m_readArmed = m_writeArmed = false;
    context->data = this;
    context->ev.data = this;
    context->ev.addRead = [](void* self) { static_cast<Connection*>(self)->wantRead(true); };
    context->ev.delRead = [](void* self) { static_cast<Connection*>(self)->wantRead(false); };
    context->ev.addWrite = [](void* self) { static_cast<Connection*>(self)->wantWrite(true); };
    context->ev.delWrite = [](void* self) { static_cast<Connection*>(self)->wantWrite(false); };
    context->ev.cleanup = [](void* self) { static_cast<Connection*>(self)->released(); };
    redisAsyncSetDisconnectCallback(context, &Connection::onDisconnect);
    // Arms the first write wait: the connect is done when the socket turns writable.
    redisAsyncSetConnectCallback(context, &Connection::onConnect);
}

void Connection::wantRead(bool want) {
    m_wantRead = want;
    if (want && !m_readArmed) arm(true);
}

void Connection::wantWrite(bool want) {
    m_wantWrite = want;
    if (want && !m_writeArmed) arm(false);
}

void Connection::arm(bool read) {
    (read ? m_readArmed : m_writeArmed) = true;
    const std::uint64_t generation = m_generation;
    m_descriptor.async_wait(
        read ? asio::posix::stream_descriptor::wait_read : asio::posix::stream_descriptor::wait_write,
        asio::bind_executor(m_strand, [self = shared_from_this(), read, generation](const asio::error_code& ec) {
            if (generation != self->m_generation) return;
            bool& armed = read ? self->m_readArmed : self->m_writeArmed;
            const bool& wanted = read ? self->m_wantRead : self->m_wantWrite;
            armed = false;
            if (ec == asio::error::operation_aborted || self->m_context == nullptr) return;
            // Any other error is hiredis's to find on its own read or write.
            if (wanted) read ? redisAsyncHandleRead(self->m_context) : redisAsyncHandleWrite(self->m_context);
            // The handling may have freed the context, or armed the wait again itself.
            if (generation == self->m_generation && self->m_context && wanted && !armed) self->arm(read);
        }));
}

void Connection::released() {
    // hiredis closes the descriptor itself, right after this.
    m_descriptor.release();
    ++m_generation;
    m_context = nullptr;
    m_wantRead = m_wantWrite = m_readArmed = m_writeArmed = false;
}

void Connection::onConnect(const redisAsyncContext* context, int status) {
    auto* self = owner<Connection>(context);
    if (self == nullptr) return;
    self->m_connectDeadline.cancel();
    if (status != REDIS_OK) {
        // hiredis frees the context once this returns.
        self->failed(reasonOf(*context, "connect failed"), false);
        return;
    }
    self->m_backoff = self->m_options.firstBackoff;
    // A Redis whose host vanished sends no FIN: keepalive finds it in under a minute.
    redisEnableKeepAlive(const_cast<redisContext*>(&context->c));
    if (self->m_failedAttempts > 0) {
        store::logLine(self->m_role + describe(self->m_options.endpoint) + texts::kBack +
                           std::to_string(self->m_failedAttempts) + texts::kTimes,
                       store::LogKind::Error);
        self->m_failedAttempts = 0;
    }
    self->setUp(true);
    self->connected(*const_cast<redisAsyncContext*>(context));
}

void Connection::onDisconnect(const redisAsyncContext* context, int status) {
    auto* self = owner<Connection>(context);
    if (self == nullptr) return;
    const std::string reason = status == REDIS_OK ? std::string("closed") : reasonOf(*context, "lost");
    self->setUp(false);
    self->lost();
    if (!self->m_closed) self->failed(reason, true);
}

void Connection::failed(const std::string& reason, bool wasUp) {
    setUp(false);
    if (m_closed) return;
    if (m_failedAttempts++ == 0)
        store::logFailure(m_role + describe(m_options.endpoint) + (wasUp ? texts::kLost : texts::kUnreachable), reason);
    m_retry.expires_after(m_backoff);
    m_backoff = std::min(m_backoff * 2, m_options.lastBackoff);
    m_retry.async_wait(asio::bind_executor(m_strand, [self = shared_from_this()](const asio::error_code& ec) {
        if (!ec) self->connect();
    }));
}

}  // namespace redis
