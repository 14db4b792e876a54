/*
 * Keeps the rooms and their chatters in memory and answers lookups, broadcasts and removals on
 * them, along with the server's settings and running state. ChannelLock guards the table, the
 * running flag and the start time; SettingsLock guards the pointer to a settings record that is
 * replaced whole, never edited in place. Operations take ChannelLock once and then work through
 * helpers that expect it to be held and return indexes or pointers good only until the table
 * changes. SettingsLock and OpenStreamsLock are taken inside ChannelLock, so taking them in the
 * opposite order could deadlock. Lookups for callers return copies.
 */
#include "engine/in_memory_room_store.h"

#include <algorithm>
#include <utility>

#include "base/gbk.h"
#include "base/metrics.h"
#include "base/name_fold.h"
#include "engine/engine_messages.h"
#include "engine/public_id.h"
#include "engine/random_tag.h"

namespace engine {
namespace {

// The first entry that matches in the rooms searched ends the search; an entry
// without a stream counts as absent.
template <typename Match>
UserInfo findUser(const std::vector<Channel>& channels, const std::string& channelName, Match match) {
    // An empty channelName searches every room in table order. Callers hold ChannelLock, as the
    // table is walked in place.
    for (const Channel& room : channels) {
        if (!channelName.empty() && room.ChannelName != channelName) continue;
        for (const UserInfo& user : room.Users) {
            if (!match(user)) continue;
            if (!user.Socket) return {};
            return user;
        }
    }
    return {};
}

// The values are matched to RoomSummary by position, so the order here must follow its
// declaration; swapping two strings would still compile. The member count includes entries whose
// stream is gone.
RoomSummary summaryOf(const Channel& room) {
    return RoomSummary{room.ChannelName, room.Topic,    room.Owner,        room.Flags,      room.IsSystem,
                       room.Locked,      room.MaxUserCount, room.CreateTime, room.Users.size()};
}

}  // namespace

// --- lifecycle -------------------------------------------------------------------------

std::shared_ptr<const InMemoryRoomStore::Settings> InMemoryRoomStore::settings() const {
    // Only the pointer is copied under the lock. The record behind it is const, so the holder can
    // read it at leisure and sees one consistent set of values.
    std::scoped_lock lock(SettingsLock);
    return m_settings;
}

// Readers keep the copy they took; the next ones get the changed one.
void InMemoryRoomStore::changeSettings(const std::function<void(Settings&)>& change) {
    // Copying, changing and swapping happen under one lock, so two changes at the same time cannot
    // lose each other's edits. The callback runs with SettingsLock held and should touch only the
    // record it is given.
    std::scoped_lock lock(SettingsLock);
    auto changed = std::make_shared<Settings>(*m_settings);
    change(*changed);
    m_settings = std::move(changed);
}

// Replaces cfg alone; the online override and the home page in the same record survive.
void InMemoryRoomStore::setConfig(const store::ChatServerCfg& cfg) {
    changeSettings([&](Settings& settings) { settings.cfg = cfg; });
}

store::ChatServerCfg InMemoryRoomStore::config() const { return settings()->cfg; }

std::filesystem::path InMemoryRoomStore::templateFolder() const { return std::filesystem::path(settings()->cfg.HtmlPath); }

std::int32_t InMemoryRoomStore::sendPort() const { return settings()->cfg.SndPort; }

// Replaces the whole table, chatters included, and does not check for repeated names as addRoom
// does.
void InMemoryRoomStore::loadRooms(std::vector<Channel> rooms) {
    std::scoped_lock lock(ChannelLock);
    Channels = std::move(rooms);
}

bool InMemoryRoomStore::addRoom(Channel room) {
    std::scoped_lock lock(ChannelLock);
    // Lookups by name stop at the first match, so a second room of the same name would be out of
    // their reach.
    if (indexOfChannel(room.ChannelName) >= 0) return false;
    Channels.push_back(std::move(room));
    return true;
}

std::vector<std::shared_ptr<PushStream>> InMemoryRoomStore::stopAndEmpty() {
    std::scoped_lock lock(ChannelLock);
    // This drops the rooms' own references first; a stream that nothing else holds is gone before
    // the list below is built.
    Channels.clear();
    ServerRunning = false;
    std::vector<std::shared_ptr<PushStream>> streams;
    std::scoped_lock held(OpenStreamsLock);
    // The open streams are held weakly, and those already destroyed are skipped. The caller
    // receives owning pointers and can deal with the streams after both locks are released.
    for (const auto& weak : m_openStreams)
        if (auto stream = weak.lock()) streams.push_back(std::move(stream));
    return streams;
}

void InMemoryRoomStore::markStarted(base::DateTime at) {
    std::scoped_lock lock(ChannelLock);
    ServerRunning = true;
    StartTime = at;
}

bool InMemoryRoomStore::markHalted() {
    std::scoped_lock lock(ChannelLock);
    // Returns the state before the call, so of several callers only the one that really stopped
    // the server gets true. The rooms stay, unlike in stopAndEmpty.
    return std::exchange(ServerRunning, false);
}

bool InMemoryRoomStore::isRunning() const {
    std::scoped_lock lock(ChannelLock);
    return ServerRunning;
}

base::DateTime InMemoryRoomStore::startTime() const {
    std::scoped_lock lock(ChannelLock);
    return StartTime;
}

// --- lookups -------------------------------------------------------------------------------

UserInfo InMemoryRoomStore::FindUserByTag(const std::string& channelName, const std::string& tag) const {
    if (tag.empty()) return {};  // a request without one (every /login) finds nobody without the lock
    std::scoped_lock lock(ChannelLock);
    return findUser(Channels, channelName, [&](const UserInfo& u) { return u.UserTag == tag; });
}

UserInfo InMemoryRoomStore::FindUserByName(const std::string& channelName, const std::string& nickName) const {
    std::scoped_lock lock(ChannelLock);
    return findUser(Channels, channelName, [&](const UserInfo& u) { return u.NickName == nickName; });
}

UserInfo InMemoryRoomStore::FindUserByPublicId(const std::string& channelName, const std::string& publicId) const {
    // An empty id would otherwise match an entry whose PublicId was never filled in.
    if (publicId.empty()) return {};
    std::scoped_lock lock(ChannelLock);
    return findUser(Channels, channelName, [&](const UserInfo& u) { return u.PublicId == publicId; });
}

// The result is a full copy, so changing it does not change the table. A missing room gives a
// default Channel.
Channel InMemoryRoomStore::GetChannel(const std::string& channelName) const {
    std::scoped_lock lock(ChannelLock);
    const int index = indexOfChannel(channelName);
    if (index < 0) return {};
    return Channels[static_cast<std::size_t>(index)];
}

std::optional<RoomSummary> InMemoryRoomStore::roomSummary(const std::string& channelName) const {
    std::scoped_lock lock(ChannelLock);
    const int index = indexOfChannel(channelName);
    if (index < 0) return std::nullopt;
    return summaryOf(Channels[static_cast<std::size_t>(index)]);
}

base::RoomFlags InMemoryRoomStore::roomFlags(const std::string& channelName) const {
    std::scoped_lock lock(ChannelLock);
    const int index = indexOfChannel(channelName);
    return index < 0 ? base::RoomFlags{} : Channels[static_cast<std::size_t>(index)].Flags;
}

// Copies every room with all its lists while the lock is held. The copied chatters share their
// Socket with the table, so a snapshot keeps those streams alive as long as it exists.
std::vector<Channel> InMemoryRoomStore::snapshot() const {
    std::scoped_lock lock(ChannelLock);
    return Channels;
}

std::vector<RoomSummary> InMemoryRoomStore::roomList() const {
    std::scoped_lock lock(ChannelLock);
    std::vector<RoomSummary> rooms;
    rooms.reserve(Channels.size());
    for (const Channel& room : Channels) rooms.push_back(summaryOf(room));
    return rooms;
}

std::size_t InMemoryRoomStore::roomCount() const {
    std::scoped_lock lock(ChannelLock);
    return Channels.size();
}

// The table may change between two calls, so an index taken from roomCount can be out of date;
// past the end the answer is nullopt.
std::optional<std::string> InMemoryRoomStore::roomNameAt(std::size_t index) const {
    std::scoped_lock lock(ChannelLock);
    if (index >= Channels.size()) return std::nullopt;
    return Channels[index].ChannelName;
}

std::string InMemoryRoomStore::firstRoomName() const {
    std::scoped_lock lock(ChannelLock);
    return Channels.empty() ? std::string() : Channels.front().ChannelName;
}

std::string InMemoryRoomStore::MakeUserList(const std::string& roomName) const {
    std::scoped_lock lock(ChannelLock);
    const int index = indexOfChannel(roomName);
    if (index < 0) return pushUserList({});
    return userListLocked(Channels[static_cast<std::size_t>(index)]);
}

std::vector<std::string> InMemoryRoomStore::banList(const std::string& channelName) const {
    std::scoped_lock lock(ChannelLock);
    const int index = indexOfChannel(channelName);
    if (index < 0) return {};
    return Channels[static_cast<std::size_t>(index)].BanIps;
}

std::vector<OpStruct> InMemoryRoomStore::operatorsOf(const std::string& channelName) const {
    std::scoped_lock lock(ChannelLock);
    const int index = indexOfChannel(channelName);
    if (index < 0) return {};
    return Channels[static_cast<std::size_t>(index)].Ops;
}

StandingOps InMemoryRoomStore::standingOpsOf(const std::string& channelName) const {
    std::scoped_lock lock(ChannelLock);
    const int index = indexOfChannel(channelName);
    if (index < 0) return StandingOps::Refused;
    const Channel& room = Channels[static_cast<std::size_t>(index)];
    // A room made by a chatter has every permission on, and still takes no lasting operators.
    return room.Flags.PmtOpOther && room.IsSystem ? StandingOps::Taken : StandingOps::Refused;
}

// The caller must hold ChannelLock, because room refers into the table.
std::string InMemoryRoomStore::userListLocked(const Channel& room) const { return pushUserList(room.Users); }

// --- chatters ---------------------------------------------------------------------------------

bool InMemoryRoomStore::addChatter(const UserInfo& user) {
    std::scoped_lock lock(ChannelLock);
    const int index = indexOfChannel(user.ChannelName);
    // Only the room's existence and the tag are checked. The lock, the bans and the room's user
    // limit are not consulted, and no line is sent to anyone.
    if (index < 0 || tagInUse(user.UserTag)) return false;
    UserInfo& added = Channels[static_cast<std::size_t>(index)].Users.emplace_back(user);
    // FindUserByPublicId relies on this id, so an entry that arrives without one gets it derived
    // from its tag.
    if (added.PublicId.empty()) added.PublicId = publicIdOf(added.UserTag);
    return true;
}

std::optional<Departure> InMemoryRoomStore::removeChatter(const std::string& channelName, const std::string& tag) {
    std::scoped_lock lock(ChannelLock);
    for (std::size_t r = 0; r < Channels.size(); ++r) {
        if (!channelName.empty() && Channels[r].ChannelName != channelName) continue;
        auto& users = Channels[r].Users;
        for (std::size_t u = 0; u < users.size(); ++u) {
            if (users[u].UserTag != tag) continue;
            Departure departure;
            // The entry is moved out, but its slot stays in Users until the removal below. The
            // room therefore does not count as empty while deleteOpLocked walks the table, and the
            // name has to be read from departure from here on.
            departure.leaving = std::move(users[u]);
            departure.logOp = settings()->cfg.LogOp;
            deleteOpLocked(departure.leaving.NickName);
            // DeleteOp may have walked this room; the indexes still hold, nothing was removed.
            if (users.size() == 1 && !Channels[r].IsSystem) {
                // The last chatter of a chatter-made room goes together with the room, while a
                // system room stays with no users. The reference users is dangling after this
                // line, so nothing may touch it before the return.
                removeAt(Channels, r);
                departure.roomRemoved = true;
            } else {
                removeAt(users, u);
            }
            return departure;
        }
    }
    return std::nullopt;
}

// Lines are queued under ChannelLock, so two broadcasts to one room reach the members' queues one
// after the other. Writing is left to the caller, who gets the streams in toFlush. An empty name
// means no room here, not every room.
Delivery InMemoryRoomStore::deliver(const std::string& channelName, const PushLine& line, bool reportDead) {
    Delivery delivery;
    if (channelName.empty()) return delivery;
    std::scoped_lock lock(ChannelLock);
    const int index = indexOfChannel(channelName);
    if (index < 0) return delivery;
    std::uint64_t delivered = 0;
    const auto& users = Channels[static_cast<std::size_t>(index)].Users;
    // One allocation per broadcast, not a doubling series of them.
    delivery.toFlush.reserve(users.size());
    for (const UserInfo& user : users) {
        if (user.Socket && user.Socket->isConnected()) {
            // A live member counts as delivered whether or not enqueue asks for a flush. With five
            // members, one closed and three of the others returning true, toFlush has three
            // streams, delivered is 4 and deadTags has one tag.
            if (user.Socket->enqueue(line)) delivery.toFlush.push_back(user.Socket);
            ++delivered;
        } else if (reportDead) {
            // Dead members are only reported; removing them here would upset the loop over users.
            delivery.deadTags.push_back(user.UserTag);
        }
    }
    base::metrics().linesBroadcast.add();
    base::metrics().deliveries.add(delivered);
    return delivery;
}

// Reports one chatter and removes nothing. An entry that has no stream at all counts as dead too,
// with handle 0.
std::optional<DeadChatter> InMemoryRoomStore::firstDeadChatter() const {
    std::scoped_lock lock(ChannelLock);
    for (const Channel& room : Channels)
        for (const UserInfo& user : room.Users)
            if (!user.Socket || !user.Socket->isConnected())
                return DeadChatter{user.ChannelName, user.NickName, user.UserTag,
                                   user.Socket ? user.Socket->handle() : 0};
    return std::nullopt;
}

// Overwrites the whole list with the given text; nothing is merged with the old value.
bool InMemoryRoomStore::setFilterList(const std::string& channelName, const std::string& tag, const std::string& filterList) {
    std::scoped_lock lock(ChannelLock);
    UserInfo* entry = findEntry(channelName, tag);
    if (!entry) return false;
    entry->FilterList = filterList;
    return true;
}

// --- housekeeping -------------------------------------------------------------------------------

bool InMemoryRoomStore::removeOneEmptyRoom() {
    std::scoped_lock lock(ChannelLock);
    if (!ServerRunning) return false;
    for (std::size_t i = 0; i < Channels.size(); ++i) {
        if (Channels[i].Users.empty() && !Channels[i].IsSystem) {
            // At most one room goes per call, and the return directly after it means that the
            // shifted indexes are never used.
            removeAt(Channels, i);
            return true;
        }
    }
    return false;
}

// The caller must hold ChannelLock. The comparison is exact, the first match wins, and the index
// holds only until a room is added or removed.
int InMemoryRoomStore::indexOfChannel(const std::string& channelName) const {
    for (std::size_t i = 0; i < Channels.size(); ++i)
        if (Channels[i].ChannelName == channelName) return static_cast<int>(i);
    return -1;
}

// The pointer leads into the Channels vector, so adding or removing a room can invalidate it.
Channel* InMemoryRoomStore::findRoom(const std::string& channelName) {
    const int index = indexOfChannel(channelName);
    return index < 0 ? nullptr : &Channels[static_cast<std::size_t>(index)];
}

bool InMemoryRoomStore::roomTableFullLocked() const {
    const auto held = settings();
    // A configured limit of zero or less falls back to kMaxChannels: with MaxChannels 0, 99 rooms
    // still leave space and 100 are full.
    const auto maxChannels = held->cfg.MaxChannels > 0 ? held->cfg.MaxChannels : kMaxChannels;
    return static_cast<std::int32_t>(Channels.size()) >= maxChannels;
}

// Only builds the room; adding it to the table and making sure the name is free are up to the
// caller.
Channel InMemoryRoomStore::chatterRoomLocked(const std::string& name, const std::string& opener,
                                             std::string_view topicTail, base::DateTime at) const {
    Channel room;
    room.ChannelName = name;
    room.Owner = base::cutShort(opener);
    room.Topic = base::cutShort(opener + std::string(topicTail));
    // The opener becomes a temporary operator. The name is kept uncut here, unlike in Owner,
    // because operator entries are compared with the full NickName.
    room.Ops.push_back({opener, false});
    room.Flags = base::RoomFlags::allOn();
    // This flag is what lets removeChatter and removeOneEmptyRoom discard the room once it is
    // empty.
    room.IsSystem = false;
    room.Locked = false;
    const auto held = settings();
    room.MaxUserCount = held->cfg.MaxRoomUsers > 0 ? held->cfg.MaxRoomUsers : kMaxRoomUsers;
    room.CreateTime = at;
    return room;
}

// Unlike findUser, this also returns entries without a stream, and as a pointer into the table for
// changing them. The caller must hold ChannelLock and drop the pointer before the rooms or their
// users are rearranged.
UserInfo* InMemoryRoomStore::findEntry(const std::string& channelName, const std::string& tag) {
    for (Channel& room : Channels) {
        if (!channelName.empty() && room.ChannelName != channelName) continue;
        for (UserInfo& user : room.Users)
            if (user.UserTag == tag) return &user;
    }
    return nullptr;
}

// --- limits and settings ---------------------------------------------------------------------------

std::int32_t InMemoryRoomStore::maxOnline() const { return maxOnlineOf(*settings()); }

// A positive override wins, then a positive configured value, then kMaxOnline. An override of 20
// with 500 configured gives 20; without the override it is 500, and with neither it is 1000.
std::int32_t InMemoryRoomStore::maxOnlineOf(const Settings& settings) {
    if (settings.maxOnlineOverride > 0) return settings.maxOnlineOverride;
    return settings.cfg.MaxOnline > 0 ? settings.cfg.MaxOnline : kMaxOnline;
}

// Zero or a negative value switches the override off, since maxOnlineOf accepts only positive
// ones.
void InMemoryRoomStore::setMaxOnlineOverride(std::int32_t value) {
    changeSettings([&](Settings& settings) { settings.maxOnlineOverride = value; });
}

std::string InMemoryRoomStore::homePage() const { return settings()->homePage; }

void InMemoryRoomStore::setHomePage(std::string address) {
    // An empty address is stored as "/", so homePage does not return an empty string after this
    // call.
    changeSettings([&](Settings& settings) { settings.homePage = address.empty() ? std::string("/") : std::move(address); });
}

void InMemoryRoomStore::setAddressLimits(const AddressLimits& limits) {
    std::scoped_lock lock(ChannelLock);
    m_addressLimits = limits;
}

// Replaced under ChannelLock, so an operation that holds the lock works with one clock from start
// to end.
void InMemoryRoomStore::setClock(Clock clock) {
    std::scoped_lock lock(ChannelLock);
    m_clock = std::move(clock);
}

}  // namespace engine
