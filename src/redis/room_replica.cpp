/*
 * Holds rooms with their members, plus a map from member tag to node, behind one mutex. A snapshot
 * replaces both through install, and later edits change them one room or member at a time. Edits
 * that add or remove rooms or members also move a version counter, so a reader can compare
 * versions to tell whether a list it built earlier is stale. Edits naming an unknown room or tag
 * change nothing.
 */
#include "redis/room_replica.h"

#include <algorithm>

#include "engine/in_memory_room_store.h"

namespace redis {

// Both tables are swapped under one lock, so no reader sees the new rooms with the old tag map.
void RoomReplica::install(std::vector<engine::Channel> rooms, std::unordered_map<std::string, std::string> nodeOfTag) {
    std::scoped_lock lock(m_mutex);
    m_rooms = std::move(rooms);
    m_nodeOfTag = std::move(nodeOfTag);
    membersChangedLocked();
}

// Going through install moves the version forward instead of restarting it at 0, so an older
// version is never mistaken for the current one.
void RoomReplica::clear() { install({}, {}); }

// The caller must hold m_mutex, which is not recursive, so this takes no lock itself. The pointer
// goes into m_rooms: use it before the vector changes and before the lock is released.
engine::Channel* RoomReplica::findLocked(const std::string& name) {
    for (engine::Channel& room : m_rooms)
        if (room.ChannelName == name) return &room;
    return nullptr;
}

void RoomReplica::addRoom(engine::Channel room) {
    std::scoped_lock lock(m_mutex);
    // A repeated add keeps the room already held, along with its members.
    if (findLocked(room.ChannelName)) return;
    m_rooms.push_back(std::move(room));
    membersChangedLocked();
}

void RoomReplica::removeRoom(const std::string& name) {
    std::scoped_lock lock(m_mutex);
    for (std::size_t i = 0; i < m_rooms.size(); ++i) {
        if (m_rooms[i].ChannelName != name) continue;
        // The tags must leave the map before removeAt, because the member list is gone after it.
        for (const engine::UserInfo& member : m_rooms[i].Users) m_nodeOfTag.erase(member.UserTag);
        engine::removeAt(m_rooms, i);
        membersChangedLocked();
        return;
    }
}

void RoomReplica::setLocked(const std::string& name, bool locked) {
    std::scoped_lock lock(m_mutex);
    if (engine::Channel* room = findLocked(name)) room->Locked = locked;
}

void RoomReplica::setTopic(const std::string& name, const std::string& topic) {
    std::scoped_lock lock(m_mutex);
    if (engine::Channel* room = findLocked(name)) room->Topic = topic;
}

bool RoomReplica::addMember(const engine::UserInfo& member, const std::string& node) {
    std::scoped_lock lock(m_mutex);
    engine::Channel* room = findLocked(member.ChannelName);
    if (!room) return false;
    for (const engine::UserInfo& present : room->Users)
        if (present.UserTag == member.UserTag) return false;
    room->Users.push_back(member);
    // Only the stored copy loses its Socket; the caller's member is const and keeps its own.
    room->Users.back().Socket.reset();
    m_nodeOfTag[member.UserTag] = node;
    membersChangedLocked();
    return true;
}

std::optional<engine::UserInfo> RoomReplica::removeMember(const std::string& roomName, const std::string& tag) {
    std::scoped_lock lock(m_mutex);
    engine::Channel* room = findLocked(roomName);
    if (!room) return std::nullopt;
    for (std::size_t i = 0; i < room->Users.size(); ++i) {
        if (room->Users[i].UserTag != tag) continue;
        // Moved out first, since removeAt gives this slot up.
        engine::UserInfo gone = std::move(room->Users[i]);
        engine::removeAt(room->Users, i);
        m_nodeOfTag.erase(tag);
        membersChangedLocked();
        return gone;
    }
    return std::nullopt;
}

bool RoomReplica::renameMember(const std::string& roomName, const std::string& tag, const std::string& name, bool isOp,
                               bool verified) {
    std::scoped_lock lock(m_mutex);
    engine::Channel* room = findLocked(roomName);
    if (!room) return false;
    for (engine::UserInfo& member : room->Users) {
        if (member.UserTag != tag) continue;
        // The version stays put: the tag is still in the same room, only its details differ.
        member.NickName = name;
        member.IsOp = isOp;
        member.Verified = verified;
        return true;
    }
    return false;
}

void RoomReplica::setOperator(const std::string& roomName, const std::string& tag, bool isOp) {
    std::scoped_lock lock(m_mutex);
    engine::Channel* room = findLocked(roomName);
    if (!room) return;
    for (engine::UserInfo& member : room->Users)
        if (member.UserTag == tag) member.IsOp = isOp;
}

void RoomReplica::setFilterList(const std::string& roomName, const std::string& tag, const std::string& list) {
    std::scoped_lock lock(m_mutex);
    engine::Channel* room = findLocked(roomName);
    if (!room) return;
    for (engine::UserInfo& member : room->Users)
        if (member.UserTag == tag) member.FilterList = list;
}

std::string RoomReplica::nodeOf(const std::string& tag) const {
    std::scoped_lock lock(m_mutex);
    const auto found = m_nodeOfTag.find(tag);
    // Returned by value, so the answer outlives the lock.
    return found == m_nodeOfTag.end() ? std::string() : found->second;
}

}  // namespace redis
