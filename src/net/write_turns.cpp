#include "net/write_turns.h"

#include <algorithm>
#include <chrono>

namespace net {

namespace {

// Enough writes per turn to be worth a thread's wake-up, few enough to keep a turn short.
constexpr std::size_t kStreamsPerTurn = 64;
// Broadcasts closer together than this are load: a large room's writes then go to one
// shard, whose longer pass lets more lines gather on each stream (fewer, fuller
// writes), and the passes of following lines run on the next shards. Slower than
// this, a line is spread over the shards for its latency.
constexpr std::chrono::nanoseconds kQuietGap = std::chrono::milliseconds(4);
// Under that load a turn starts a while after it is owed, so that the lines of the next
// broadcasts join the writes it is about to make: about this many broadcast gaps, so
// that a write carries about this many lines whatever the rate,
constexpr std::int64_t kLinesPerWrite = 32;
// within these bounds (the upper one is what a line may wait under full load).
constexpr std::chrono::nanoseconds kMinLinger = std::chrono::microseconds(1000);
constexpr std::chrono::nanoseconds kMaxLinger = std::chrono::milliseconds(64);
// A turn's list keeps its capacity for the next turn up to this many streams. A room's
// broadcast fills one list per shard, so keeping every list at the largest room's size
// would hold two lists of the room per shard for good; a larger list is one allocation
// per turn beside its thousands of writes.
constexpr std::size_t kKeptStreams = 4 * kStreamsPerTurn;

}  // namespace

WriteTurns::WriteTurns(asio::io_context& io, int shards) {
    for (int i = 0; i < std::max(1, shards); ++i) m_shards.push_back(std::make_unique<Shard>(io));
}

void WriteTurns::owe(std::shared_ptr<engine::PushStream> stream) {
    std::vector<std::shared_ptr<engine::PushStream>> one;
    one.push_back(std::move(stream));
    owe(std::move(one));
}

// Any shard may write a stream: it is on at most one list at a time (its write is
// owed once), and its own queue keeps its lines in order.
void WriteTurns::owe(std::vector<std::shared_ptr<engine::PushStream>> streams) {
    if (streams.empty()) return;
    const std::size_t shards = m_shards.size();
    std::size_t parts = std::min(shards, (streams.size() + kStreamsPerTurn - 1) / kStreamsPerTurn);
    const std::int64_t now =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
    // Under load most of a room's streams are still owed when its next line comes, so a
    // broadcast owes only the few its last turns wrote: every owe() counts for the rate,
    // and lingers while large ones come close together. Smoothed, since concurrent
    // senders scatter the gaps; a racing owe() that loses its update only slows the mean.
    const std::int64_t gap = std::min(now - m_lastOwe.exchange(now, std::memory_order_relaxed), kQuietGap.count());
    const std::int64_t mean = (7 * m_meanGap.load(std::memory_order_relaxed) + gap) / 8;
    m_meanGap.store(mean, std::memory_order_relaxed);
    const std::int64_t lastLarge = parts > 1 ? m_lastLarge.exchange(now, std::memory_order_relaxed)
                                             : m_lastLarge.load(std::memory_order_relaxed);
    std::chrono::nanoseconds linger{0};
    if (now - lastLarge < kQuietGap.count()) {
        linger = std::clamp(std::chrono::nanoseconds(kLinesPerWrite * mean), kMinLinger, kMaxLinger);
        parts = 1;
    }
    const std::size_t first = m_next.fetch_add(parts, std::memory_order_relaxed);
    if (parts == 1) {
        add(*m_shards[first % shards], streams, linger);
        return;
    }
    const std::size_t each = (streams.size() + parts - 1) / parts;
    for (std::size_t p = 0; p < parts; ++p) {
        const auto begin = streams.begin() + static_cast<std::ptrdiff_t>(std::min(streams.size(), p * each));
        const auto end = streams.begin() + static_cast<std::ptrdiff_t>(std::min(streams.size(), (p + 1) * each));
        if (begin == end) break;
        std::vector<std::shared_ptr<engine::PushStream>> part(std::make_move_iterator(begin), std::make_move_iterator(end));
        add(*m_shards[(first + p) % shards], part, std::chrono::nanoseconds(0));
    }
}

void WriteTurns::add(Shard& shard, std::vector<std::shared_ptr<engine::PushStream>>& streams, std::chrono::nanoseconds linger) {
    bool post = false;
    {
        std::scoped_lock lock(shard.mutex);
        if (shard.owed.empty() && shard.owed.capacity() < streams.size()) {
            shard.owed.swap(streams);
        } else {
            shard.owed.insert(shard.owed.end(), std::make_move_iterator(streams.begin()),
                              std::make_move_iterator(streams.end()));
        }
        if (!shard.scheduled) post = shard.scheduled = true;
    }
    if (!post) return;
    if (linger.count() > 0) {
        asio::post(shard.strand, [this, &shard, linger] {
            shard.linger.expires_after(linger);
            shard.linger.async_wait([this, &shard](asio::error_code) { turn(shard); });
        });
        return;
    }
    asio::post(shard.strand, [this, &shard] { turn(shard); });
}

// On the shard's strand, so one shard's turns never overlap and its streams are written
// by one thread at a time; a stream owed meanwhile waits for the next turn.
void WriteTurns::turn(Shard& shard) {
    std::vector<std::shared_ptr<engine::PushStream>> batch;
    {
        std::scoped_lock lock(shard.mutex);
        batch.swap(shard.spare);
        batch.swap(shard.owed);
        shard.scheduled = false;
    }
    for (const auto& stream : batch) stream->flush();
    batch.clear();
    if (batch.capacity() > kKeptStreams) return;
    std::scoped_lock lock(shard.mutex);
    if (shard.spare.capacity() < batch.capacity()) shard.spare.swap(batch);
}

}  // namespace net
