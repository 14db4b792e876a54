// The links to Redis against a redis-server of the test's own: replies and scripts, the
// feed's order, and what callers see while Redis is paused, gone and back.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/gbk.h"
#include "base/metrics.h"
#include "redis/link.h"
#include "redis/script_digest.h"
#include "store/log.h"
#include "support/redis_server.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using redis::CallFailure;
using redis::CallResult;
using redis::Reply;

// GBK 你好 with a backslash trail byte (\x5c), a bar, a zero byte and a CR LF.
const std::string kAwkwardBytes = std::string("\xc4\xe3\xba\xc3\x95\x5c|", 7) + std::string(1, '\0') + "\r\nend";

std::chrono::milliseconds since(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
}

// Waits for a condition that other threads make true.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds wait = 5s) {
    const auto until = Clock::now() + wait;
    // Checks the condition before the clock, so it is tried at least once even with a very short
    // wait. It runs on the calling thread and must do its own locking for what other threads
    // write.
    while (!condition()) {
        if (Clock::now() > until) return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

// What a feed reported, in order.
class FeedTrace {
public:
    // The handlers hold a bare pointer to this object, so the trace has to outlive the feed. The
    // tests declare it before the feed for that reason.
    redis::FeedHandlers handlers() {
        return {[this](std::string_view channel, std::string_view payload) {
                    std::scoped_lock lock(m_mutex);
                    m_messages.emplace_back(channel, payload);
                },
                [this](bool subscribed) {
                    std::scoped_lock lock(m_mutex);
                    m_links.push_back(subscribed);
                }};
    }
    // Returns a copy made under the lock, because the loop's threads may append while the test is
    // still comparing.
    std::vector<std::pair<std::string, std::string>> messages() const {
        std::scoped_lock lock(m_mutex);
        return m_messages;
    }
    // One entry for each change of the subscription: true when it is established, false when it is
    // lost. A loss and a recovery read {true, false, true}.
    std::vector<bool> links() const {
        std::scoped_lock lock(m_mutex);
        return m_links;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::pair<std::string, std::string>> m_messages;
    std::vector<bool> m_links;
};

// Counts how often each asynchronous call finished, and how. The record outlives the
// test's own copy, for calls still in flight when an assertion ends the test.
class Outcomes {
public:
    explicit Outcomes(std::size_t calls) : m_record(std::make_shared<Record>(calls)) {}
    // The call number is used as an index without a check, so it must be below the count given to
    // the constructor. The finish is counted rather than flagged, so a callback that runs twice
    // shows up as 2.
    std::function<void(CallResult)> recorder(std::size_t call) {
        return [record = m_record, call](CallResult result) {
            std::scoped_lock lock(record->mutex);
            ++record->finished[call];
            record->results[call] = std::move(result);
        };
    }
    // Tells only that each call has finished at least once; whether one finished twice is left to
    // expectEach.
    bool allFinished() const {
        std::scoped_lock lock(m_record->mutex);
        for (const int n : m_record->finished)
            if (n == 0) return false;
        return true;
    }
    // Each call finished exactly once, with this failure.
    void expectEach(CallFailure failure) const {
        std::scoped_lock lock(m_record->mutex);
        for (std::size_t i = 0; i < m_record->finished.size(); ++i) {
            EXPECT_EQ(m_record->finished[i], 1) << "call " << i;
            EXPECT_EQ(m_record->results[i].failure, failure) << "call " << i;
        }
    }

private:
    // Both vectors get their full size at the start, and one mutex guards them, since callbacks
    // can arrive on either loop thread.
    struct Record {
        explicit Record(std::size_t calls) : finished(calls, 0), results(calls) {}
        std::mutex mutex;
        std::vector<int> finished;
        std::vector<CallResult> results;
    };
    std::shared_ptr<Record> m_record;
};

// Gives each test a Redis, a log directory and an event loop of its own. The loop runs on two
// threads beside the test's, so calls can block in the test body, and one handler may stall while
// the other thread keeps serving.
class RedisLinkTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Comes before anything is started. TearDown still runs after a skip, which is why it
        // tests m_redis and can cope with an empty list of threads.
        if (const auto why = testing_support::RedisServer::unavailable()) GTEST_SKIP() << *why;
        store::setLogDirectory(m_logs.path());
        m_redis.emplace();
        for (int i = 0; i < 2; ++i) m_threads.emplace_back([this] { m_io.run(); });
    }

    void TearDown() override {
        // A test that ends early at a failed ASSERT may leave Redis paused, so it is resumed
        // before it is taken down.
        if (m_redis) m_redis->resume();
        // The work guard keeps run() from returning by itself, so without this stop the joins
        // below would wait forever.
        m_io.stop();
        for (auto& thread : m_threads) thread.join();
        // The log directory is a setting of the whole process, and the temporary one goes away
        // with this fixture.
        store::setLogDirectory(".");
    }

    redis::LinkOptions options(std::chrono::milliseconds deadline = 2000ms, std::size_t maxInFlight = 256) const {
        redis::LinkOptions o;
        o.endpoint = *redis::parseEndpoint(m_redis->endpoint());
        o.deadline = deadline;
        o.maxInFlight = maxInFlight;
        // Short pauses between attempts, from 20 up to 200 ms, so that a lost link comes back well
        // within the five seconds the tests allow.
        o.firstBackoff = 20ms;
        o.lastBackoff = 200ms;
        return o;
    }

    std::shared_ptr<redis::Link> connectedLink(const redis::LinkOptions& o) {
        auto link = redis::Link::open(m_io, o);
        // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in a
        // function that returns the link.
        EXPECT_TRUE(link->waitConnected(5s));
        return link;
    }
    std::shared_ptr<redis::Link> connectedLink() { return connectedLink(options()); }

    // The error log's lines holding every one of the parts (UTF-8).
    std::size_t errorLines(std::initializer_list<std::string_view> parts) const {
        // A log that was never written cannot be opened and reads as empty, so the count is 0 and
        // not an error.
        std::ifstream in(m_logs.path() / "Error.log", std::ios::binary);
        std::stringstream bytes;
        bytes << in.rdbuf();
        // Converted as a whole from GBK, so that the parts can be written as plain UTF-8 literals
        // in the tests.
        std::stringstream text(base::gbkToUtf8(bytes.str()));
        std::size_t count = 0;
        for (std::string line; std::getline(text, line);) {
            bool all = true;
            for (const auto part : parts) all = all && line.find(part) != std::string::npos;
            count += all;
        }
        return count;
    }

    testing_support::TempDir m_logs;
    // Optional so that the server is started only after SetUp has found that one can be run.
    std::optional<testing_support::RedisServer> m_redis;
    asio::io_context m_io;
    // Keeps the loop's threads running while no link has work for them. It is built from m_io,
    // which must therefore be declared before it.
    asio::executor_work_guard<asio::io_context::executor_type> m_guard = asio::make_work_guard(m_io);
    std::vector<std::thread> m_threads;
};

