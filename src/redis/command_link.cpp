// The pipelined command link: calls go out in order on one connection, each with its
// own deadline, and at most maxInFlight wait for Redis at once.
#include <asio/bind_executor.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>

#include <unordered_map>

#include "base/metrics.h"
#include "redis/call_waiter.h"
#include "redis/connection.h"
#include "redis/guarded.h"
#include "redis/hiredis_reply.h"
#include "redis/link_texts.h"
#include "redis/script_digest.h"

namespace redis {
namespace {

using Clock = std::chrono::steady_clock;
using Done = std::function<void(CallResult)>;

// The strand may be busy for a moment when the deadline passes; the waiting worker
// gives its timer that long before it stops waiting itself.
constexpr std::chrono::milliseconds kWaitMargin{100};

CallResult failure(CallFailure why) { return CallResult{why, {}}; }

// The owner's done, kept from throwing into hiredis.
Done guardedDone(Done done) {
    return [done = std::move(done)](CallResult result) {
        guarded(texts::kCommandLink + texts::kHandlerFailed, [&] { done(std::move(result)); });
    };
}

bool isNoScript(const CallResult& result) {
    return !result.failure && result.reply.kind == Reply::Kind::Error && result.reply.text.rfind("NOSCRIPT", 0) == 0;
}

std::vector<std::string> evalshaArgv(std::string digest, std::vector<std::string> keys, std::vector<std::string> args) {
    std::vector<std::string> argv;
    argv.reserve(3 + keys.size() + args.size());
    argv.push_back("EVALSHA");
    argv.push_back(std::move(digest));
    argv.push_back(std::to_string(keys.size()));
    for (auto& key : keys) argv.push_back(std::move(key));
    for (auto& arg : args) argv.push_back(std::move(arg));
    return argv;
}

class CommandConnection final : public Connection {
public:
    CommandConnection(asio::io_context& io, LinkOptions options) : Connection(io, std::move(options), texts::kCommandLink) {}

    // On the strand. A call that cannot go out fails at once, never queued.
    void issue(const std::vector<std::string>& argv, Clock::time_point deadline, Done done) {
        auto& m = base::metrics();
        if (isClosed() || context() == nullptr || !isUp()) {
            m.redisUnreachable.add();
            done(failure(CallFailure::Unreachable));
            return;
        }
        // A call that timed out still holds its place until Redis answers it: the cap
        // bounds what Redis and the socket hold for us, not only what callers wait for.
        if (m_pending.size() >= options().maxInFlight) {
            m.redisOverloaded.add();
            done(failure(CallFailure::Overloaded));
            return;
        }
        std::vector<const char*> parts;
        std::vector<std::size_t> lengths;
        parts.reserve(argv.size());
        lengths.reserve(argv.size());
        for (const auto& part : argv) {
            parts.push_back(part.data());
            lengths.push_back(part.size());
        }
        const std::uint64_t id = ++m_lastId;
        if (redisAsyncCommandArgv(context(), &CommandConnection::onReply, reinterpret_cast<void*>(id),
                                  static_cast<int>(parts.size()), parts.data(), lengths.data()) != REDIS_OK) {
            m.redisUnreachable.add();
            done(failure(CallFailure::Unreachable));
            return;
        }
        auto call = std::make_unique<Pending>(strand(), std::move(done));
        call->timer.expires_at(deadline);
        call->timer.async_wait(asio::bind_executor(strand(), [self = shared(), id](const asio::error_code& ec) {
            if (!ec) self->timedOut(id);
        }));
        m_pending.emplace(id, std::move(call));
    }

    // On the strand: EVALSHA, and after NOSCRIPT the script filed again and run once
    // more, within the one deadline. SCRIPT LOAD and EVALSHA go out together, one round
    // trip; a script filed by SCRIPT LOAD stays, where one run by EVAL may be evicted.
    void run(const Script& script, std::vector<std::string> keys, std::vector<std::string> args, Clock::time_point deadline,
             Done done) {
        auto argv = evalshaArgv(scriptDigest(script.source), std::move(keys), std::move(args));
        issue(argv, deadline,
              [self = shared(), source = script.source, argv, deadline, done = std::move(done)](CallResult result) mutable {
                  if (!isNoScript(result)) {
                      done(std::move(result));
                      return;
                  }
                  auto loadFailure = std::make_shared<std::optional<CallResult>>();
                  self->issue({"SCRIPT", "LOAD", source}, deadline, [loadFailure](CallResult loaded) {
                      if (!loaded.ok()) *loadFailure = std::move(loaded);
                  });
                  // Answers come in order: the load's is in by the time this one is.
                  self->issue(argv, deadline, [loadFailure, done = std::move(done)](CallResult again) {
                      done(*loadFailure && (again.failure || isNoScript(again)) ? std::move(**loadFailure) : std::move(again));
                  });
              });
    }

