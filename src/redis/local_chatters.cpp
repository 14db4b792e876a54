/*
 * Holds a map of chatters by tag and, beside it, a cache of stream lists by room. A change to the
 * map drops the whole cache; a reader asks kept for a list and, on nullptr, builds it with keep.
 * Even keep, though const, writes the cache and so needs the store's lock.
 */
#include "redis/local_chatters.h"

namespace redis {

void LocalChatters::put(const std::string& tag, Local local) {
    forget();
    m_byTag[tag] = std::move(local);
}

std::shared_ptr<engine::PushStream> LocalChatters::erase(const std::string& tag) {
    const auto found = m_byTag.find(tag);
    if (found == m_byTag.end()) return nullptr;
    std::shared_ptr<engine::PushStream> stream = std::move(found->second.stream);
    m_byTag.erase(found);
    forget();
    return stream;
}

void LocalChatters::eraseRoom(const std::string& room) {
    if (std::erase_if(m_byTag, [&](const auto& entry) { return entry.second.room == room; }) > 0) forget();
}

void LocalChatters::clear() {
    forget();
    m_byTag.clear();
}

LocalChatters::Local* LocalChatters::change(const std::string& tag) {
    const auto found = m_byTag.find(tag);
    if (found == m_byTag.end()) return nullptr;
    // Dropped before the caller writes through the pointer, so the write must fall under the same
    // hold of the lock, or a keep in between would store the old state.
    forget();
    return &found->second;
}

const LocalChatters::Local* LocalChatters::find(const std::string& tag) const {
    const auto found = m_byTag.find(tag);
    return found == m_byTag.end() ? nullptr : &found->second;
}

std::shared_ptr<const LocalChatters::Streams> LocalChatters::kept(const std::string& room, std::uint64_t version) const {
    const auto found = m_kept.find(room);
    if (found == m_kept.end() || found->second.version != version) return nullptr;
    return found->second.streams;
}

std::shared_ptr<const LocalChatters::Streams> LocalChatters::keep(const std::string& room, std::uint64_t version,
                                                                  const std::vector<std::string>& tags) const {
    auto streams = std::make_shared<Streams>();
    for (const std::string& tag : tags) {
        const Local* local = find(tag);
        // Tags without an entry here are passed over. The connection is tested only now, while the
        // list is built.
        if (local != nullptr && local->bound && local->stream->isConnected()) streams->push_back(local->stream);
    }
    m_kept[room] = Kept{version, streams};
    return streams;
}

}  // namespace redis
