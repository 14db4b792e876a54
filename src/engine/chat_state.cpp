/*
 * Holds the rooms, their chatters, the tags waiting to be used and the open push streams in
 * memory, with ChannelLock guarding them together. Public methods take the lock and then work
 * through helpers that do not, so a helper such as findEntry or tagInUse must be called with the
 * lock held. A log-in is parked under a tag by issueTag, handed out once by takePendingTag, and
 * the chatter is then entered by addChatter, reached by deliver and taken out by removeChatter.
 * Lookups return copies, which may be out of date as soon as the lock is released.
 */
#include "engine/chat_state.h"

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
    for (const Channel& room : channels) {
        // An empty channelName searches the rooms in list order, as /whois and /invite do.
        if (!channelName.empty() && room.ChannelName != channelName) continue;
        for (const UserInfo& user : room.Users) {
            if (!match(user)) continue;
            if (!user.Socket) return {};
            return user;
        }
    }
    // Absence is told by an empty UserTag in the result, which callers test before using it.
    return {};
}

// Carries the number of members instead of the members, so listing rooms copies no chatters. The
// values are given by position and must keep the field order of RoomSummary.
RoomSummary summaryOf(const Channel& room) {
    return RoomSummary{room.ChannelName, room.Topic,    room.Owner,        room.Flags,      room.IsSystem,
                       room.Locked,      room.MaxUserCount, room.CreateTime, room.Users.size()};
}

}  // namespace

// --- lifecycle -------------------------------------------------------------------------

void ChatState::setConfig(const store::ChatServerCfg& cfg) {
    std::scoped_lock lock(ChannelLock);
    ServerCfg = cfg;
}

// A whole copy, so a later setConfig cannot change it under the reader. templateFolder and
// sendPort fetch one setting without copying the rest.
store::ChatServerCfg ChatState::config() const {
    std::scoped_lock lock(ChannelLock);
    return ServerCfg;
}

std::filesystem::path ChatState::templateFolder() const {
    std::scoped_lock lock(ChannelLock);
    return std::filesystem::path(ServerCfg.HtmlPath);
}

std::int32_t ChatState::sendPort() const {
    std::scoped_lock lock(ChannelLock);
    return ServerCfg.SndPort;
}

void ChatState::loadRooms(std::vector<Channel> rooms) {
    std::scoped_lock lock(ChannelLock);
    // Replaces the whole list, along with any chatters in the old rooms.
    Channels = std::move(rooms);
}

bool ChatState::addRoom(Channel room) {
    std::scoped_lock lock(ChannelLock);
    // The test and the insertion share one lock, so two callers cannot both add the same name.
    // indexOfChannel stops at the first match, so a second room of that name would be out of its
    // reach.
    if (indexOfChannel(room.ChannelName) >= 0) return false;
    Channels.push_back(std::move(room));
    return true;
}

std::vector<std::shared_ptr<PushStream>> ChatState::stopAndEmpty() {
    std::scoped_lock lock(ChannelLock);
    // This releases the rooms' own hold on the streams; the list below therefore has only the
    // streams still held elsewhere. They are returned for the caller to deal with after the lock
    // is released.
    Channels.clear();
    ServerRunning = false;
    std::vector<std::shared_ptr<PushStream>> streams;
    for (const auto& weak : m_openStreams)
        if (auto stream = weak.lock()) streams.push_back(std::move(stream));
    return streams;
}

void ChatState::markStarted(base::DateTime at) {
    std::scoped_lock lock(ChannelLock);
    ServerRunning = true;
    StartTime = at;
}

bool ChatState::markHalted() {
    std::scoped_lock lock(ChannelLock);
    // Returns the earlier value, so of several callers only the one that really stopped a running
    // server gets true.
    return std::exchange(ServerRunning, false);
}

bool ChatState::isRunning() const {
    std::scoped_lock lock(ChannelLock);
    return ServerRunning;
}

base::DateTime ChatState::startTime() const {
    std::scoped_lock lock(ChannelLock);
    return StartTime;
}

// --- lookups -------------------------------------------------------------------------------