TEST_F(RedisLinkTest, EveryKindOfReplyComesBackWhole) {
    auto link = connectedLink();
    ASSERT_TRUE(link->call({"SET", "text", "v"}).ok());
    ASSERT_TRUE(link->call({"RPUSH", "list", "a", kAwkwardBytes}).ok());
    // A command and the reply it should bring. The text is compared whole, except for errors,
    // where it is only the beginning; fields that a kind does not use are expected to be empty or
    // 0.
    struct Case {
        std::vector<std::string> argv;
        Reply::Kind kind;
        std::string text;
        long long integer;
    };
    // The order of the rows and of the calls above matters: "text" must be a plain string for HGET
    // to be an error, and "counter" does not exist yet, so adding -7 starts from 0.
    const Case cases[] = {
        {{"PING"}, Reply::Kind::Status, "PONG", 0},
        {{"GET", "text"}, Reply::Kind::Text, "v", 0},
        {{"GET", "missing"}, Reply::Kind::Nil, "", 0},
        {{"INCRBY", "counter", "-7"}, Reply::Kind::Integer, "", -7},
        {{"LINDEX", "list", "1"}, Reply::Kind::Text, kAwkwardBytes, 0},
        {{"HGET", "text", "field"}, Reply::Kind::Error, "WRONGTYPE", 0},
        {{"NOSUCHCOMMAND"}, Reply::Kind::Error, "ERR", 0},
    };
    for (const Case& c : cases) {
        const CallResult result = link->call(c.argv);
        // An error reply is still an answer. failure stays unset for it and only ok() turns false,
        // so the two must be checked separately.
        ASSERT_FALSE(result.failure) << c.argv[0];
        EXPECT_EQ(result.reply.kind, c.kind) << c.argv[0];
        EXPECT_EQ(result.ok(), c.kind != Reply::Kind::Error) << c.argv[0];
        if (c.kind == Reply::Kind::Error) EXPECT_EQ(result.reply.text.rfind(c.text, 0), 0u) << result.reply.text;
        else EXPECT_EQ(result.reply.text, c.text) << c.argv[0];
        EXPECT_EQ(result.reply.integer, c.integer) << c.argv[0];
    }

    const CallResult list = link->call({"LRANGE", "list", "0", "-1"});
    ASSERT_EQ(list.reply.kind, Reply::Kind::Array);
    ASSERT_EQ(list.reply.elements.size(), 2u);
    EXPECT_EQ(list.reply.elements[0].text, "a");
    EXPECT_EQ(list.reply.elements[1].text, kAwkwardBytes);
    EXPECT_EQ(list.reply.elements[1].text.size(), kAwkwardBytes.size());
    // A key of awkward bytes is its own key, not one cut at the zero byte.
    ASSERT_TRUE(link->call({"SET", kAwkwardBytes, "whole"}).ok());
    // The first seven bytes are those before the zero byte. A key handled as a C string would have
    // been stored under them.
    EXPECT_EQ(link->call({"GET", kAwkwardBytes.substr(0, 7)}).reply.kind, Reply::Kind::Nil);
    EXPECT_EQ(link->call({"GET", kAwkwardBytes}).reply.text, "whole");
}

