// The changes of a chatter that keep its stream: renaming and moving rooms, and the name test they share.
#include "base/name_fold.h"
#include "engine/in_memory_room_store.h"
#include "engine/engine_messages.h"
#include "engine/push_line.h"
#include "engine/stream_texts.h"

namespace engine {

RenameOutcome InMemoryRoomStore::rename(const RenameRequest& request) {
    RenameOutcome outcome;
    std::scoped_lock lock(ChannelLock);
    if (nickInUse(request.newName)) {
        outcome.nameInUse = true;
        return outcome;
    }
    UserInfo* entry = findEntry(request.channelName, request.tag);
    if (!entry) return outcome;
    const std::string oldName = entry->NickName;
    const bool wasOp = entry->IsOp;
    bool isOp = wasOp;
    // An operator list names a chatter only for one who proved the name: a guest could
    // otherwise take an unregistered name that stands in a room's oplist.
    if (request.verified && request.systemOp) {
        for (const Channel& room : Channels) addOpLocked(room.ChannelName, request.newName);
        isOp = true;
    } else if (request.verified && !isOp) {
        if (const Channel* room = findRoom(request.channelName))
            for (const OpStruct& op : room->Ops)
                if (op.NickName == request.newName) isOp = true;
    }
    if (wasOp) {
        for (Channel& room : Channels) {
            for (OpStruct& op : room.Ops) {
                if (op.NickName != oldName) continue;
                op.NickName = request.newName;
                break;
            }
        }
    }
    // The Ops walk above may not move entries, so the pointer still holds.
    entry->NickName = request.newName;
    entry->IsOp = isOp;
    entry->Verified = request.verified;
    outcome.renamed = *entry;
    return outcome;
}

MoveOutcome InMemoryRoomStore::move(const std::string& channelName, const std::string& tag, const std::string& targetRoom,
                            const std::string& requestIp) {
    MoveOutcome outcome;
    std::scoped_lock lock(ChannelLock);
    const UserInfo* current = findEntry(channelName, tag);
    if (!current) {
        outcome.refusal = MoveRefusal::Absent;
        return outcome;
    }
    if (current->ChannelName == targetRoom) {
        outcome.refusal = MoveRefusal::SameRoom;
        return outcome;
    }
    UserInfo moved = *current;
    outcome.oldRoom = moved.ChannelName;
    moved.ChannelName = targetRoom;
    moved.IsOp = false;
    moved.FilterList.clear();

    std::string description;
    bool announcedOp = false;
    Channel* room = findRoom(targetRoom);
    if (!room) {
        if (!settings()->cfg.AllowCreateChannel) {
            outcome.refusal = MoveRefusal::CreateOff;
            return outcome;
        }
        if (roomTableFullLocked()) {
            outcome.refusal = MoveRefusal::TooManyRooms;
            return outcome;
        }
        Channel opened = chatterRoomLocked(targetRoom, moved.NickName, texts::kUserRoomTopic.str(), base::now());
        description = roomDescription(opened.Topic, opened.Owner, opened.CreateTime);
        UserInfo first = moved;
        first.IsOp = true;
        first.Ip = requestIp;
        opened.Users.push_back(first);
        Channels.push_back(std::move(opened));
        room = &Channels.back();
        outcome.roomCreated = true;
        outcome.moved = first;
    } else {
        bool mayEnter = !room->Locked;
        for (const OpStruct& op : room->Ops) {
            if (op.NickName != moved.NickName) continue;
            // A standing entry comes from the database: it names only a verified chatter.
            if (op.IsSysOp && !moved.Verified) continue;
            mayEnter = true;
            moved.IsOp = true;
        }
        if (!moved.IsOp && !roomTakesAnother(*room, Arrival::Move))
            outcome.refusal = MoveRefusal::RoomFull;
        else if (!mayEnter)
            outcome.refusal = MoveRefusal::RoomLocked;
        else if (!moved.IsOp)
            for (const std::string& banned : room->BanIps)
                if (banned == moved.Ip) outcome.refusal = MoveRefusal::AddressBanned;
        if (outcome.refusal) return outcome;
        room->Users.push_back(moved);
        description = room->Topic;
        announcedOp = moved.IsOp;
        outcome.moved = moved;
    }

    if (moved.Socket) {
        const PushLine first = std::make_shared<const std::string>(
            FirstPushLines({}, {pushInit(moved.NickName, moved.Verified, announcedOp, moved.Ip, room->ChannelName,
                                         description),
                                userListLocked(*room)}));
        if (moved.Socket->enqueue(first)) outcome.toFlush.push_back(moved.Socket);
    }

    // Leave the old room last: a refusal above leaves the chatter where it was.
    if (Channel* old = findRoom(outcome.oldRoom)) {
        for (std::size_t i = 0; i < old->Users.size(); ++i) {
            if (old->Users[i].UserTag != tag) continue;
            removeAt(old->Users, i);
            break;
        }
    }
    return outcome;
}

bool InMemoryRoomStore::nickInUse(const std::string& nickName) const {
    // A look-alike counts as the name itself: "Boss" beside "boss" would pass for him.
    const std::string folded = base::foldName(nickName);
    for (const Channel& room : Channels)
        for (const UserInfo& user : room.Users)
            if (base::foldName(user.NickName) == folded) return true;
    return false;
}

bool InMemoryRoomStore::isNameInUse(const std::string& nickName) const {
    std::scoped_lock lock(ChannelLock);
    return nickInUse(nickName);
}

}  // namespace engine
