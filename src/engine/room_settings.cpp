// The room settings that chatters change: topic, lock, banned addresses (memory only).
#include "engine/in_memory_room_store.h"

#include "base/gbk.h"

namespace engine {

// Sets the topic without looking at PmtChgTopic; changeTopic is the variant that asks for the
// permission.
bool InMemoryRoomStore::setTopic(const std::string& channelName, const std::string& topic) {
    std::scoped_lock lock(ChannelLock);
    Channel* room = findRoom(channelName);
    if (!room) return false;
    room->Topic = base::cutShort(topic);
    return true;
}

// True means that the state really changed. Locking an open room twice gives true, then false, and
// a missing room gives false as well.
bool InMemoryRoomStore::setLocked(const std::string& channelName, bool locked) {
    std::scoped_lock lock(ChannelLock);
    Channel* room = findRoom(channelName);
    if (!room || room->Locked == locked) return false;
    room->Locked = locked;
    return true;
}

// A missing room and a room without the permission give the same answer, so the caller cannot tell
// them apart.
RightOutcome InMemoryRoomStore::changeTopic(const std::string& channelName, const std::string& topic) {
    std::scoped_lock lock(ChannelLock);
    Channel* room = findRoom(channelName);
    if (!room || !room->Flags.PmtChgTopic) return RightOutcome::Forbidden;
    room->Topic = base::cutShort(topic);
    return RightOutcome::Done;
}

// The caller works out senderIsOp beforehand. For a missing room the answer depends on it: NotOp
// for an ordinary chatter, Forbidden for an operator.
LockOutcome InMemoryRoomStore::lockRoom(const std::string& channelName, bool senderIsOp) {
    std::scoped_lock lock(ChannelLock);
    Channel* room = findRoom(channelName);
    if (room && room->Locked) return LockOutcome::AlreadyLocked;
    if (!senderIsOp) return LockOutcome::NotOp;
    if (!room || !room->Flags.PmtLock) return LockOutcome::Forbidden;
    room->Locked = true;
    return LockOutcome::Locked;
}

// Neither the sender nor PmtLock is consulted, so who may unlock has to be settled by the caller.
bool InMemoryRoomStore::unlockRoom(const std::string& channelName) {
    std::scoped_lock lock(ChannelLock);
    Channel* room = findRoom(channelName);
    if (!room || !room->Locked) return false;
    room->Locked = false;
    return true;
}

RightOutcome InMemoryRoomStore::ban(const std::string& channelName, const std::string& ip) {
    std::scoped_lock lock(ChannelLock);
    Channel* room = findRoom(channelName);
    if (!room || !room->Flags.PmtBan) return RightOutcome::Forbidden;
    // Duplicates are not filtered: an address banned twice has two entries, and
    // removeBanContaining takes out one per call.
    room->BanIps.push_back(ip);
    return RightOutcome::Done;
}

// Adds the entry whatever PmtBan says, unlike ban.
bool InMemoryRoomStore::addBan(const std::string& channelName, const std::string& ip) {
    std::scoped_lock lock(ChannelLock);
    Channel* room = findRoom(channelName);
    if (!room) return false;
    room->BanIps.push_back(ip);
    return true;
}

std::optional<std::string> InMemoryRoomStore::removeBanContaining(const std::string& channelName, const std::string& text) {
    std::scoped_lock lock(ChannelLock);
    Channel* room = findRoom(channelName);
    if (!room) return std::nullopt;
    for (std::size_t i = 0; i < room->BanIps.size(); ++i) {
        // This is a substring test in list order: with "a12" listed before "a1", the text "a1"
        // removes "a12". An empty text matches the first entry.
        if (room->BanIps[i].find(text) == std::string::npos) continue;
        // Copied before the removal, since the entry does not survive it and the caller is told
        // what was lifted.
        std::string removed = room->BanIps[i];
        removeAt(room->BanIps, i);
        return removed;
    }
    return std::nullopt;
}

bool InMemoryRoomStore::clearBans(const std::string& channelName) {
    std::scoped_lock lock(ChannelLock);
    Channel* room = findRoom(channelName);
    if (!room) return false;
    room->BanIps.clear();
    return true;
}

}  // namespace engine