TEST_F(RedisLinkTest, AHostNameIsResolvedAndEachOfItsAddressesTried) {
    // localhost may come first as ::1, where this Redis does not listen.
    redis::LinkOptions o = options();
    // Only the host changes, so the port still leads to this test's Redis once the right address
    // is tried.
    o.endpoint.host = "localhost";
    o.firstBackoff = 5ms;
    auto link = redis::Link::open(m_io, o);
    ASSERT_TRUE(link->waitConnected(5s));
    EXPECT_TRUE(link->call({"PING"}).ok());
}

TEST_F(RedisLinkTest, WorkersShareOneLinkAndEachGetsItsOwnAnswer) {
    auto link = connectedLink();
    constexpr int kWorkers = 8;
    constexpr int kCallsEach = 200;
    std::atomic<int> wrong{0};
    std::vector<std::thread> workers;
    for (int w = 0; w < kWorkers; ++w)
        workers.emplace_back([&, w] {
            // Each worker counts on a key of its own, so its i-th call must return exactly i. A
            // call blocks until it is answered, so at most eight are in flight, far below the cap
            // of 256.
            const std::string key = "worker" + std::to_string(w);
            for (int i = 1; i <= kCallsEach; ++i) {
                // An answer handed to the wrong waiter would show as another count.
                const CallResult result = link->call({"INCR", key});
                if (!result.ok() || result.reply.integer != i) ++wrong;
            }
        });
    for (auto& worker : workers) worker.join();
    EXPECT_EQ(wrong.load(), 0);
}

