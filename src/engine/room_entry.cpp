// The state half of the entry rules and JoinSystem: a stream's chatter enters a room in one hold.
#include "base/gbk.h"
#include "base/name_limit.h"
#include "engine/engine_messages.h"
#include "engine/entry_rules.h"
#include "engine/in_memory_room_store.h"
#include "engine/public_id.h"
#include "engine/push_line.h"
#include "engine/random_tag.h"
#include "engine/stream_texts.h"

namespace engine {

// Runs the whole entry under one hold of ChannelLock: address limits, choice of name, joining the
// room, then queuing the first lines and the announcement. A refusal returns before anything is
// queued. On success the caller must flush each stream in toFlush, since enqueue() starts no
// write.
EntryOutcome InMemoryRoomStore::admit(const std::shared_ptr<PushStream>& stream, const EntryRequest& request,
                              const std::string& roomName, const EntryFacts& facts, const std::string& preamble) {
    EntryOutcome outcome;
    // What needs no state is made before the lock, which every log-in and line waits for.
    const std::string guestBase = settings()->cfg.GuestName;
    const std::string publicId = publicIdOf(request.tag);
    const base::DateTime joinTime = base::now();
    std::scoped_lock lock(ChannelLock);
    const int before = indexOfChannel(roomName);
    const bool roomExisted = before >= 0;
    // A room that does not exist yet has no flag to lift the limit, so the same-address check
    // applies to whoever would create it.
    const bool moreIpInto = roomExisted && Channels[static_cast<std::size_t>(before)].Flags.PmtMoreIpInto;
    if (!moreIpInto && openStreamsFrom(stream->remoteIp()) >= 2) {
        outcome.refusal = EntryRefusal::SameAddress;
        return outcome;
    }
    // No room flag lifts the address's cap.
    if (m_addressLimits.streams > 0 && admittedFromLocked(stream->remoteIp()) >= m_addressLimits.streams) {
        outcome.refusal = EntryRefusal::TooManyStreams;
        return outcome;
    }
    // What "init" describes, as the room was before this entry.
    std::string description;
    if (roomExisted) {
        const Channel& room = Channels[static_cast<std::size_t>(before)];
        description = roomDescription(room.Topic, room.Owner, room.CreateTime);
    }

    std::string nick = acceptableOrEmpty(request.user);
    bool verified = false;
    bool systemOp = false;
    bool roomOp = false;
    // Both facts are needed: a registered name without an accepted password is cleared below, and
    // the chatter enters under a guest name.
    if (facts.registered && facts.passwordAccepted) {
        verified = true;
        if (facts.systemOp) {
            systemOp = true;
            roomOp = true;
            // A system operator becomes operator of every room that exists now, not just the one
            // entered.
            for (const Channel& room : Channels) addOpLocked(room.ChannelName, nick);
        }
    }
    if (facts.registered && !verified) nick.clear();
    // A name beyond the pages' length counts as no name: only a crafted request brings
    // one, and it would be pushed in every user list. A registered name stored before the
    // limit stays usable by whoever proves it.
    if (!verified && base::isNickNameTooLong(nick)) nick.clear();
    if (roomExisted && verified && !systemOp && facts.roomOp) {
        roomOp = true;
        addOpLocked(roomName, nick);
    }
    // Only an unproved name is replaced when taken. A verified chatter keeps theirs, and
    // JoinSystem refuses the entry if that name is already in the room.
    if (!verified && !nick.empty())
        while (nickInUse(nick)) nick = guestBase + RandomTag(5);
    // Reached with an empty name when none was given or it was cleared above. RandomTag(5) adds
    // six characters to the guest base.
    if (nick.empty()) nick = guestBase + RandomTag(5);
    const std::string chosenSex = acceptableOrEmpty(request.sex);

    UserInfo entry;
    entry.Sex = chosenSex.empty() ? std::string("none") : chosenSex;
    entry.ChannelName = base::cutShort(roomName);
    entry.NickName = nick;
    entry.UserTag = request.tag;
    entry.PublicId = publicId;
    entry.Ip = stream->remoteIp();
    entry.IsOp = roomOp || systemOp;
    entry.Verified = verified;
    entry.JoinTime = joinTime;
    entry.Socket = stream;
    // JoinSystem may change entry: whoever creates the room comes back with IsOp set.
    if (auto refused = JoinSystem(entry, roomOp || systemOp)) {
        outcome.refusal = refused;
        return outcome;
    }

    // Looked up again, by the name stored in the entry: the earlier index is -1 for a room just
    // created, and cutShort may have changed the name.
    const Channel& room = Channels[static_cast<std::size_t>(indexOfChannel(entry.ChannelName))];
    // A new room had no description before the entry, so it is made from the room JoinSystem has
    // just added.
    if (!roomExisted) description = roomDescription(room.Topic, room.Owner, room.CreateTime);
    outcome.admission.entry = entry;
    // Keeps the rights held before joining. For the creator of a room this can be false while
    // entry.IsOp is true, and both the init line and the announcement use this value.
    outcome.admission.opBeforeAdmission = roomOp || systemOp;
    // Queued before anything else can reach the stream: no broadcast precedes its first
    // lines. The caller starts the writes, after its own bookkeeping.
    const PushLine first = std::make_shared<const std::string>(
        FirstPushLines(preamble, {pushInit(entry.NickName, entry.Verified, outcome.admission.opBeforeAdmission,
                                           entry.Ip, entry.ChannelName, description),
                                  userListLocked(room)}));
    // Room for the entering stream's first lines and one announcement for each member.
    outcome.toFlush.reserve(room.Users.size() + 1);
    if (stream->enqueue(first)) outcome.toFlush.push_back(stream);
    UserInfo announced = entry;
    announced.IsOp = outcome.admission.opBeforeAdmission;
    // One string shared by all members, so the line is built once however large the room is.
    const PushLine added = std::make_shared<const std::string>(MakePushLine(pushAddUser(announced)));
    // The entering chatter is already in room.Users, so their own stream is offered the
    // announcement too, after its first lines.
    for (const UserInfo& member : room.Users)
        if (member.Socket && member.Socket->isConnected() && member.Socket->enqueue(added))
            outcome.toFlush.push_back(member.Socket);
    return outcome;
}

// Rebuilds the opening lines for a chatter already in the room, from the room and user as they are
// now and without a preamble. Gives nullopt when the room or the tag in it is not found.
std::optional<std::string> InMemoryRoomStore::freshStart(const std::string& channelName, const std::string& tag) const {
    std::scoped_lock lock(ChannelLock);
    for (const Channel& room : Channels) {
        if (room.ChannelName != channelName) continue;
        for (const UserInfo& user : room.Users) {
            if (user.UserTag != tag) continue;
            return FirstPushLines({}, {pushInit(user.NickName, user.Verified, user.IsOp, user.Ip, room.ChannelName,
                                                roomDescription(room.Topic, room.Owner, room.CreateTime)),
                                       userListLocked(room)});
        }
    }
    return std::nullopt;
}

// Adds the entry to its room, or creates the room when there is none; the caller holds
// ChannelLock. Privilege passes the room's lock and its bans, but not the name check, the room's
// size or the rules for new rooms. nullopt means the entry was stored.
std::optional<EntryRefusal> InMemoryRoomStore::JoinSystem(UserInfo& entry, bool privileged) {
    const int index = indexOfChannel(entry.ChannelName);
    if (index >= 0) {
        Channel& room = Channels[static_cast<std::size_t>(index)];
        if (room.Locked && !privileged) return EntryRefusal::RoomLocked;
        if (!privileged)
            for (const std::string& banned : room.BanIps)
                if (banned == entry.Ip) return EntryRefusal::AddressBanned;
        for (const UserInfo& user : room.Users)
            if (user.NickName == entry.NickName) return EntryRefusal::NameInRoom;
        if (!roomTakesAnother(room, Arrival::Entry)) return EntryRefusal::RoomFull;
        room.Users.push_back(entry);
        return std::nullopt;
    }
    // Asked only when the room is missing, so a full room table or a ban on new rooms does not
    // stop entry to an existing one.
    if (!settings()->cfg.AllowCreateChannel || roomTableFullLocked()) return EntryRefusal::NoNewRooms;
    Channel room = chatterRoomLocked(entry.ChannelName, entry.NickName, texts::kOwnRoomTopic.str(), entry.JoinTime);
    // Set before the copy into Users, so that the stored chatter and the caller's entry agree.
    entry.IsOp = true;
    room.Users.push_back(entry);
    Channels.push_back(std::move(room));
    return std::nullopt;
}

}  // namespace engine
