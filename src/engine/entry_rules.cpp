#include "engine/entry_rules.h"

#include "base/chat_text.h"
#include "commands/push_texts.h"
#include "engine/random_tag.h"
#include "engine/stream_texts.h"
#include "store/log.h"

namespace engine {
namespace {

// Names that could carry script into other pages or split a push message's fields
// count as no name at all.
std::string acceptableOrEmpty(const std::string& name) { return base::isAcceptableName(name) ? name : std::string(); }

std::string guestName(const ChatState& state) { return state.ServerCfg.GuestName + RandomTag(5); }

EntryOutcome refuse(std::string text, bool asErrorPage) {
    EntryOutcome outcome;
    outcome.refusal = EntryRefusal{std::move(text), asErrorPage};
    return outcome;
}

}  // namespace

std::string requestedRoom(ChatState& state, const EntryRequest& request) {
    const std::string channel = acceptableOrEmpty(request.channel);
    if (!channel.empty()) return channel;
    std::scoped_lock lock(state.ChannelLock);
    return state.Channels.empty() ? std::string() : state.Channels.front().ChannelName;
}

EntryFacts lookUpEntryFacts(store::ChatDatabase& db, const EntryRequest& request, const std::string& roomName) {
    EntryFacts facts;
    const std::string user = acceptableOrEmpty(request.user);
    if (user.empty()) return facts;
    facts.registered = db.UserExists(user);
    if (!facts.registered || request.password.empty()) return facts;
    // Rights from the database count only for a chatter who proved the name.
    facts.passwordAccepted = db.CheckPassword(user, request.password);
    if (!facts.passwordAccepted) return facts;
    facts.systemOp = db.IsSystemOp(user);
    if (!facts.systemOp && !roomName.empty()) facts.roomOp = db.IsRoomOp(user, roomName);
    return facts;
}

EntryOutcome applyEntryRules(ChatState& state, Membership& membership, const std::shared_ptr<PushStream>& stream,
                             const EntryRequest& request, const std::string& roomName, const EntryFacts& facts) {
    const Channel before = state.GetChannelFlags(roomName);

    if (!before.PmtMoreIpInto && state.openStreamsFrom(stream->remoteIp()) >= 2)
        return refuse(texts::kSameAddress, true);

    std::string nick = acceptableOrEmpty(request.user);
    bool verified = false;
    bool systemOp = false;
    bool roomOp = false;
    if (facts.registered && !request.password.empty() && facts.passwordAccepted) {
        verified = true;
        if (facts.systemOp) {
            systemOp = true;
            roomOp = true;
            for (std::size_t i = 0; i < state.Channels.size(); ++i)
                membership.Addop(state.Channels[i].ChannelName, nick);
        }
    }
    if (facts.registered && !verified) nick.clear();
    if (!before.ChannelName.empty() && verified && !systemOp && facts.roomOp) {
        roomOp = true;
        membership.Addop(before.ChannelName, nick);
    }
    if (!verified && !nick.empty()) {
        for (const Channel& room : state.Channels)
            for (const UserInfo& user : room.Users)
                if (user.NickName == nick) nick = guestName(state);
    }
    if (nick.empty()) nick = guestName(state);
    const std::string chosenSex = acceptableOrEmpty(request.sex);
    const std::string sex = chosenSex.empty() ? std::string("none") : chosenSex;

    EntryOutcome outcome =
        JoinSystem(state, nick, sex, stream, verified, roomOp, systemOp, request.tag, roomName);
    if (outcome.refusal) return outcome;
    outcome.admission.opBeforeAdmission = roomOp || systemOp;
    const Channel& described = before.ChannelName.empty() ? state.Channels.back() : before;
    outcome.admission.description = commands::roomDescription(described.Topic, described.Owner, described.CreateTime);
    return outcome;
}

EntryOutcome JoinSystem(ChatState& state, const std::string& nickName, const std::string& sex,
                        const std::shared_ptr<PushStream>& stream, bool verified, bool roomOp, bool systemOp,
                        const std::string& tag, const std::string& roomName) {
    try {
        UserInfo entry;
        entry.Sex = sex;
        entry.ChannelName = base::cutShort(roomName);
        entry.NickName = nickName;
        entry.UserTag = tag;
        entry.Ip = stream->remoteIp();
        entry.IsOp = roomOp || systemOp;
        entry.Verified = verified;
        entry.JoinTime = base::now();
        entry.Socket = stream;

        const int index = state.indexOfChannel(roomName);
        if (index >= 0) {
            Channel& room = state.Channels[static_cast<std::size_t>(index)];
            const bool privileged = roomOp || systemOp;
            if (room.Locked && !privileged) return refuse(texts::kRoomLocked, false);
            if (!privileged)
                for (const std::string& banned : room.BanIps)
                    if (banned == entry.Ip) return refuse(texts::kAddressBanned, true);
            for (const UserInfo& user : room.Users)
                if (user.NickName == nickName) return refuse(texts::kNameInRoom, true);
            if (static_cast<long long>(room.Users.size()) > room.MaxUserCount) return refuse(texts::kRoomFull, false);
            entry.ChannelName = room.ChannelName;
            room.Users.push_back(entry);
        } else {
            const auto maxChannels = state.ServerCfg.MaxChannels > 0 ? state.ServerCfg.MaxChannels : kMaxChannels;
            if (!state.ServerCfg.AllowCreateChannel || static_cast<std::int32_t>(state.Channels.size()) >= maxChannels)
                return refuse(texts::kNoNewRooms, false);
            Channel room;
            room.ChannelName = base::cutShort(roomName);
            room.Owner = base::cutShort(nickName);
            room.Topic = base::cutShort(nickName + texts::kOwnRoomTopic);
            room.Ops.push_back({nickName, false});
            room.PmtChgTopic = room.PmtLock = room.PmtKick = room.PmtBan = room.PmtOpOther = true;
            room.PmtGuestSay = room.PmtPubSay = room.PmtMoreIpInto = room.PmtChgName = true;
            room.IsSystem = false;
            room.Locked = false;
            room.MaxUserCount = state.ServerCfg.MaxRoomUsers > 0 ? state.ServerCfg.MaxRoomUsers : kMaxRoomUsers;
            room.CreateTime = entry.JoinTime;
            entry.IsOp = true;
            entry.ChannelName = room.ChannelName;
            room.Users.push_back(entry);
            state.Channels.push_back(std::move(room));
        }
        EntryOutcome outcome;
        outcome.admission.entry = entry;
        return outcome;
    } catch (const std::exception& e) {
        try {
            store::WriteLog(texts::kJoinFailed + e.what(), "error");
        } catch (...) {
        }
        return refuse("", false);
    }
}

}  // namespace engine