TEST_F(RedisLinkTest, ScriptsRunByTheirDigestAndAreFiledAgainAfterRedisLostThem) {
    auto link = connectedLink();
    const redis::Script echo{"echo", "return {KEYS[1], ARGV[1], ARGV[2]}"};
    // An ASSERT in here leaves only the lambda, not the test; the text passed in tells which of
    // the runs failed.
    const auto expectEcho = [&](const char* when) {
        const CallResult result = link->run(echo, {"{v}:k"}, {kAwkwardBytes, ""});
        ASSERT_TRUE(result.ok()) << when << ": " << result.reply.text;
        ASSERT_EQ(result.reply.elements.size(), 3u) << when;
        EXPECT_EQ(result.reply.elements[0].text, "{v}:k");
        EXPECT_EQ(result.reply.elements[1].text, kAwkwardBytes);
        EXPECT_EQ(result.reply.elements[2].text, "");
    };
    expectEcho("first run");
    // The digest we send is the one Redis files the script under.
    EXPECT_EQ(link->call({"SCRIPT", "LOAD", echo.source}).reply.text, redis::scriptDigest(echo.source));
    // The metrics are counters of the whole process and keep what earlier tests added, so only
    // differences are compared.
    const std::uint64_t callsBefore = base::metrics().redisCalls.value();
    expectEcho("filed");
    EXPECT_EQ(base::metrics().redisCalls.value() - callsBefore, 1u) << "a filed script takes one round trip";

    // Makes Redis forget its scripts while the link stays up. The next run must recover within the
    // same call, and the one after it works from the filed script again.
    ASSERT_TRUE(link->call({"SCRIPT", "FLUSH"}).ok());
    expectEcho("after SCRIPT FLUSH");
    expectEcho("filed again");

    // A script's own failure is an error reply, counted, and not taken for NOSCRIPT.
    const std::uint64_t errorsBefore = base::metrics().redisErrors.value();
    // Despite its name this run succeeds: the key does not exist yet, and HGET on a missing key
    // gives nil. The same script fails only after the key has been set to a string.
    const CallResult failing = link->run({"fails", "return redis.call('HGET', KEYS[1], 'f')"}, {"{v}:k2"}, {});
    ASSERT_TRUE(link->call({"SET", "{v}:k2", "text"}).ok());
    const CallResult wrongType = link->run({"fails", "return redis.call('HGET', KEYS[1], 'f')"}, {"{v}:k2"}, {});
    EXPECT_TRUE(failing.ok());
    EXPECT_EQ(failing.reply.kind, Reply::Kind::Nil);
    EXPECT_FALSE(wrongType.failure);
    EXPECT_EQ(wrongType.reply.kind, Reply::Kind::Error);
    EXPECT_NE(wrongType.reply.text.find("WRONGTYPE"), std::string::npos) << wrongType.reply.text;
    // Exactly one error for the two runs: neither the nil nor the detour of filing a new script
    // may count.
    EXPECT_EQ(base::metrics().redisErrors.value() - errorsBefore, 1u);

    // A script Redis cannot compile answers with the compiler's words, not NOSCRIPT.
    const CallResult broken = link->run({"broken", "return {"}, {}, {});
    EXPECT_FALSE(broken.failure);
    EXPECT_EQ(broken.reply.kind, Reply::Kind::Error);
    EXPECT_NE(broken.reply.text.find("compiling"), std::string::npos) << broken.reply.text;
}

TEST_F(RedisLinkTest, TheFeedDeliversPatternAndChannelMessagesInRedisOrder) {
    FeedTrace trace;
    auto feed = redis::Feed::open(m_io, options(), {"{v}:r:*"}, {"{v}:n:" + kAwkwardBytes}, trace.handlers());
    // Redis does not keep published messages for later subscribers, so nothing may be sent before
    // this wait has succeeded.
    ASSERT_TRUE(feed->waitSubscribed(5s));
    // One call more than this is sent, hence the cap of kMessages + 1 for the link below; a lower
    // cap could refuse the last ones as overloaded.
    constexpr int kMessages = 1000;
    // Every PUBLISH in flight at once, pipelined on one connection.
    auto link = connectedLink(options(2000ms, kMessages + 1));

    const std::uint64_t deliveredBefore = base::metrics().feedMessages.value();
    std::vector<std::pair<std::string, std::string>> sent;
    Outcomes published(kMessages + 1);
    for (int i = 0; i < kMessages; ++i) {
        // Room lines through the pattern, direct lines through the channel, interleaved.
        std::string channel = i % 3 == 0 ? "{v}:n:" + kAwkwardBytes : "{v}:r:room" + std::to_string(i % 7);
        std::string payload = std::to_string(i) + "|" + kAwkwardBytes;
        link->callAsync({"PUBLISH", channel, payload}, published.recorder(i));
        sent.emplace_back(std::move(channel), std::move(payload));
        // A message halfway through that the feed must not see. It takes the last slot of the
        // record, index 1000, and is not added to sent, so its delivery would show as a surplus.
        if (i == kMessages / 2) link->callAsync({"PUBLISH", "{v}:other", "not subscribed"}, published.recorder(kMessages));
    }
    const bool all = eventually([&] { return trace.messages().size() >= sent.size(); });
    // One snapshot serves all the checks below, so they cannot disagree about a message that
    // arrives in between.
    const auto got = trace.messages();
    ASSERT_TRUE(all) << got.size() << " of " << sent.size() << (got.empty() ? "" : ", last " + got.back().second);
    ASSERT_EQ(got.size(), sent.size());
    for (std::size_t i = 0; i < sent.size(); ++i) {
        ASSERT_EQ(got[i].first, sent[i].first) << "message " << i;
        ASSERT_EQ(got[i].second, sent[i].second) << "message " << i;
    }
    EXPECT_EQ(base::metrics().feedMessages.value() - deliveredBefore, static_cast<std::uint64_t>(kMessages));
    // A single true means that the subscription held throughout, so the complete order was not
    // reached with the help of a new subscription.
    EXPECT_EQ(trace.links(), std::vector<bool>{true});
    // The feed can deliver a message before the publisher's own reply has been handled, so the
    // callbacks are waited for separately.
    ASSERT_TRUE(eventually([&] { return published.allFinished(); }));
}