    std::shared_ptr<CommandConnection> shared() { return std::static_pointer_cast<CommandConnection>(shared_from_this()); }

protected:
    void connected(redisAsyncContext&) override {}
    // hiredis has already failed every pending call Unreachable.
    void lost() override {}

private:
    struct Pending {
        Pending(Strand& strand, Done d) : timer(strand), done(std::move(d)) {}
        asio::steady_timer timer;
        Done done;  // empty once the call timed out
        Clock::time_point sent = Clock::now();
    };

    static void onReply(redisAsyncContext* context, void* reply, void* id) {
        if (auto* self = owner<CommandConnection>(context))
            self->replied(reinterpret_cast<std::uint64_t>(id), static_cast<const redisReply*>(reply));
    }

    void replied(std::uint64_t id, const redisReply* reply) {
        const auto found = m_pending.find(id);
        if (found == m_pending.end()) return;
        std::unique_ptr<Pending> call = std::move(found->second);
        m_pending.erase(found);
        call->timer.cancel();
        auto& m = base::metrics();
        if (reply == nullptr) {
            if (!call->done) return;
            m.redisUnreachable.add();
            call->done(failure(CallFailure::Unreachable));
            return;
        }
        m.redisCalls.add();
        m.redisCallMicros.add(static_cast<std::uint64_t>(
            std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - call->sent).count()));
        // NOSCRIPT is answered by filing the script again, not a failure of anyone's.
        if (reply->type == REDIS_REPLY_ERROR && std::string_view(reply->str, reply->len).rfind("NOSCRIPT", 0) != 0)
            m.redisErrors.add();
        // A late answer: its caller was told TimedOut and is gone.
        if (!call->done) return;
        call->done(CallResult{std::nullopt, replyOf(*reply)});
    }

    void timedOut(std::uint64_t id) {
        const auto found = m_pending.find(id);
        if (found == m_pending.end() || !found->second->done) return;
        Done done = std::move(found->second->done);
        found->second->done = nullptr;
        base::metrics().redisTimeouts.add();
        done(failure(CallFailure::TimedOut));
    }

    std::unordered_map<std::uint64_t, std::unique_ptr<Pending>> m_pending;
    std::uint64_t m_lastId = 0;
};

class CommandLink final : public Link {
public:
    CommandLink(asio::io_context& io, LinkOptions options)
        : m_connection(std::make_shared<CommandConnection>(io, std::move(options))) {
        m_connection->start();
    }
    ~CommandLink() override { m_connection->close(); }

    bool waitConnected(std::chrono::milliseconds wait) override { return m_connection->waitUp(wait); }
    bool connected() const override { return m_connection->isUp(); }

    CallResult call(std::vector<std::string> argv) override {
        auto waiter = std::make_shared<CallWaiter>();
        callAsync(std::move(argv), [waiter](CallResult result) { waiter->deliver(std::move(result)); });
        return waiter->await(m_connection->options().deadline + kWaitMargin);
    }

    CallResult run(const Script& script, std::vector<std::string> keys, std::vector<std::string> args) override {
        auto waiter = std::make_shared<CallWaiter>();
        runAsync(script, std::move(keys), std::move(args), [waiter](CallResult result) { waiter->deliver(std::move(result)); });
        return waiter->await(m_connection->options().deadline + kWaitMargin);
    }

    void callAsync(std::vector<std::string> argv, std::function<void(CallResult)> done) override {
        const auto deadline = Clock::now() + m_connection->options().deadline;
        asio::post(m_connection->strand(), [connection = m_connection, argv = std::move(argv), deadline,
                                            done = guardedDone(std::move(done))]() mutable {
            connection->issue(argv, deadline, std::move(done));
        });
    }

    void runAsync(const Script& script, std::vector<std::string> keys, std::vector<std::string> args,
                  std::function<void(CallResult)> done) override {
        const auto deadline = Clock::now() + m_connection->options().deadline;
        asio::post(m_connection->strand(), [connection = m_connection, script, keys = std::move(keys),
                                            args = std::move(args), deadline, done = guardedDone(std::move(done))]() mutable {
            connection->run(script, std::move(keys), std::move(args), deadline, std::move(done));
        });
    }

    void close() override { m_connection->close(); }

private:
    std::shared_ptr<CommandConnection> m_connection;
};

}  // namespace

std::shared_ptr<Link> Link::open(asio::io_context& io, LinkOptions options) {
    return std::make_shared<CommandLink>(io, std::move(options));
}

}  // namespace redis
