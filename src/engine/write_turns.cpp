/*
 * Gathers streams that owe a flush and flushes them in batches on the shards' strands. owe sorts
 * the streams into shards by handle, add queues them under the shard's mutex and posts a turn
 * unless one is pending, and turn takes the whole list and flushes it outside the lock.
 */
#include "engine/write_turns.h"

#include <algorithm>

namespace engine {

WriteTurns::WriteTurns(asio::io_context& io, int shards) {
    for (int i = 0; i < std::max(1, shards); ++i) m_shards.push_back(std::make_unique<Shard>(io));
}

void WriteTurns::owe(std::shared_ptr<PushStream> stream) {
    std::vector<std::shared_ptr<PushStream>> one;
    one.push_back(std::move(stream));
    owe(std::move(one));
}

void WriteTurns::owe(std::vector<std::shared_ptr<PushStream>> streams) {
    if (streams.empty()) return;
    if (m_shards.size() == 1) {
        add(*m_shards.front(), streams);
        return;
    }
    std::vector<std::vector<std::shared_ptr<PushStream>>> byShard(m_shards.size());
    for (auto& stream : streams) {
        // A handle maps to the same shard each time, so two shards never flush one stream at once:
        // with 4 shards, handle 10 goes to shard 2.
        const std::size_t index = stream->handle() % m_shards.size();
        byShard[index].push_back(std::move(stream));
    }
    for (std::size_t i = 0; i < m_shards.size(); ++i)
        if (!byShard[i].empty()) add(*m_shards[i], byShard[i]);
}

void WriteTurns::add(Shard& shard, std::vector<std::shared_ptr<PushStream>>& streams) {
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
    if (post) asio::post(shard.strand, [this, &shard] { turn(shard); });
}

// On the shard's strand, so one shard's turns never overlap and its streams are written
// by one thread at a time; a stream owed meanwhile waits for the next turn.
void WriteTurns::turn(Shard& shard) {
    std::vector<std::shared_ptr<PushStream>> batch;
    {
        std::scoped_lock lock(shard.mutex);
        // After both swaps owed has the spare's empty buffer, so its capacity is reused.
        batch.swap(shard.spare);
        batch.swap(shard.owed);
        // Cleared under the same lock that takes the list: a stream added later posts a new turn.
        shard.scheduled = false;
    }
    for (const auto& stream : batch) stream->flush();
    batch.clear();
    std::scoped_lock lock(shard.mutex);
    if (shard.spare.capacity() < batch.capacity()) shard.spare.swap(batch);
}

}  // namespace engine