TEST_F(RedisLinkTest, AFeedThatFallsBehindIsDroppedByRedisAndSubscribesAgain) {
    auto link = connectedLink();
    // Redis drops a subscriber once more than 256 kB wait for it. The low limit makes that happen
    // after few lines, and the setting ends with this test's own server.
    ASSERT_TRUE(link->call({"CONFIG", "SET", "client-output-buffer-limit", "pubsub 256kb 256kb 0"}).ok());
    FeedTrace trace;
    redis::FeedHandlers handlers = trace.handlers();
    // A node too busy to read its feed, until Redis has given up on it.
    auto dropped = std::make_shared<std::atomic<bool>>(false);
    handlers.onMessage = [record = handlers.onMessage, dropped](std::string_view channel, std::string_view payload) {
        // Holding the handler keeps the feed from reading on. It occupies one of the two loop
        // threads, and the other must go on serving the link that publishes below. The wait ends
        // after five seconds at the latest, so a failing test does not hang.
        if (payload == "stall") eventually([&] { return dropped->load(); });
        record(channel, payload);
    };
    auto feed = redis::Feed::open(m_io, options(), {"{v}:r:*"}, {}, std::move(handlers));
    ASSERT_TRUE(feed->waitSubscribed(5s));

    ASSERT_TRUE(link->call({"PUBLISH", "{v}:r:hall", "stall"}).ok());
    const std::string line(100000, 'x');
    // Asks Redis for its list of subscribers; an empty text means that it has closed the feed's
    // connection.
    const auto feedConnected = [&] { return !link->call({"CLIENT", "LIST", "TYPE", "pubsub"}).reply.text.empty(); };
    // Lines first fill the socket buffers and count against the limit only after that, so the
    // number needed varies. The loop stops as soon as the feed is gone, at the latest after 300
    // lines of 100000 bytes.
    for (int i = 0; i < 300 && feedConnected(); ++i) ASSERT_TRUE(link->call({"PUBLISH", "{v}:r:hall", line}).ok());
    ASSERT_FALSE(feedConnected()) << "Redis kept a feed that read nothing";
    *dropped = true;

    ASSERT_TRUE(eventually([&] { return trace.links().size() == 3; }));
    EXPECT_EQ(trace.links(), (std::vector<bool>{true, false, true}));
    ASSERT_TRUE(link->call({"PUBLISH", "{v}:r:hall", "after"}).ok());
    // Only the last message is checked, because lines sent before the drop may or may not have
    // reached the feed.
    ASSERT_TRUE(eventually([&] { return !trace.messages().empty() && trace.messages().back().second == "after"; }));
}

