// The process's operating figures, counted where things happen and read by a scrape.
// Counting is one relaxed atomic add: no lock, no allocation, safe on any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace base {

class Counter {
public:
    void add(std::uint64_t n = 1) { m_value.fetch_add(n, std::memory_order_relaxed); }
    void sub(std::uint64_t n = 1) { m_value.fetch_sub(n, std::memory_order_relaxed); }
    std::uint64_t value() const { return m_value.load(std::memory_order_relaxed); }

private:
    std::atomic<std::uint64_t> m_value{0};
};

// Counters told apart by one label (a command word, a refusal reason). Labels are
// registered once, away from the hot path; counting afterwards goes by slot.
// A figure that is set, not counted.
class Gauge {
public:
    void set(std::uint64_t value) { m_value.store(value, std::memory_order_relaxed); }
    std::uint64_t value() const { return m_value.load(std::memory_order_relaxed); }

private:
    std::atomic<std::uint64_t> m_value{0};
};

class LabelledCounters {
public:
    explicit LabelledCounters(std::size_t capacity);

    // The slot of label, registering it when new; the last slot takes every label
    // beyond the capacity. Takes a lock: call it at start-up or cache the result.
    std::size_t slot(std::string_view label);
    void add(std::size_t slot, std::uint64_t n = 1) { m_counters[slot < m_capacity ? slot : m_capacity - 1].add(n); }

    // Every registered label with its count, in registration order.
    std::vector<std::pair<std::string, std::uint64_t>> read() const;

private:
    std::size_t m_capacity;
    std::unique_ptr<Counter[]> m_counters;
    mutable std::mutex m_mutex;
    std::vector<std::string> m_labels;
};

struct Metrics {
    Counter linesBroadcast;        // lines handed to a room's broadcast
    Counter deliveries;            // of those, lines queued on a member's stream
    Counter bytesWritten;          // bytes the push streams' sockets took
    Counter slowConsumersClosed;   // streams closed because their queue passed the cap
    Counter pushStreamsOpen;       // a gauge: push-stream sockets not yet closed
    Counter eventStreamsOpen;      // a gauge: event-stream stays not yet ended
    Counter streamChanges;         // push and event streams opened or closed
    Counter chattersInGrace;       // a gauge: event streams waiting for their reconnect
    Counter streamResumes;         // event streams reopened by a reconnect
    Counter eventsReplayed;        // events written again on a reconnect
    Counter graceExpiries;         // stays ended because no reconnect came in time
    Counter passwordChecks;
    Counter passwordCheckMicros;   // time spent in password checks, database look-up included
    Counter databaseErrors;
    Counter malformedForwardedFor;  // X-Forwarded-For values from a trusted proxy that were ignored
    Counter redisCalls;            // calls Redis answered, error replies included
    Counter redisCallMicros;       // from sending a call to its answer
    Counter redisErrors;           // error replies
    Counter redisTimeouts;         // calls that ended at their deadline
    Counter redisUnreachable;      // calls refused or failed for want of a connection
    Counter redisOverloaded;       // calls refused at the cap of calls in flight
    Counter feedMessages;          // messages the feed delivered
    Counter feedReconnects;        // times the feed's subscriptions stood again after a loss
    Counter feedResyncs;           // snapshots a node took again after its feed lost lines
    Gauge feedLagMicros;           // the node's last self-ping, from its publishing to its feed
    LabelledCounters refusedEntries{16};
    LabelledCounters requests{128};  // by command word
    std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
};

// The one registry of the process.
Metrics& metrics();

}  // namespace base