UserInfo ChatState::FindUserByTag(const std::string& channelName, const std::string& tag) const {
    std::scoped_lock lock(ChannelLock);
    if (tag.empty()) return {};
    return findUser(Channels, channelName, [&](const UserInfo& u) { return u.UserTag == tag; });
}

UserInfo ChatState::FindUserByName(const std::string& channelName, const std::string& nickName) const {
    std::scoped_lock lock(ChannelLock);
    // The name must match exactly here, whereas nickInUse also counts look-alikes.
    return findUser(Channels, channelName, [&](const UserInfo& u) { return u.NickName == nickName; });
}

UserInfo ChatState::FindUserByPublicId(const std::string& channelName, const std::string& publicId) const {
    std::scoped_lock lock(ChannelLock);
    // An empty id identifies nobody, so it is refused before it can match an entry whose id was
    // left empty.
    if (publicId.empty()) return {};
    return findUser(Channels, channelName, [&](const UserInfo& u) { return u.PublicId == publicId; });
}

// Copies the room with its users, operators and bans; roomSummary and roomFlags are cheaper when
// that is not needed. An unknown name gives a default Channel.
Channel ChatState::GetChannel(const std::string& channelName) const {
    std::scoped_lock lock(ChannelLock);
    const int index = indexOfChannel(channelName);
    if (index < 0) return {};
    return Channels[static_cast<std::size_t>(index)];
}

std::optional<RoomSummary> ChatState::roomSummary(const std::string& channelName) const {
    std::scoped_lock lock(ChannelLock);
    const int index = indexOfChannel(channelName);
    if (index < 0) return std::nullopt;
    return summaryOf(Channels[static_cast<std::size_t>(index)]);
}

base::RoomFlags ChatState::roomFlags(const std::string& channelName) const {
    std::scoped_lock lock(ChannelLock);
    const int index = indexOfChannel(channelName);
    // An unknown room gives default flags, which the caller cannot tell from a room that really
    // has them.
    return index < 0 ? base::RoomFlags{} : Channels[static_cast<std::size_t>(index)].Flags;
}

std::vector<Channel> ChatState::snapshot() const {
    std::scoped_lock lock(ChannelLock);
    // The entries are copies, but each Socket still points to the same stream as the live entry.
    return Channels;
}

std::vector<RoomSummary> ChatState::roomList() const {
    std::scoped_lock lock(ChannelLock);
    std::vector<RoomSummary> rooms;
    rooms.reserve(Channels.size());
    for (const Channel& room : Channels) rooms.push_back(summaryOf(room));
    return rooms;
}

std::size_t ChatState::roomCount() const {
    std::scoped_lock lock(ChannelLock);
    return Channels.size();
}

std::optional<std::string> ChatState::roomNameAt(std::size_t index) const {
    std::scoped_lock lock(ChannelLock);
    // Rooms may go between a call to roomCount and this one, so an index past the end is an
    // ordinary answer and not an error.
    if (index >= Channels.size()) return std::nullopt;
    return Channels[index].ChannelName;
}

std::string ChatState::firstRoomName() const {
    std::scoped_lock lock(ChannelLock);
    return Channels.empty() ? std::string() : Channels.front().ChannelName;
}

std::string ChatState::MakeUserList(const std::string& roomName) const {
    std::scoped_lock lock(ChannelLock);
    const int index = indexOfChannel(roomName);
    // An unknown room gives a valid push line with an empty list, so the caller needs no special
    // case.
    if (index < 0) return pushUserList({});
    return userListLocked(Channels[static_cast<std::size_t>(index)]);
}

std::string ChatState::userListLocked(const Channel& room) const { return pushUserList(room.Users); }

// --- chatters ---------------------------------------------------------------------------------

bool ChatState::addChatter(const UserInfo& user) {
    std::scoped_lock lock(ChannelLock);
    const int index = indexOfChannel(user.ChannelName);
    // tagInUse looks at waiting tags as well as chatters, so a tag still pending is refused:
    // takePendingTag has to remove it before its owner can be entered.
    if (index < 0 || tagInUse(user.UserTag)) return false;
    UserInfo& added = Channels[static_cast<std::size_t>(index)].Users.emplace_back(user);
    // Filter lists and FindUserByPublicId work with the public id, so an entry that comes without
    // one gets it from its tag.
    if (added.PublicId.empty()) added.PublicId = publicIdOf(added.UserTag);
    return true;
}

