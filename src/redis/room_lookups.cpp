// The room store's lookups and lists: answered from the node's replica, no round trip.
#include "redis/redis_room_store.h"

#include <stdexcept>

#include "base/gbk.h"
#include "base/name_fold.h"
#include "base/name_limit.h"
#include "engine/engine_messages.h"
#include "engine/entry_rules.h"
#include "engine/in_memory_room_store.h"
#include "engine/public_id.h"
#include "engine/push_line.h"
#include "engine/random_tag.h"
#include "engine/store_busy.h"
#include "engine/stream_texts.h"
#include "redis/feed_fields.h"
#include "redis/framed_records.h"
#include "redis/remote_stream.h"
#include "redis/room_scripts.h"
#include "redis/script_answers.h"
#include "store/log.h"

namespace redis {

using engine::UserInfo;

namespace {

// The initializers are matched by position, so their order must follow the fields of RoomSummary.
// The last value is a head count taken now; the member list itself is not copied.
engine::RoomSummary summaryOf(const engine::Channel& room) {
    return {room.ChannelName, room.Topic,        room.Owner,      room.Flags,       room.IsSystem,
            room.Locked,      room.MaxUserCount, room.CreateTime, room.Users.size()};
}

}  // namespace

// Null means either an unknown tag or a chatter whose "bind" has not been applied yet, so "to" and
// "close" messages for such a tag do nothing. The returned pointer shares ownership, so the stream
// outlives the lock even if its entry is erased meanwhile.
std::shared_ptr<engine::PushStream> RedisRoomStore::localStream(const std::string& tag) const {
    std::scoped_lock lock(m_mutex);
    const LocalChatters::Local* local = m_locals.find(tag);
    return local == nullptr || !local->bound ? nullptr : local->stream;
}

// A member of another node is reached through its node's channel.
UserInfo RedisRoomStore::withStream(UserInfo user) const {
    // A failed find arrives here as a default UserInfo and goes back unchanged, so callers can
    // tell it by its empty tag.
    if (user.UserTag.empty()) return user;
    user.Socket = localStream(user.UserTag);
    if (user.Socket) return user;
    const std::string node = m_replica.nodeOf(user.UserTag);
    // Socket stays null when the member has left the replica since the find, or belongs to this
    // node without a bound stream. Publishing to our own channel would not help, since that
    // message ends in the same localStream lookup.
    if (node.empty() || node == m_options.node) return user;
    std::shared_ptr<Link> commands;
    {
        std::scoped_lock lock(m_linkMutex);
        commands = m_link;
    }
    // With prefix "chat" and node "b" the channel is "chat:n:b", the one node b compares with its
    // own in onFeedMessage. Without a command link Socket stays null.
    if (commands)
        user.Socket = std::make_shared<RemoteStream>(commands, m_options.prefix + ":n:" + node, user.UserTag, user.Ip);
    return user;
}

namespace {
// An empty channelName searches every room, and the first match in replica order wins. The member
// is returned by value, so the result does not depend on the replica after the read ends.
template <typename Match>
UserInfo findIn(const std::vector<engine::Channel>& rooms, const std::string& channelName, Match match) {
    for (const engine::Channel& room : rooms) {
        if (!channelName.empty() && room.ChannelName != channelName) continue;
        for (const UserInfo& user : room.Users)
            if (match(user)) return user;
    }
    return {};
}
}  // namespace

// The read is complete before withStream runs, which takes m_mutex and asks the replica again for
// the node.
UserInfo RedisRoomStore::FindUserByTag(const std::string& channelName, const std::string& tag) const {
    if (tag.empty()) return {};
    return withStream(m_replica.read([&](const auto& rooms) {
        return findIn(rooms, channelName, [&](const UserInfo& u) { return u.UserTag == tag; });
    }));
}

// Names are compared exactly, while isNameInUse compares them folded: a name reported as in use
// there may still not be found here.
UserInfo RedisRoomStore::FindUserByName(const std::string& channelName, const std::string& nickName) const {
    return withStream(m_replica.read([&](const auto& rooms) {
        return findIn(rooms, channelName, [&](const UserInfo& u) { return u.NickName == nickName; });
    }));
}

UserInfo RedisRoomStore::FindUserByPublicId(const std::string& channelName, const std::string& publicId) const {
    // Without this guard an empty id would match the first member that has no public id.
    if (publicId.empty()) return {};
    return withStream(m_replica.read([&](const auto& rooms) {
        return findIn(rooms, channelName, [&](const UserInfo& u) { return u.PublicId == publicId; });
    }));
}

base::RoomFlags RedisRoomStore::roomFlags(const std::string& channelName) const {
    return m_replica.read([&](const std::vector<engine::Channel>& rooms) {
        for (const engine::Channel& room : rooms)
            if (room.ChannelName == channelName) return room.Flags;
        // An unknown room gives default flags, which the caller cannot tell from a room that has
        // them.
        return base::RoomFlags{};
    });
}

std::vector<engine::RoomSummary> RedisRoomStore::roomList() const {
    return m_replica.read([](const std::vector<engine::Channel>& rooms) {
        std::vector<engine::RoomSummary> list;
        for (const engine::Channel& room : rooms) list.push_back(summaryOf(room));
        return list;
    });
}

std::size_t RedisRoomStore::roomCount() const {
    return m_replica.read([](const std::vector<engine::Channel>& rooms) { return rooms.size(); });
}

std::string RedisRoomStore::firstRoomName() const {
    return m_replica.read([](const std::vector<engine::Channel>& rooms) {
        return rooms.empty() ? std::string() : rooms.front().ChannelName;
    });
}

std::string RedisRoomStore::MakeUserList(const std::string& roomName) const {
    return m_replica.read([&](const std::vector<engine::Channel>& rooms) {
        for (const engine::Channel& room : rooms)
            if (room.ChannelName == roomName) return engine::pushUserList(room.Users);
        // An unknown room still yields a well-formed list line, with no users in it.
        return engine::pushUserList({});
    });
}

// Bans are fetched from Redis over the command link, so this waits for a reply and an exception
// from call reaches the caller. The range 0 to -1 is the whole list.
std::vector<std::string> RedisRoomStore::banList(const std::string& channelName) const {
    std::vector<std::string> bans;
    for (Reply& entry : call({"LRANGE", m_options.prefix + ":room:" + channelName + ":ban", "0", "-1"}).elements)
        bans.push_back(std::move(entry.text));
    return bans;
}

// "S:ann" becomes {"ann", true} and "T:bob" becomes {"bob", false}. Entries under two characters
// are skipped, because substr(2) would throw on them.
std::vector<engine::OpStruct> RedisRoomStore::operatorsOf(const std::string& channelName) const {
    std::vector<engine::OpStruct> ops;
    // Each entry is "S:" (standing) or "T:" before the name.
    for (const Reply& entry : call({"LRANGE", m_options.prefix + ":room:" + channelName + ":ops", "0", "-1"}).elements)
        if (entry.text.size() >= 2) ops.push_back({entry.text.substr(2), entry.text[0] == 'S'});
    return ops;
}

// Taken needs both PmtOpOther and IsSystem; a room with just one of them, or an unknown room,
// gives Refused.
engine::StandingOps RedisRoomStore::standingOpsOf(const std::string& channelName) const {
    return m_replica.read([&](const std::vector<engine::Channel>& rooms) {
        for (const engine::Channel& room : rooms)
            if (room.ChannelName == channelName)
                return room.Flags.PmtOpOther && room.IsSystem ? engine::StandingOps::Taken : engine::StandingOps::Refused;
        return engine::StandingOps::Refused;
    });
}

// Scans the members of every room in the replica, whatever their node. A name taken elsewhere
// shows up once the feed has brought it, so false does not reserve the name.
bool RedisRoomStore::isNameInUse(const std::string& nickName) const {
    const std::string folded = base::foldName(nickName);
    return m_replica.read([&](const std::vector<engine::Channel>& rooms) {
        for (const engine::Channel& room : rooms)
            for (const UserInfo& user : room.Users)
                if (base::foldName(user.NickName) == folded) return true;
        return false;
    });
}

int RedisRoomStore::OnlineCount() const {
    return m_replica.read([](const std::vector<engine::Channel>& rooms) {
        int count = 0;
        for (const engine::Channel& room : rooms) count += static_cast<int>(room.Users.size());
        return count;
    });
}

// Nothing is erased here, so repeated calls can report the same chatter until its entry is
// removed. m_mutex is held throughout to keep the entry references valid; FindUserByTag would take
// it again through localStream, hence the direct findIn.
std::optional<engine::DeadChatter> RedisRoomStore::firstDeadChatter() const {
    std::scoped_lock lock(m_mutex);
    for (const auto& entry : m_locals.all()) {
        // Named, not bound: clang 14 cannot capture a structured binding.
        const std::string& tag = entry.first;
        const auto& local = entry.second;
        // An unbound chatter is passed over even if disconnected, as its "bind" has yet to be
        // applied.
        if (!local.bound || local.stream->isConnected()) continue;
        // If the replica no longer has the member in local.room, the nickname comes back empty,
        // while room, tag and handle still come from the local entry.
        const UserInfo user = m_replica.read([&](const auto& rooms) {
            return findIn(rooms, local.room, [&](const UserInfo& u) { return u.UserTag == tag; });
        });
        return engine::DeadChatter{local.room, user.NickName, tag, local.stream->handle()};
    }
    return std::nullopt;
}

}  // namespace redis
