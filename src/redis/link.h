// The connections of a node to its site's Redis: pipelined command links and the one
// feed, each on a strand of the process's io_context, each reconnecting by itself.
// Nothing here waits under a lock or on an I/O thread: a blocking call is for the
// workers, and every call has a deadline and a cap of calls in flight.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <asio/io_context.hpp>

#include "redis/reply.h"

namespace redis {

struct Endpoint {
    std::string host;
    std::uint16_t port = 6379;
};

// "HOST:PORT" (a bracketed IPv6 host too); nothing when malformed.
std::optional<Endpoint> parseEndpoint(std::string_view hostPort);

struct LinkOptions {
    Endpoint endpoint;
    std::chrono::milliseconds deadline{2000};  // per call, and per connect attempt
    std::size_t maxInFlight = 256;             // per connection; a timed-out call counts until answered
    std::chrono::milliseconds firstBackoff{100};
    std::chrono::milliseconds lastBackoff{2000};
};

// A Lua script, run by its digest and loaded again whenever Redis has lost it.
struct Script {
    std::string name;    // for logs and metrics
    std::string source;
};

class Link {
public:
    static std::shared_ptr<Link> open(asio::io_context& io, LinkOptions options);
    virtual ~Link() = default;

    // Waits up to `wait` for the first connection: the start-up check.
    virtual bool waitConnected(std::chrono::milliseconds wait) = 0;
    virtual bool connected() const = 0;

    // One round trip, waited for at most the deadline. From a worker, never from an
    // I/O thread of the io_context the link runs on.
    virtual CallResult call(std::vector<std::string> argv) = 0;
    // EVALSHA, with SCRIPT LOAD after NOSCRIPT; keys and args as EVAL takes them.
    virtual CallResult run(const Script& script, std::vector<std::string> keys, std::vector<std::string> args) = 0;

    // The same without waiting: done runs once, on the link's strand, with the reply or
    // the failure; it must not block.
    virtual void callAsync(std::vector<std::string> argv, std::function<void(CallResult)> done) = 0;
    virtual void runAsync(const Script& script, std::vector<std::string> keys, std::vector<std::string> args,
                          std::function<void(CallResult)> done) = 0;

    // Stops reconnecting; what is in flight ends Unreachable, and has, once close returns.
    virtual void close() = 0;
};

// The node's one subscriber connection. Messages come in Redis's order, on the feed's
// strand, one at a time. After a lost connection it subscribes again by itself; the
// messages in between are lost, and onLink(false) then onLink(true) tell the owner to
// resync.
struct FeedHandlers {
    std::function<void(std::string_view channel, std::string_view payload)> onMessage;
    std::function<void(bool subscribed)> onLink;  // true each time the subscriptions stand
};

class Feed {
public:
    static std::shared_ptr<Feed> open(asio::io_context& io, LinkOptions options, std::vector<std::string> patterns,
                                      std::vector<std::string> channels, FeedHandlers handlers);
    virtual ~Feed() = default;
    virtual bool waitSubscribed(std::chrono::milliseconds wait) = 0;
    // No handler runs once it returns; closing calls no onLink(false).
    virtual void close() = 0;
};

}  // namespace redis