TEST_F(RedisLinkTest, AHandlerThatThrowsIsLoggedAndTheFeedAndLinkGoOn) {
    FeedTrace trace;
    redis::FeedHandlers handlers = trace.handlers();
    handlers.onMessage = [record = handlers.onMessage](std::string_view channel, std::string_view payload) {
        if (payload == "boom") throw std::runtime_error("handler refused");
        record(channel, payload);
    };
    auto feed = redis::Feed::open(m_io, options(), {}, {"{v}:n:1"}, std::move(handlers));
    ASSERT_TRUE(feed->waitSubscribed(5s));
    auto link = connectedLink();
    std::atomic<int> finished{0};
    link->callAsync({"PING"}, [&](CallResult) {
        // Counted before the throw, so the counter shows that the callback ran although it never
        // returned normally.
        ++finished;
        throw std::runtime_error("done refused");
    });
    for (const char* payload : {"before", "boom", "after"}) ASSERT_TRUE(link->call({"PUBLISH", "{v}:n:1", payload}).ok());
    // Three messages are published and "boom" is never recorded, so two is the full number.
    // "after" proves that the feed went on behind the exception.
    ASSERT_TRUE(eventually([&] { return trace.messages().size() == 2; }));
    EXPECT_EQ(trace.messages().back().second, "after");
    EXPECT_EQ(finished.load(), 1);
    EXPECT_TRUE(link->call({"PING"}).ok());
    // Each exception is logged once, with its own words and under the connection it came from: the
    // subscription for the message handler, the command link for the callback.
    EXPECT_EQ(errorLines({"Redis 订阅连接", "handler refused"}), 1u);
    EXPECT_EQ(errorLines({"Redis 命令连接", "done refused"}), 1u);
}

TEST_F(RedisLinkTest, APausedRedisEndsCallsAtTheirDeadlineAndTheCapRefusesAtOnce) {
    constexpr auto kDeadline = 200ms;
    constexpr std::size_t kCap = 4;
    auto link = connectedLink(options(kDeadline, kCap));
    auto& m = base::metrics();
    const std::uint64_t timeoutsBefore = m.redisTimeouts.value();
    const std::uint64_t overloadedBefore = m.redisOverloaded.value();
    const std::uint64_t answeredBefore = m.redisCalls.value();
    m_redis->pause();

    auto start = Clock::now();
    const CallResult late = link->call({"PING"});
    EXPECT_EQ(late.failure, CallFailure::TimedOut);
    // The lower bound allows 5 ms for rounding, as since() cuts off fractions of a millisecond.
    // The upper one leaves room for a busy machine: 195 to under 500 ms in all.
    EXPECT_GE(since(start), kDeadline - 5ms);
    EXPECT_LT(since(start), kDeadline + 300ms);

    // The timed-out call still waits in Redis and holds its place under the cap.
    Outcomes queued(kCap - 1);
    // Three calls, which fill the cap of four together with the timed-out PING.
    for (std::size_t i = 0; i + 1 < kCap; ++i) link->callAsync({"INCR", "late"}, queued.recorder(i));
    start = Clock::now();
    EXPECT_EQ(link->call({"PING"}).failure, CallFailure::Overloaded);
    // Well under the 200 ms deadline, which shows that the call was refused outright and not sent
    // to wait like the others.
    EXPECT_LT(since(start), 100ms);
    ASSERT_TRUE(eventually([&] { return queued.allFinished(); }, kDeadline + 1s));

    m_redis->resume();
    // Redis answers all four at last; none of them reaches its caller a second time.
    ASSERT_TRUE(eventually([&] { return m.redisCalls.value() - answeredBefore == kCap; }));
    queued.expectEach(CallFailure::TimedOut);
    EXPECT_EQ(m.redisTimeouts.value() - timeoutsBefore, kCap);
    EXPECT_EQ(m.redisOverloaded.value() - overloadedBefore, 1u);
    // Three INCRs timed out and the counter still reads 3. A timeout says nothing about whether a
    // command ran, so a caller that simply repeats one may apply it twice.
    const CallResult again = link->call({"GET", "late"});
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(again.reply.text, "3") << "the timed-out INCRs did run";
}

