// The writes of the push streams, started in turns: a stream that owes a write joins
// its shard's list, and one task per shard and turn writes every stream of the list
// with everything queued on it by then. Lines that arrive while a turn is pending or a
// write is in flight leave with it in the same write, so under load each write carries
// more lines instead of each line costing a task and a write per member.
#pragma once

#include <asio.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "engine/push_stream.h"

namespace net {

class WriteTurns {
public:
    WriteTurns(asio::io_context& io, int shards);
    WriteTurns(const WriteTurns&) = delete;
    WriteTurns& operator=(const WriteTurns&) = delete;

    // Each stream owes one flush (its enqueue said so). A broadcast's streams go to as
    // few shards as keep each turn short, one lock and at most one task per shard: a
    // small room wakes one thread, not one per shard; under a stream of large
    // broadcasts, each goes to one shard (see kQuietGap).
    void owe(std::vector<std::shared_ptr<engine::PushStream>> streams);
    void owe(std::shared_ptr<engine::PushStream> stream);

private:
    struct Shard {
        explicit Shard(asio::io_context& io) : strand(asio::make_strand(io)), linger(strand) {}
        asio::strand<asio::io_context::executor_type> strand;
        asio::steady_timer linger;  // delays a turn under load; used on the strand only
        std::mutex mutex;
        std::vector<std::shared_ptr<engine::PushStream>> owed;
        std::vector<std::shared_ptr<engine::PushStream>> spare;  // the last turn's list, kept for its capacity
        bool scheduled = false;
    };
    void add(Shard& shard, std::vector<std::shared_ptr<engine::PushStream>>& streams, std::chrono::nanoseconds linger);
    void turn(Shard& shard);

    std::vector<std::unique_ptr<Shard>> m_shards;
    std::atomic<std::size_t> m_next{0};  // the shard the next owed writes start at
    std::atomic<std::int64_t> m_lastLarge{0};  // steady-clock ns of the last owe() of more than one turn
    std::atomic<std::int64_t> m_lastOwe{0};    // steady-clock ns of the last owe()
    std::atomic<std::int64_t> m_meanGap{0};    // ns between owe() calls, smoothed, at most kQuietGap
};

}  // namespace net
