// This node's copy of the site's room table: the rooms in table order with their member
// lists, kept by the edits that ride on the rooms' feed messages, so that user lists,
// room lists and lookups never cost a round trip or a script that walks a room. The
// copies hold no streams: which members have one here is the store's to know.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/server_room_store.h"

namespace redis {

class RoomReplica {
public:
    // Replaces the whole copy (a snapshot); members carry the node that holds them.
    void install(std::vector<engine::Channel> rooms, std::unordered_map<std::string, std::string> nodeOfTag);
    void clear();

    // Appends the room unless one of that name is there already.
    void addRoom(engine::Channel room);
    // The last room takes its place, as in the shared table.
    void removeRoom(const std::string& name);
    void setLocked(const std::string& name, bool locked);
    void setTopic(const std::string& name, const std::string& topic);
    // False when the room is unknown or holds the tag already: an edit may come twice
    // (the newcomer's node applies it before its room's message).
    bool addMember(const engine::UserInfo& member, const std::string& node);
    // The last member takes its place; nothing when absent.
    std::optional<engine::UserInfo> removeMember(const std::string& room, const std::string& tag);

    // The member's name and flags after a rename; false when absent.
    bool renameMember(const std::string& room, const std::string& tag, const std::string& name, bool isOp,
                      bool verified);
    void setOperator(const std::string& room, const std::string& tag, bool isOp);
    void setFilterList(const std::string& room, const std::string& tag, const std::string& list);
    // The node holding a member; empty when no room holds the tag.
    std::string nodeOf(const std::string& tag) const;

    // Moves with every change of which rooms there are or who is in them.
    std::uint64_t membersVersion() const { return m_membersVersion.load(std::memory_order_acquire); }

    // Runs `read` on the rooms under the copy's lock: it must be short and call nothing
    // that takes another lock.
    template <typename Read>
    auto read(Read read) const {
        std::scoped_lock lock(m_mutex);
        return read(m_rooms);
    }

private:
    engine::Channel* findLocked(const std::string& name);
    void membersChangedLocked() { m_membersVersion.fetch_add(1, std::memory_order_release); }

    mutable std::mutex m_mutex;
    std::vector<engine::Channel> m_rooms;
    std::unordered_map<std::string, std::string> m_nodeOfTag;
    std::atomic<std::uint64_t> m_membersVersion{0};
};

}  // namespace redis
