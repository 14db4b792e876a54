// The rooms' operator lists: standing entries from the database, temporary ones from /op.
#include "engine/in_memory_room_store.h"

namespace engine {

void InMemoryRoomStore::Addop(const std::string& channelName, const std::string& nickName) {
    std::scoped_lock lock(ChannelLock);
    addOpLocked(channelName, nickName);
}

// Removes the name in every room, not just one, since operator entries are keyed by nickname
// alone.
void InMemoryRoomStore::DeleteOp(const std::string& nickName) {
    std::scoped_lock lock(ChannelLock);
    deleteOpLocked(nickName);
}

// The caller must hold ChannelLock. An unknown room is ignored without a report. An entry that
// already bears the name is kept with the flag it has, so this path never lists a name twice.
void InMemoryRoomStore::addOpLocked(const std::string& channelName, const std::string& nickName) {
    const int index = indexOfChannel(channelName);
    if (index < 0) return;
    auto& ops = Channels[static_cast<std::size_t>(index)].Ops;
    for (const OpStruct& op : ops)
        if (op.NickName == nickName) return;
    ops.push_back({nickName, true});
}

// An empty locked room that lists some other operator is unlocked as the walk passes it.
void InMemoryRoomStore::deleteOpLocked(const std::string& nickName) {
    for (Channel& room : Channels) {
        for (std::size_t i = 0; i < room.Ops.size(); ++i) {
            if (room.Ops[i].NickName == nickName) {
                removeAt(room.Ops, i);
                // Leaving the inner loop here means that i is not used after the list has shifted.
                // At most one entry goes per room, and the walk continues with the next room.
                break;
            }
            if (room.Users.empty() && room.Locked) room.Locked = false;
        }
    }
}

bool InMemoryRoomStore::grantOperator(const std::string& channelName, const std::string& tag) {
    std::scoped_lock lock(ChannelLock);
    return grantLocked(channelName, tag);
}

// The caller must hold ChannelLock. An empty channelName lets findEntry search all rooms, which is
// why the room is then looked up by the entry's own ChannelName. A name already listed, standing
// or temporary, gets no second entry; the IsOp flag is set in either case.
bool InMemoryRoomStore::grantLocked(const std::string& channelName, const std::string& tag) {
    UserInfo* entry = findEntry(channelName, tag);
    if (!entry) return false;
    entry->IsOp = true;
    Channel* room = findRoom(entry->ChannelName);
    if (!room) return true;
    for (const OpStruct& op : room->Ops)
        if (op.NickName == entry->NickName) return true;
    room->Ops.push_back({entry->NickName, false});
    return true;
}

// A standing entry under the chatter's name refuses the withdrawal before anything has changed, so
// IsOp is cleared only at the end. A chatter who is not listed at all still loses the flag and
// gets true.
bool InMemoryRoomStore::withdrawOperator(const std::string& channelName, const std::string& tag) {
    std::scoped_lock lock(ChannelLock);
    UserInfo* entry = findEntry(channelName, tag);
    if (!entry) return false;
    Channel* room = findRoom(entry->ChannelName);
    if (room) {
        for (std::size_t i = 0; i < room->Ops.size(); ++i) {
            if (room->Ops[i].NickName != entry->NickName) continue;
            if (room->Ops[i].IsSysOp) return false;
            removeAt(room->Ops, i);
            break;
        }
    }
    entry->IsOp = false;
    return true;
}

// The name alone is not enough: with {"ann", true} in Ops, a chatter called ann whose Verified is
// false does not stand, and neither does a verified one listed as {"ann", false}.
bool InMemoryRoomStore::standsIn(const Channel& room, const UserInfo& chatter) const {
    if (!chatter.Verified) return false;
    for (const OpStruct& op : room.Ops)
        if (op.IsSysOp && op.NickName == chatter.NickName) return true;
    return false;
}

bool InMemoryRoomStore::isStandingOperator(const std::string& channelName, const std::string& tag) const {
    std::scoped_lock lock(ChannelLock);
    return standingLocked(channelName, tag);
}

// The caller must hold ChannelLock. The room name is matched exactly; unlike in findEntry, an
// empty one does not mean any room.
bool InMemoryRoomStore::standingLocked(const std::string& channelName, const std::string& tag) const {
    const int index = indexOfChannel(channelName);
    if (index < 0) return false;
    const Channel& room = Channels[static_cast<std::size_t>(index)];
    for (const UserInfo& user : room.Users)
        if (user.UserTag == tag) return standsIn(room, user);
    return false;
}

OpOutcome InMemoryRoomStore::op(const std::string& channelName, const std::string& senderTag,
                                const std::string& targetTag) {
    std::scoped_lock lock(ChannelLock);
    if (!standingLocked(channelName, senderTag)) return OpOutcome::SenderNotStanding;
    const Channel* room = findRoom(channelName);
    // The room was found by the same name under the same lock a moment ago, so in practice it is
    // PmtOpOther that decides here.
    if (!room || !room->Flags.PmtOpOther) return OpOutcome::Forbidden;
    return grantLocked(channelName, targetTag) ? OpOutcome::Granted : OpOutcome::TargetGone;
}

UnopOutcome InMemoryRoomStore::unop(const std::string& channelName, const std::string& senderTag,
                            const std::string& targetTag) {
    std::scoped_lock lock(ChannelLock);
    UserInfo* target = findEntry(channelName, targetTag);
    if (!target) return UnopOutcome::TargetGone;
    Channel* room = findRoom(channelName);
    // Reached when channelName is empty: findEntry then searches all rooms, while findRoom wants
    // an exact name.
    if (!room) return UnopOutcome::SenderNotStanding;
    const UserInfo* sender = findEntry(channelName, senderTag);
    if (standsIn(*room, *target)) return UnopOutcome::TargetStanding;
    if (!sender || !standsIn(*room, *sender)) return UnopOutcome::SenderNotStanding;
    for (std::size_t i = 0; i < room->Ops.size(); ++i) {
        const OpStruct& op = room->Ops[i];
        if (op.NickName != target->NickName) continue;
        // A standing entry of a guest's name is not the guest's: it protects nothing, and
        // it is what /op leaned on only when the guest was made an operator.
        if (op.IsSysOp && !target->IsOp) continue;
        // The reference op points into this list and must not be used after the removal. The
        // target pointer stays good, because it points into the room's Users.
        removeAt(room->Ops, i);
        target->IsOp = false;
        return UnopOutcome::Withdrawn;
    }
    return UnopOutcome::TargetNotOp;
}

}  // namespace engine