TEST_F(RedisLinkTest, ARedisRestartFailsCallsAtOnceAndEverythingComesBackByItself) {
    FeedTrace trace;
    auto feed = redis::Feed::open(m_io, options(), {"{v}:r:*"}, {"{v}:n:1"}, trace.handlers());
    ASSERT_TRUE(feed->waitSubscribed(5s));
    // A deadline of five seconds, so that the blocked call can only end through the stop: the wait
    // for it below lasts one second.
    auto link = connectedLink(options(5000ms));
    auto& m = base::metrics();
    const std::uint64_t reconnectsBefore = m.feedReconnects.value();

    // A call Redis holds on to until it goes down.
    Outcomes blocked(1);
    // A timeout of 0 lets BLPOP wait without limit for a list that nobody fills, so the call is
    // certainly in flight when Redis goes down.
    link->callAsync({"BLPOP", "nothing", "0"}, blocked.recorder(0));
    {
        // Needs a connection of its own, since Redis answers the commands of one connection in
        // turn and the first link is held up behind its BLPOP.
        auto observer = connectedLink();
        ASSERT_TRUE(eventually([&] {
            return observer->call({"CLIENT", "LIST"}).reply.text.find("cmd=blpop") != std::string::npos;
        }));
        // Closed before Redis stops, or this link would log its own loss and the count of exactly
        // one line for the command connection would fail.
        observer->close();
    }
    const auto stopped = Clock::now();
    m_redis->stop();
    ASSERT_TRUE(eventually([&] { return blocked.allFinished(); }, 1s));
    blocked.expectEach(CallFailure::Unreachable);
    EXPECT_LT(since(stopped), 1s);
    // The loss is noticed on a loop thread. Waiting for it here makes sure that the next PING
    // meets a link that knows it is down and refuses at once.
    ASSERT_TRUE(eventually([&] { return !link->connected(); }));

    const auto start = Clock::now();
    EXPECT_EQ(link->call({"PING"}).failure, CallFailure::Unreachable);
    EXPECT_LT(since(start), 100ms);
    // Two entries mean that the feed has reported its loss as well, which must come before the
    // restart for the order checked below.
    ASSERT_TRUE(eventually([&] { return trace.links().size() == 2; }));
    // Long enough for several attempts to fail: each link logs one line for all of them.
    std::this_thread::sleep_for(300ms);

    m_redis->start();
    ASSERT_TRUE(link->waitConnected(5s));
    ASSERT_TRUE(feed->waitSubscribed(5s));
    EXPECT_TRUE(link->call({"PING"}).ok());
    EXPECT_EQ(trace.links(), (std::vector<bool>{true, false, true}));
    // Counts the subscription that came back, not the attempts that failed in the meantime.
    EXPECT_EQ(m.feedReconnects.value() - reconnectsBefore, 1u);
    ASSERT_TRUE(link->call({"PUBLISH", "{v}:r:hall", "after"}).ok());
    ASSERT_TRUE(eventually([&] { return !trace.messages().empty(); }));
    EXPECT_EQ(trace.messages().back().second, "after");

    // Each connection logs one line for the loss and one for the recovery, however many attempts
    // lie between them.
    EXPECT_EQ(errorLines({"Redis 命令连接", "断开"}), 1u);
    EXPECT_EQ(errorLines({"Redis 订阅连接", "断开"}), 1u);
    EXPECT_EQ(errorLines({"Redis 命令连接", "已恢复"}), 1u);
    EXPECT_EQ(errorLines({"Redis 订阅连接", "已恢复"}), 1u);
}

TEST_F(RedisLinkTest, ANodeStartedWithoutItsRedisSaysSoOnceAndRefusesCalls) {
    redis::LinkOptions o = options();
    // Replaces the port of the fixture's Redis by a free one, so connecting is refused from the
    // first attempt on.
    o.endpoint.port = testing_support::freeFixedLoopbackPort();
    o.firstBackoff = 5ms;
    o.lastBackoff = 10ms;
    auto link = redis::Link::open(m_io, o);
    // At 5 to 10 ms between attempts, 200 ms are enough for many failures, yet the log must show a
    // single line for them.
    EXPECT_FALSE(link->waitConnected(200ms));
    const std::uint64_t unreachableBefore = base::metrics().redisUnreachable.value();
    const auto start = Clock::now();
    EXPECT_EQ(link->call({"PING"}).failure, CallFailure::Unreachable);
    // run() has to refuse in the same way as call(), and each refusal counts once, which makes the
    // two expected below.
    EXPECT_EQ(link->run({"s", "return 1"}, {}, {}).failure, CallFailure::Unreachable);
    EXPECT_LT(since(start), 100ms);
    EXPECT_EQ(base::metrics().redisUnreachable.value() - unreachableBefore, 2u);
    link->close();
    EXPECT_EQ(errorLines({"Redis 命令连接", std::to_string(o.endpoint.port), "连不上"}), 1u);
}