// Takes the chatter out and returns his entry, so the caller can still announce the departure. An
// empty channelName searches the rooms in turn, and nullopt means that nobody with the tag was
// found.
std::optional<Departure> ChatState::removeChatter(const std::string& channelName, const std::string& tag) {
    std::scoped_lock lock(ChannelLock);
    for (std::size_t r = 0; r < Channels.size(); ++r) {
        if (!channelName.empty() && Channels[r].ChannelName != channelName) continue;
        auto& users = Channels[r].Users;
        for (std::size_t u = 0; u < users.size(); ++u) {
            if (users[u].UserTag != tag) continue;
            Departure departure;
            // Moved out before anything is erased. From here users[u] is an emptied shell, so
            // later steps must read departure.leaving instead.
            departure.leaving = std::move(users[u]);
            departure.logOp = ServerCfg.LogOp;
            // Withdraws the name from the operator lists of the other rooms too, not only the one
            // he leaves.
            deleteOpLocked(departure.leaving.NickName);
            // DeleteOp may have walked this room; the indexes still hold, nothing was removed.
            if (users.size() == 1 && !Channels[r].IsSystem) {
                // The leaver is still counted in size(), so 1 means he was the last. A room that
                // is not a system room goes with him; the reference users dies here and must not
                // be used afterwards.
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

// Queues one line for each connected chatter of a room. Writing is left to the caller: a stream
// whose enqueue returns true goes into toFlush, to be flushed once the lock is released, so a slow
// client does not hold up the state. With reportDead the tags of entries without a live connection
// are returned too, but those entries are not removed here.
Delivery ChatState::deliver(const std::string& channelName, const PushLine& line, bool reportDead) {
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
            if (user.Socket->enqueue(line)) delivery.toFlush.push_back(user.Socket);
            // Counts connected chatters, whether or not enqueue asked for a flush. With three
            // chatters of whom one has lost his connection, deliveries grows by 2 and
            // linesBroadcast by 1.
            ++delivered;
        } else if (reportDead) {
            delivery.deadTags.push_back(user.UserTag);
        }
    }
    base::metrics().linesBroadcast.add();
    base::metrics().deliveries.add(delivered);
    return delivery;
}

// Reports one entry at a time, in room order, and changes nothing. A missing stream and a
// disconnected one both count as dead; the former is reported with handle 0.
std::optional<DeadChatter> ChatState::firstDeadChatter() const {
    std::scoped_lock lock(ChannelLock);
    for (const Channel& room : Channels)
        for (const UserInfo& user : room.Users)
            if (!user.Socket || !user.Socket->isConnected())
                return DeadChatter{user.ChannelName, user.NickName, user.UserTag,
                                   user.Socket ? user.Socket->handle() : 0};
    return std::nullopt;
}

bool ChatState::setFilterList(const std::string& channelName, const std::string& tag, const std::string& filterList) {
    std::scoped_lock lock(ChannelLock);
    UserInfo* entry = findEntry(channelName, tag);
    if (!entry) return false;
    // Replaces the whole list; nothing is merged with the earlier one.
    entry->FilterList = filterList;
    return true;
}

// --- operator lists -----------------------------------------------------------------------------

void ChatState::Addop(const std::string& channelName, const std::string& nickName) {
    std::scoped_lock lock(ChannelLock);
    addOpLocked(channelName, nickName);
}

void ChatState::DeleteOp(const std::string& nickName) {
    std::scoped_lock lock(ChannelLock);
    deleteOpLocked(nickName);
}

void ChatState::addOpLocked(const std::string& channelName, const std::string& nickName) {
    const int index = indexOfChannel(channelName);
    if (index < 0) return;
    auto& ops = Channels[static_cast<std::size_t>(index)].Ops;
    // A name already listed keeps its entry and the flag it has. A new entry is marked as a system
    // operator's, which withdrawOperator refuses to take away.
    for (const OpStruct& op : ops)
        if (op.NickName == nickName) return;
    ops.push_back({nickName, true});
}

// An empty locked room that lists some other operator is unlocked as the walk passes it.
void ChatState::deleteOpLocked(const std::string& nickName) {
    for (Channel& room : Channels) {
        for (std::size_t i = 0; i < room.Ops.size(); ++i) {
            if (room.Ops[i].NickName == nickName) {
                removeAt(room.Ops, i);
                // One removal per room is enough for names added by Addop or grantOperator, since
                // both refuse a second entry.
                break;
            }
            if (room.Users.empty() && room.Locked) room.Locked = false;
        }
    }
}

// Operator standing is kept twice: IsOp on the chatter's entry and his name in the room's Ops.
// Both are set under one lock so that readers do not see them disagree halfway.
bool ChatState::grantOperator(const std::string& channelName, const std::string& tag) {
    std::scoped_lock lock(ChannelLock);
    UserInfo* entry = findEntry(channelName, tag);
    if (!entry) return false;
    entry->IsOp = true;
    // Looked up by the entry's own room, because channelName may be empty when the caller searched
    // by tag alone. The entry pointer stays good, as only Ops grows below.
    Channel* room = findRoom(entry->ChannelName);
    if (!room) return true;
    for (const OpStruct& op : room->Ops)
        if (op.NickName == entry->NickName) return true;
    room->Ops.push_back({entry->NickName, false});
    return true;
}

bool ChatState::withdrawOperator(const std::string& channelName, const std::string& tag) {
    std::scoped_lock lock(ChannelLock);
    UserInfo* entry = findEntry(channelName, tag);
    if (!entry) return false;
    Channel* room = findRoom(entry->ChannelName);
    if (room) {
        for (std::size_t i = 0; i < room->Ops.size(); ++i) {
            if (room->Ops[i].NickName != entry->NickName) continue;
            // Leaves before IsOp is cleared, so a refused withdrawal changes nothing. False
            // therefore means either a system operator or no such chatter.
            if (room->Ops[i].IsSysOp) return false;
            removeAt(room->Ops, i);
            break;
        }
    }
    // Cleared even when the name was not in Ops, since IsOp may be set without a list entry.
    entry->IsOp = false;
    return true;
}

// --- room settings -----------------------------------------------------------------------------

bool ChatState::setTopic(const std::string& channelName, const std::string& topic) {
    std::scoped_lock lock(ChannelLock);
    Channel* room = findRoom(channelName);
    if (!room) return false;
    room->Topic = base::cutShort(topic);
    return true;
}

bool ChatState::setLocked(const std::string& channelName, bool locked) {
    std::scoped_lock lock(ChannelLock);
    Channel* room = findRoom(channelName);
    // False covers both an unknown room and one already in that state, so true means that the lock
    // really changed.
    if (!room || room->Locked == locked) return false;
    room->Locked = locked;
    return true;
}

bool ChatState::addBan(const std::string& channelName, const std::string& ip) {
    std::scoped_lock lock(ChannelLock);
    Channel* room = findRoom(channelName);
    if (!room) return false;
    // Duplicates are kept: an address banned twice needs two calls of removeBanContaining to be
    // free of its entries.
    room->BanIps.push_back(ip);
    return true;
}

std::optional<std::string> ChatState::removeBanContaining(const std::string& channelName, const std::string& text) {
    std::scoped_lock lock(ChannelLock);
    Channel* room = findRoom(channelName);
    if (!room) return std::nullopt;
    for (std::size_t i = 0; i < room->BanIps.size(); ++i) {
        if (room->BanIps[i].find(text) == std::string::npos) continue;
        // Copied before the removal, so the caller can say which ban was lifted.
        std::string removed = room->BanIps[i];
        removeAt(room->BanIps, i);
        return removed;
    }
    return std::nullopt;
}

bool ChatState::clearBans(const std::string& channelName) {
    std::scoped_lock lock(ChannelLock);
    Channel* room = findRoom(channelName);
    if (!room) return false;
    room->BanIps.clear();
    return true;
}

// --- housekeeping -------------------------------------------------------------------------------

bool ChatState::removeOneEmptyRoom() {
    std::scoped_lock lock(ChannelLock);
    // A stopped server keeps its rooms as they are.
    if (!ServerRunning) return false;
    for (std::size_t i = 0; i < Channels.size(); ++i) {
        if (Channels[i].Users.empty() && !Channels[i].IsSystem) {
            // One room per call keeps the lock short; true tells the caller that there may be more
            // to remove.
            removeAt(Channels, i);
            return true;
        }
    }
    return false;
}

// Compares names exactly and returns -1 when there is none. The index holds only while the lock is
// kept, since another thread may add or remove rooms after that.
int ChatState::indexOfChannel(const std::string& channelName) const {
    for (std::size_t i = 0; i < Channels.size(); ++i)
        if (Channels[i].ChannelName == channelName) return static_cast<int>(i);
    return -1;
}

// The pointer goes stale when Channels grows or shrinks, so use it before any such change and do
// not keep it past the lock.
Channel* ChatState::findRoom(const std::string& channelName) {
    const int index = indexOfChannel(channelName);
    return index < 0 ? nullptr : &Channels[static_cast<std::size_t>(index)];
}

// Unlike findUser, this also returns an entry without a stream, and it returns the live entry
// rather than a copy. Adding or removing rooms or users makes the pointer stale.
UserInfo* ChatState::findEntry(const std::string& channelName, const std::string& tag) {
    for (Channel& room : Channels) {
        if (!channelName.empty() && room.ChannelName != channelName) continue;
        for (UserInfo& user : room.Users)
            if (user.UserTag == tag) return &user;
    }
    return nullptr;
}

// --- push streams ---------------------------------------------------------------------------------

void ChatState::streamOpened(const std::shared_ptr<PushStream>& stream) {
    std::scoped_lock lock(ChannelLock);
    // Kept as a weak reference: the list alone does not keep a stream alive, and streamClosed
    // clears out the entries that have expired.
    m_openStreams.push_back(stream);
}

// Forgets the stream and names the room and tag of the chatter who still uses it. His entry is
// left in place for the caller to remove; nullopt means that no chatter has this stream.
std::optional<std::pair<std::string, std::string>> ChatState::streamClosed(const PushStream* stream) {
    std::scoped_lock lock(ChannelLock);
    for (std::size_t i = 0; i < m_openStreams.size(); ++i) {
        auto held = m_openStreams[i].lock();
        if (!held || held.get() == stream) {
            removeAt(m_openStreams, i);
            // Steps back so that the entry now at this index is tested too. At index 0 the
            // unsigned value wraps round, and the loop's ++i brings it back to 0.
            --i;
        }
    }
    for (const Channel& room : Channels)
        for (const UserInfo& user : room.Users)
            if (user.Socket.get() == stream) return std::make_pair(room.ChannelName, user.UserTag);
    return std::nullopt;
}

// Counts live connections only, so it can be lower than the sum of the rooms' member counts.
int ChatState::OnlineCount() const {
    std::scoped_lock lock(ChannelLock);
    int count = 0;
    for (const Channel& room : Channels)
        for (const UserInfo& user : room.Users) count += user.Socket && user.Socket->isConnected();
    return count;
}

std::vector<std::shared_ptr<PushStream>> ChatState::openStreams() const {
    std::scoped_lock lock(ChannelLock);
    std::vector<std::shared_ptr<PushStream>> streams;
    // An expired reference yields a null pointer and is skipped. The returned pointers keep their
    // streams alive while the caller uses them without the lock.
    for (const auto& weak : m_openStreams)
        if (auto stream = weak.lock()) streams.push_back(std::move(stream));
    return streams;
}

int ChatState::openStreamsFrom(const std::string& ip) const {
    std::scoped_lock lock(ChannelLock);
    return openStreamsFromLocked(ip);
}

// Counts the connected streams of chatters already in a room, whereas openStreamsFromLocked counts
// every connected stream of the address. With five streams open and three of them belonging to
// chatters, the results are 3 and 5.
int ChatState::admittedFromLocked(const std::string& ip) const {
    int count = 0;
    for (const Channel& room : Channels)
        for (const UserInfo& user : room.Users) count += user.Ip == ip && user.Socket && user.Socket->isConnected();
    return count;
}

int ChatState::openStreamsFromLocked(const std::string& ip) const {
    int count = 0;
    for (const auto& weak : m_openStreams) {
        auto stream = weak.lock();
        if (stream && stream->isConnected() && stream->remoteIp() == ip) ++count;
    }
    return count;
}

// --- usertags ----------------------------------------------------------------------------------------

bool ChatState::tagInUse(const std::string& tag) const {
    // Expired tags that have not been dropped yet still count as in use, which at worst costs
    // issueTag another draw.
    for (const PendingEntry& entry : PendingTags)
        if (entry.tag == tag) return true;
    for (const Channel& room : Channels)
        for (const UserInfo& user : room.Users)
            if (user.UserTag == tag) return true;
    return false;
}

bool ChatState::nickInUse(const std::string& nickName) const {
    // A look-alike counts as the name itself: "Boss" beside "boss" would pass for him.
    const std::string folded = base::foldName(nickName);
    for (const Channel& room : Channels)
        for (const UserInfo& user : room.Users)
            if (base::foldName(user.NickName) == folded) return true;
    return false;
}

std::string ChatState::issueTag(PendingLogin login, const std::string& address) {
    std::scoped_lock lock(ChannelLock);
    // 32^32 tags: a clash is all but impossible, but a clash would merge two chatters.
    for (;;) {
        std::string tag = RandomTag(31);
        if (tagInUse(tag)) continue;
        // Test and store happen under the same lock, so no other caller can claim the tag in
        // between. login is moved only on the pass that returns; a repeated draw still has it
        // whole.
        storePendingTag(tag, std::move(login), address);
        return tag;
    }
}

void ChatState::addPendingTag(const std::string& tag, const std::string& address) {
    std::scoped_lock lock(ChannelLock);
    // Stores a tag chosen by the caller with an empty log-in; the same expiry and caps apply as
    // for issueTag.
    storePendingTag(tag, {}, address);
}

bool ChatState::expiredLocked(const PendingEntry& entry, std::chrono::steady_clock::time_point now) const {
    // A lifetime of zero or less switches expiry off. With 60 seconds, a tag is good at 59 and
    // expired at exactly 60.
    return m_addressLimits.tagLifetime.count() > 0 && now - entry.issued >= m_addressLimits.tagLifetime;
}

void ChatState::dropExpiredLocked(std::chrono::steady_clock::time_point now) {
    for (std::size_t i = 0; i < PendingTags.size();) {
        // The index moves on only when nothing was removed; otherwise the entry that took the free
        // place would be missed.
        if (expiredLocked(PendingTags[i], now))
            removeAt(PendingTags, i);
        else
            ++i;
    }
}

// The oldest entry of the address, or of all when none is named.
void ChatState::dropOldestLocked(const std::string* address) {
    // The size of the list stands for "none found yet", so a list without a matching entry is left
    // untouched.
    std::size_t oldest = PendingTags.size();
    for (std::size_t i = 0; i < PendingTags.size(); ++i) {
        if (address && PendingTags[i].address != *address) continue;
        // Age goes by the serial number given at storing, so entries issued at the same clock
        // reading still have a clear order.
        if (oldest == PendingTags.size() || PendingTags[i].order < PendingTags[oldest].order) oldest = i;
    }
    if (oldest < PendingTags.size()) removeAt(PendingTags, oldest);
}

void ChatState::storePendingTag(const std::string& tag, PendingLogin login, const std::string& address) {
    const auto now = m_clock();
    // Expired tags go first, so that they do not use up places and push out live ones.
    dropExpiredLocked(now);
    // One address pushes out only its own tags, never another's.
    if (!address.empty() && m_addressLimits.pendingTags > 0) {
        const auto perAddress = static_cast<std::size_t>(m_addressLimits.pendingTags);
        std::size_t held = 0;
        for (const PendingEntry& entry : PendingTags) held += entry.address == address;
        // Makes room for the new tag as well. At a cap of 16 with 16 held, one is dropped and the
        // new one makes 16 again; if the cap was lowered to 4 meanwhile, 13 are dropped, leaving 3
        // and the new one.
        for (; held >= perAddress; --held) dropOldestLocked(&address);
    }
    // The site-wide cap on waiting tags is the online limit. It must be at least 1: with 0 the
    // loop below would go on for ever over an empty list.
    const auto cap = static_cast<std::size_t>(std::max<std::int32_t>(maxOnlineLocked(), 1));
    while (PendingTags.size() >= cap) dropOldestLocked(nullptr);
    PendingTags.push_back(PendingEntry{tag, std::move(login), address, now, ++m_pendingSerial});
}

// A tag works once: a successful call removes it and returns the log-in stored with it. An unknown
// tag, an expired one and one issued to another address give the same nullopt, so the caller
// cannot tell them apart.
std::optional<PendingLogin> ChatState::takePendingTag(const std::string& tag, const std::string& address) {
    std::scoped_lock lock(ChannelLock);
    const auto now = m_clock();
    for (std::size_t i = 0; i < PendingTags.size(); ++i) {
        PendingEntry& entry = PendingTags[i];
        if (entry.tag != tag) continue;
        // Tested before the address, so an expired entry is removed whoever asks for it.
        if (expiredLocked(entry, now)) {
            removeAt(PendingTags, i);
            return std::nullopt;
        }
        // Someone else's copy of the tag leaves it to its owner.
        if (!entry.address.empty() && entry.address != address) continue;
        // Taken out before the removal, after which entry no longer refers to this tag.
        PendingLogin login = std::move(entry.login);
        removeAt(PendingTags, i);
        return login;
    }
    return std::nullopt;
}

std::vector<std::string> ChatState::pendingTags() const {
    std::scoped_lock lock(ChannelLock);
    const auto now = m_clock();
    std::vector<std::string> tags;
    // Expired tags are left out but not erased, since this method is const; the next
    // storePendingTag drops them.
    for (const PendingEntry& entry : PendingTags)
        if (!expiredLocked(entry, now)) tags.push_back(entry.tag);
    return tags;
}

std::size_t ChatState::pendingTagsFrom(const std::string& address) const {
    std::scoped_lock lock(ChannelLock);
    const auto now = m_clock();
    std::size_t count = 0;
    for (const PendingEntry& entry : PendingTags) count += entry.address == address && !expiredLocked(entry, now);
    return count;
}

// --- limits and settings ---------------------------------------------------------------------------

std::int32_t ChatState::maxOnline() const {
    std::scoped_lock lock(ChannelLock);
    return maxOnlineLocked();
}

// The override wins, then the configured value, then kMaxOnline. With 500 configured, an override
// of 50 gives 50 and an override of 0 gives 500.
std::int32_t ChatState::maxOnlineLocked() const {
    if (m_maxOnlineOverride > 0) return m_maxOnlineOverride;
    return ServerCfg.MaxOnline > 0 ? ServerCfg.MaxOnline : kMaxOnline;
}

void ChatState::setMaxOnlineOverride(std::int32_t value) {
    std::scoped_lock lock(ChannelLock);
    // Zero or a negative value gives the decision back to the configuration.
    m_maxOnlineOverride = value;
}

std::string ChatState::homePage() const {
    std::scoped_lock lock(ChannelLock);
    return m_homePage;
}

void ChatState::setHomePage(std::string address) {
    std::scoped_lock lock(ChannelLock);
    // An empty address becomes the site root, so homePage does not return an empty string after
    // this call.
    m_homePage = address.empty() ? std::string("/") : std::move(address);
}

void ChatState::setAddressLimits(const AddressLimits& limits) {
    std::scoped_lock lock(ChannelLock);
    // A new tagLifetime also applies to tags already issued, as expiry is worked out from the
    // issue time. A lower pendingTags takes effect for an address only when its next tag is
    // stored.
    m_addressLimits = limits;
}

void ChatState::setClock(Clock clock) {
    std::scoped_lock lock(ChannelLock);
    // The clock is read with ChannelLock held, so it should be quick and not call back into this
    // class. Tags already issued keep the times of the old clock and are compared with readings of
    // the new one.
    m_clock = std::move(clock);
}

}  // namespace engine
