// This node's chatters by tag: each one's stream, room and first lines. For each room it
// keeps the streams of its bound members until something changes here or in the
// replica, so that a room's line is queued without walking the room's member list.
// The store's lock guards it; it takes none of its own.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/push_stream.h"

namespace redis {

class LocalChatters {
public:
    struct Local {
        std::shared_ptr<engine::PushStream> stream;
        std::string room;
        std::string preamble;
        bool bound = false;  // its node's "bind" has come: it gets the room's lines
    };
    using Streams = std::vector<std::shared_ptr<engine::PushStream>>;

    void put(const std::string& tag, Local local);
    // The stream the chatter had, or nullptr.
    std::shared_ptr<engine::PushStream> erase(const std::string& tag);
    void eraseRoom(const std::string& room);
    void clear();
    // For a change of the chatter's own fields; nullptr when absent.
    Local* change(const std::string& tag);

    const Local* find(const std::string& tag) const;
    bool contains(const std::string& tag) const { return m_byTag.contains(tag); }
    const std::unordered_map<std::string, Local>& all() const { return m_byTag; }

    // The streams kept for the room at the replica's membersVersion, or nullptr.
    std::shared_ptr<const Streams> kept(const std::string& room, std::uint64_t version) const;
    // The connected streams of the bound chatters among `tags` (the room's members in its
    // order), kept for the room at `version`.
    std::shared_ptr<const Streams> keep(const std::string& room, std::uint64_t version,
                                        const std::vector<std::string>& tags) const;

private:
    struct Kept {
        std::uint64_t version = 0;
        std::shared_ptr<const Streams> streams;
    };
    void forget() { m_kept.clear(); }

    std::unordered_map<std::string, Local> m_byTag;
    mutable std::unordered_map<std::string, Kept> m_kept;  // by room; every change here empties it
};

}  // namespace redis