TEST_F(RedisLinkTest, AConnectThatHangsIsGivenUpAtTheDeadline) {
    // A listener that never accepts, its queue full: the kernel drops every further SYN,
    // as a firewall in front of a dead host does.
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Zeroed, so the port is 0 and the kernel picks a free one; getsockname below reads back
    // which.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 0), 0);
    socklen_t length = sizeof address;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    std::vector<int> fillers;
    // Three connections are more than a backlog of 0 lets wait. They are non-blocking, as the
    // connects that no longer fit would otherwise hang here themselves.
    for (int i = 0; i < 3; ++i) {
        fillers.push_back(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
        ::connect(fillers.back(), reinterpret_cast<sockaddr*>(&address), sizeof address);
    }

    // The deadline for calls also limits a connect attempt. At 150 ms the wait below covers
    // several attempts, which again share one log line.
    redis::LinkOptions o = options(150ms);
    o.endpoint.port = ntohs(address.sin_port);
    o.firstBackoff = 10ms;
    auto link = redis::Link::open(m_io, o);
    EXPECT_FALSE(link->waitConnected(600ms));
    EXPECT_EQ(link->call({"PING"}).failure, CallFailure::Unreachable);
    link->close();
    EXPECT_EQ(errorLines({"Redis 命令连接", "连不上", "connect timed out"}), 1u);
    for (const int fd : fillers) ::close(fd);
    ::close(listener);
}

TEST_F(RedisLinkTest, ClosingEndsEveryCallInFlightOnceAndRefusesTheNext) {
    // With a deadline of five seconds the calls cannot time out within the one second allowed
    // below, so only the close can have ended them.
    auto link = connectedLink(options(5000ms));
    FeedTrace trace;
    auto feed = redis::Feed::open(m_io, options(), {}, {"{v}:n:1"}, trace.handlers());
    ASSERT_TRUE(feed->waitSubscribed(5s));
    // Paused so that no reply can arrive, which keeps all 50 calls in flight until the close.
    m_redis->pause();
    constexpr std::size_t kCalls = 50;
    Outcomes inFlight(kCalls);
    for (std::size_t i = 0; i < kCalls; ++i) link->callAsync({"INCR", "n"}, inFlight.recorder(i));
    link->close();
    feed->close();
    ASSERT_TRUE(eventually([&] { return inFlight.allFinished(); }, 1s));
    inFlight.expectEach(CallFailure::Unreachable);
    EXPECT_EQ(link->call({"PING"}).failure, CallFailure::Unreachable);
    // Polled, because the connection is taken down on the loop's threads and may still be reported
    // as up when close() returns.
    ASSERT_TRUE(eventually([&] { return !link->connected(); }));
    // Closing is the owner's doing, not a loss to resync from.
    EXPECT_EQ(trace.links(), std::vector<bool>{true});
}

TEST_F(RedisLinkTest, ALinkClosedOnceClosesAgainAtOnceAfterItsLoopStopped) {
    auto link = connectedLink();
    FeedTrace trace;
    auto feed = redis::Feed::open(m_io, options(), {}, {"{v}:n:1"}, trace.handlers());
    ASSERT_TRUE(feed->waitSubscribed(5s));
    // The first close happens while the loop still runs and can complete there; only the second
    // one, below, meets a stopped loop.
    link->close();
    feed->close();
    // A server's teardown: the loop stops, then the owners close again as they go.
    m_io.stop();
    for (auto& thread : m_threads) thread.join();
    // Emptied so that TearDown does not join the same threads again, which would throw.
    m_threads.clear();
    const auto start = Clock::now();
    link->close();
    feed->close();
    // Dropping the last owners belongs to the measured time too, so a destructor that waits for
    // the stopped loop would be noticed.
    link.reset();
    feed.reset();
    // Not a speed figure: each close used to wait out its whole bound of a second.
    EXPECT_LT(since(start), 500ms);
}

}  // namespace
