// The node's subscriber connection. hiredis keeps one callback per channel and pattern;
// every message comes through it in the order Redis wrote them to the socket.
#include <hiredis/hiredis.h>

#include <asio/post.hpp>

#include "base/metrics.h"
#include "redis/connection.h"
#include "redis/guarded.h"
#include "redis/link_texts.h"
#include "store/log.h"

namespace redis {
namespace {

// The view points into the reply, which hiredis frees after the callback: a handler that keeps the
// text must copy it. Replies without text give an empty view.
std::string_view textOf(const redisReply& reply) {
    return reply.str != nullptr ? std::string_view(reply.str, reply.len) : std::string_view();
}

// Once started, the connection's state here is used on the strand alone; only m_subscribed is
// shared with waiting threads, hence its mutex.
class FeedConnection final : public Connection {
public:
    FeedConnection(asio::io_context& io, LinkOptions options, std::vector<std::string> patterns,
                   std::vector<std::string> channels, FeedHandlers handlers)
        : Connection(io, std::move(options), texts::kFeed),
          m_patterns(std::move(patterns)),
          m_channels(std::move(channels)),
          m_handlers(std::move(handlers)) {}

    // Not for the strand's own thread: blocking it would hold back the very confirmations waited
    // for.
    bool waitSubscribed(std::chrono::milliseconds wait) {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, wait, [this] { return m_subscribed; });
    }

protected:
    void connected(redisAsyncContext& context) override {
        // A new connection must have every name confirmed afresh, so counts from the last one may
        // not linger.
        m_confirmed = 0;
        // With no names Redis would confirm nothing, and the feed would never be announced.
        if (m_patterns.empty() && m_channels.empty()) {
            stand();
            return;
        }
        subscribe(context, "PSUBSCRIBE", m_patterns);
        subscribe(context, "SUBSCRIBE", m_channels);
    }

    void lost() override {
        // A connection that fell before all names were confirmed was never announced, so there is
        // nothing to take back: onLink(false) only follows an onLink(true).
        if (!m_announced) return;
        m_announced = false;
        setSubscribed(false);
        // Closing is the owner's own doing: nothing to resync.
        if (!isClosed() && m_handlers.onLink) guarded(kFailed, [this] { m_handlers.onLink(false); });
    }

private:
    void subscribe(redisAsyncContext& context, const char* command, const std::vector<std::string>& names) {
        if (names.empty()) return;
        // The pointers need to last only for the call, as hiredis copies the command into its
        // output buffer.
        std::vector<const char*> parts{command};
        std::vector<std::size_t> lengths{std::char_traits<char>::length(command)};
        for (const auto& name : names) {
            parts.push_back(name.data());
            lengths.push_back(name.size());
        }
        redisAsyncCommandArgv(&context, &FeedConnection::onReply, nullptr, static_cast<int>(parts.size()), parts.data(),
                              lengths.data());
    }

    // hiredis calls this for the confirmations as well as for each message on the subscribed
    // names.
    static void onReply(redisAsyncContext* context, void* reply, void*) {
        auto* self = owner<FeedConnection>(context);
        // No reply: the connection fell, and lost() tells the owner once.
        if (self == nullptr || reply == nullptr) return;
        self->received(*static_cast<const redisReply*>(reply));
    }

    void received(const redisReply& reply) {
        // An error does not count as a confirmation, so it cannot bring the feed up.
        if (reply.type == REDIS_REPLY_ERROR) {
            store::logFailure(texts::kFeed + texts::kRefused, textOf(reply));
            return;
        }
        if (reply.type != REDIS_REPLY_ARRAY || reply.elements < 3) return;
        const std::string_view kind = textOf(*reply.element[0]);
        if (kind == "message") {
            deliver(*reply.element[1], *reply.element[2]);
        } else if (kind == "pmessage" && reply.elements >= 4) {
            // A pattern message has the pattern at 1, which shifts channel and payload to 2 and 3.
            deliver(*reply.element[2], *reply.element[3]);
        } else if (kind == "subscribe" || kind == "psubscribe") {
            // Redis confirms each name separately: two patterns and one channel stand at the third
            // confirmation.
            if (++m_confirmed == m_patterns.size() + m_channels.size()) stand();
        }
    }

    void deliver(const redisReply& channel, const redisReply& payload) {
        base::metrics().feedMessages.add();
        if (m_handlers.onMessage)
            guarded(kFailed, [&] { m_handlers.onMessage(textOf(channel), textOf(payload)); });
    }

    void stand() {
        // The first subscription is not a reconnect, so only later ones are counted.
        if (m_everSubscribed) base::metrics().feedReconnects.add();
        m_everSubscribed = true;
        m_announced = true;
        if (m_handlers.onLink) guarded(kFailed, [this] { m_handlers.onLink(true); });
        // After the handler: whoever waits for the subscriptions finds the owner told.
        setSubscribed(true);
    }

    void setSubscribed(bool subscribed) {
        {
            // Changed under the mutex, or a waiter between its test and its sleep could miss the
            // notification.
            std::scoped_lock lock(m_mutex);
            m_subscribed = subscribed;
        }
        m_changed.notify_all();
    }

    const std::vector<std::string> m_patterns;
    const std::vector<std::string> m_channels;
    FeedHandlers m_handlers;
    const std::string kFailed = texts::kFeed + texts::kHandlerFailed;
    std::size_t m_confirmed = 0;
    bool m_everSubscribed = false;
    bool m_announced = false;  // onLink(true) was the last call

    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_subscribed = false;
};

// Pending Asio handlers share ownership of the connection, so dropping this pointer alone would
// not end it; the destructor has to close it.
class RedisFeed final : public Feed {
public:
    explicit RedisFeed(std::shared_ptr<FeedConnection> connection) : m_connection(std::move(connection)) {
        // Not possible in the connection's own constructor: start() uses shared_from_this, which
        // needs an owning shared_ptr first.
        m_connection->start();
    }
    // Off the strand this waits up to a second for the closing. After an earlier completed close()
    // it returns at once.
    ~RedisFeed() override { m_connection->close(); }

    bool waitSubscribed(std::chrono::milliseconds wait) override { return m_connection->waitSubscribed(wait); }
    void close() override { m_connection->close(); }

private:
    std::shared_ptr<FeedConnection> m_connection;
};

}  // namespace

std::shared_ptr<Feed> Feed::open(asio::io_context& io, LinkOptions options, std::vector<std::string> patterns,
                                 std::vector<std::string> channels, FeedHandlers handlers) {
    return std::make_shared<RedisFeed>(std::make_shared<FeedConnection>(io, std::move(options), std::move(patterns),
                                                                        std::move(channels), std::move(handlers)));
}

}  // namespace redis
