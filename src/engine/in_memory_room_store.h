// The room table in this process's memory: rooms, chatters, operators, pending
// usertags, open streams, behind one lock.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine/pending_tag_index.h"
#include "engine/server_room_store.h"

namespace engine {

// How a chatter arrives in a room, for the room's limit.
enum class Arrival { Entry, Move };

// The one rule of a room's size, for a chatter who is no operator of it (operators pass):
// a push stream's entry is refused only when the room holds more than MaxUserCount, so
// it may bring the room one past it; a move is refused once the room holds MaxUserCount.
inline bool roomTakesAnother(const Channel& room, Arrival by) {
    const auto members = static_cast<long long>(room.Users.size());
    return by == Arrival::Entry ? members <= room.MaxUserCount : members < room.MaxUserCount;
}

// Removal from any list of the state: the last element takes the place, the list shrinks.
template <typename T>
void removeAt(std::vector<T>& list, std::size_t index) {
    if (index + 1 != list.size()) list[index] = std::move(list.back());
    list.pop_back();
}

// Owns every piece of live state and its one lock. Every public operation takes
// ChannelLock for its whole read-change-write and returns copies; private helpers
// assume it is held and never call a public operation. Nothing slow runs under it:
// no database, no password hash, no file, no socket write (queuing a line is not slow).
// The settings and the list of open streams have locks of their own (see Settings
// and OpenStreamsLock).
class InMemoryRoomStore final : public ServerRoomStore {
public:
    // --- lifecycle -----------------------------------------------------------------
    void setConfig(const store::ChatServerCfg& cfg) override;
    store::ChatServerCfg config() const override;
    std::filesystem::path templateFolder() const override;  // HtmlPath
    std::int32_t sendPort() const override;
    // Replaces the room table (the rooms loaded at a start).
    void loadRooms(std::vector<Channel> rooms) override;
    // Appends one room as it is; false when a room of that name exists.
    bool addRoom(Channel room);
    // Empties the room table and clears the running flag; returns every open stream,
    // which the caller closes.
    std::vector<std::shared_ptr<PushStream>> stopAndEmpty() override;
    void markStarted(base::DateTime at) override;
    // Clears the running flag; false when it was clear already.
    bool markHalted() override;
    bool isRunning() const override;
    base::DateTime startTime() const override;

    // --- lookups (copies) ------------------------------------------------------------
    UserInfo FindUserByTag(const std::string& channelName, const std::string& tag) const override;
    UserInfo FindUserByName(const std::string& channelName, const std::string& nickName) const override;
    // The same, by the id that other chatters see (the page's `tousertag`).
    UserInfo FindUserByPublicId(const std::string& channelName, const std::string& publicId) const override;
    Channel GetChannel(const std::string& channelName) const;
    std::optional<RoomSummary> roomSummary(const std::string& channelName) const;
    // The permissions of the first room of that name, all off when there is none; for
    // hot paths that read nothing else.
    base::RoomFlags roomFlags(const std::string& channelName) const override;
    // Every room with its lists, in table order.
    std::vector<Channel> snapshot() const;
    // Every room without its lists, in table order.
    std::vector<RoomSummary> roomList() const override;
    std::size_t roomCount() const override;
    std::optional<std::string> roomNameAt(std::size_t index) const override;
    std::string firstRoomName() const override;
    // "showuserlist" of the first room of that name (the kind word alone when none).
    std::string MakeUserList(const std::string& roomName) const override;
    std::vector<std::string> banList(const std::string& channelName) const override;
    std::vector<OpStruct> operatorsOf(const std::string& channelName) const override;
    StandingOps standingOpsOf(const std::string& channelName) const override;

    // --- chatters ----------------------------------------------------------------------
    // The state half of the entry rules and JoinSystem, in one hold: the new chatter's
    // stream gets `preamble`, "init" and "showuserlist" before anything else can reach it,
    // and "adduser" is queued on the whole room; the caller flushes what the outcome lists.
    EntryOutcome admit(const std::shared_ptr<PushStream>& stream, const EntryRequest& request,
                       const std::string& roomName, const EntryFacts& facts, const std::string& preamble) override;
    std::optional<std::string> freshStart(const std::string& channelName, const std::string& tag) const override;
    // Appends an entry to the room its ChannelName names (with the public id of its tag
    // unless it brings one); false when there is none or the tag is present already.
    bool addChatter(const UserInfo& user);
    // Removes the first chatter with that tag (in the named room, or in any room when
    // the name is empty), its name from every operator list, and the room when it was a
    // chatter-made room and is now empty.
    std::optional<Departure> removeChatter(const std::string& channelName, const std::string& tag) override;
    // Queues the line on every live member of the first room of that name, in list
    // order; the members found closed are reported (unless asked not to), not removed.
    Delivery deliver(const std::string& channelName, const PushLine& line, bool reportDead = true) override;
    std::optional<DeadChatter> firstDeadChatter() const override;
    // The state half of a change of name, in one hold: the name must be free in every
    // room; a system operator's name enters every room's Ops; an operator's Ops entries
    // follow the rename; IsOp is never taken away.
    RenameOutcome rename(const RenameRequest& request) override;
    // Moves the chatter to another room, opening a user room when none has the name, in
    // one hold: the "init" and "showuserlist" of the new room are queued on its stream
    // there, so the chatter is never in two rooms or in none. requestIp is the address
    // a newly opened room records for its first chatter.
    MoveOutcome move(const std::string& channelName, const std::string& tag, const std::string& targetRoom,
                     const std::string& requestIp) override;
    // Replaces the filter list of the chatter with that tag; false when absent.
    bool setFilterList(const std::string& channelName, const std::string& tag, const std::string& filterList);
    // The filter list changes of /filter and /unfilter, each a read-change-write in one
    // hold, so two at once cannot lose one. The test is the list's: a plain substring.
    // Appends filteredId + "|" unless the id occurs in the list already.
    FilterChange addFilter(const std::string& channelName, const std::string& tag, const std::string& filteredId) override;
    // Removes every filteredId + "|" when the id occurs in the list.
    FilterChange removeFilter(const std::string& channelName, const std::string& tag,
                              const std::string& filteredId) override;
    // Whether some chatter of some room bears the name or a look-alike (streams live or not).
    bool isNameInUse(const std::string& nickName) const override;

    // --- operator lists ------------------------------------------------------------------
    void Addop(const std::string& channelName, const std::string& nickName);
    void DeleteOp(const std::string& nickName);
    // A temporary operator: IsOp on the chatter's entry and a non-standing Ops entry in
    // its room (unless the name stands there already). False when the chatter is absent.
    bool grantOperator(const std::string& channelName, const std::string& tag);
    // Takes the first Ops entry of the chatter's name out of its room and clears IsOp;
    // false, changing nothing, when the chatter is absent or that entry is standing.
    bool withdrawOperator(const std::string& channelName, const std::string& tag);
    // Whether the chatter with that tag, in the named room, stands among that room's
    // operators. A standing entry comes from the database and so counts only for a
    // verified chatter: a guest may bear a name nobody registered, or one deleted since.
    bool isStandingOperator(const std::string& channelName, const std::string& tag) const;
    // /unop in one hold, its tests in their order: a target standing (and verified)
    // refuses whoever asks, then the sender must stand, then the target must be listed.
    // Withdrawn takes the target's first Ops entry out of the room and clears its IsOp.
    UnopOutcome unop(const std::string& channelName, const std::string& senderTag, const std::string& targetTag) override;
    // /op in one hold: isStandingOperator, the room's PmtOpOther, then grantOperator.
    OpOutcome op(const std::string& channelName, const std::string& senderTag, const std::string& targetTag) override;
    EjectOutcome eject(const std::string& channelName, const std::string& senderTag, const std::string& targetName,
                       Ejection how) override;

    // --- room settings of the chat (memory only) -------------------------------------------
    // Each answers false, changing nothing, when no room has that name.
    bool setTopic(const std::string& channelName, const std::string& topic);  // cut to 254 bytes
    // False also when the room is in that state already, so that two operators at once
    // cannot both lock it.
    bool setLocked(const std::string& channelName, bool locked);
    bool addBan(const std::string& channelName, const std::string& ip);
    // The commands' changes: the room's permission and the change in one hold.
    RightOutcome changeTopic(const std::string& channelName, const std::string& topic) override;
    LockOutcome lockRoom(const std::string& channelName, bool senderIsOp) override;
    bool unlockRoom(const std::string& channelName) override;
    RightOutcome ban(const std::string& channelName, const std::string& ip) override;
    // Removes the first banned address that contains the text; the entry removed.
    std::optional<std::string> removeBanContaining(const std::string& channelName, const std::string& text) override;
    bool clearBans(const std::string& channelName) override;

    // --- housekeeping --------------------------------------------------------------------
    // Removes the first empty chatter-made room while the server runs; false when none.
    bool removeOneEmptyRoom() override;

    // --- push streams open on the send port, admitted or not ------------------------------
    void streamOpened(const std::shared_ptr<PushStream>& stream) override;
    // Forgets the stream; returns the room and tag of the chatter that held it, if any.
    std::optional<std::pair<std::string, std::string>> streamClosed(const PushStream* stream) override;
    // The chatters admitted to a room with a live stream: connections still opening do
    // not count, so that idle connections cannot make /login answer "full".
    int OnlineCount() const override;
    std::vector<std::shared_ptr<PushStream>> openStreams() const;
    // Takes only OpenStreamsLock, so the admission may ask it under ChannelLock.
    int openStreamsFrom(const std::string& ip) const;

    // --- usertags --------------------------------------------------------------------------
    // Draws a tag (RandomTag(31)) equal to no pending and no live one and stores it as
    // pending with the log-in it carries, in one step so no other log-in can draw the same.
    // `address` is the /login request's; empty binds the tag to no address.
    std::string issueTag(PendingLogin login = {}, const std::string& address = {}) override;
    // Stores a tag as issued. Tags past their lifetime are dropped first; an address at
    // its cap loses its own oldest tag; then, never while fewer than MaxOnline wait, the
    // oldest of all goes.
    void addPendingTag(const std::string& tag, const std::string& address = {});
    // Removes the first pending entry equal to tag that may open from `address` and gives
    // its log-in; nothing when none. A tag past its lifetime is removed and opens nothing;
    // one bound to another address stays for its own.
    std::optional<PendingLogin> takePendingTag(const std::string& tag, const std::string& address = {}) override;
    // The tags still within their lifetime.
    std::vector<std::string> pendingTags() const override;
    std::size_t pendingTagsFrom(const std::string& address) const;

    // --- limits and settings ------------------------------------------------------------------
    // MaxOnline while the server runs (the override when set).
    std::int32_t maxOnline() const override;
    // Raised above kMaxOnline only by the --max-online option of large sites.
    void setMaxOnlineOverride(std::int32_t value) override;
    // Where the unknown-tag answer sends the browser (a setting; "/" by default).
    std::string homePage() const override;
    void setHomePage(std::string address) override;
    // The caps of one address (streams, pending tags and their lifetime).
    void setAddressLimits(const AddressLimits& limits) override;
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    // What the lifetime of pending tags is measured by; tests set their own.
    void setClock(Clock clock);

private:
    int indexOfChannel(const std::string& channelName) const;
    Channel* findRoom(const std::string& channelName);
    UserInfo* findEntry(const std::string& channelName, const std::string& tag);
    bool tagInUse(const std::string& tag) const;
    // Some chatter bears the name or a look-alike of it (base::foldName).
    bool nickInUse(const std::string& nickName) const;
    void storePendingTag(const std::string& tag, PendingLogin login, const std::string& address);
    void dropExpiredLocked(std::chrono::steady_clock::time_point now);
    bool expiredLocked(const PendingEntry& entry, std::chrono::steady_clock::time_point now) const;
    int admittedFromLocked(const std::string& ip) const;
    void addOpLocked(const std::string& channelName, const std::string& nickName);
    void deleteOpLocked(const std::string& nickName);
    bool standsIn(const Channel& room, const UserInfo& chatter) const;
    bool standingLocked(const std::string& channelName, const std::string& tag) const;
    bool grantLocked(const std::string& channelName, const std::string& tag);
    // What the operator sets: read by every log-in, seldom changed. Published whole under
    // a lock of its own, so that reading it never queues behind ChannelLock; taken inside
    // ChannelLock, never around it.
    struct Settings {
        store::ChatServerCfg cfg;
        std::int32_t maxOnlineOverride = 0;
        std::string homePage = "/";
    };
    std::shared_ptr<const Settings> settings() const;
    void changeSettings(const std::function<void(Settings&)>& change);
    static std::int32_t maxOnlineOf(const Settings& settings);
    std::string userListLocked(const Channel& room) const;
    // The table holds MaxChannels rooms already: no chatter may open another.
    bool roomTableFullLocked() const;
    // A room a chatter opens (by entering it, or with /join): every permission on, the
    // opener its owner and only operator (not standing), topic the opener's name + tail.
    Channel chatterRoomLocked(const std::string& name, const std::string& opener, std::string_view topicTail,
                              base::DateTime at) const;
    // Adds the entry to its room, creating the room when unknown, or says why not.
    std::optional<EntryRefusal> JoinSystem(UserInfo& entry, bool privileged);

    mutable std::mutex ChannelLock;
    std::vector<Channel> Channels;
    PendingTagIndex PendingTags;
    bool ServerRunning = false;
    base::DateTime StartTime = 0;
    // Every opening adds to it, every close walks it: under a lock of its own, taken
    // inside ChannelLock, never around it.
    mutable std::mutex OpenStreamsLock;
    std::vector<std::weak_ptr<PushStream>> m_openStreams;
    std::uint64_t m_pendingSerial = 0;
    AddressLimits m_addressLimits;
    Clock m_clock = std::chrono::steady_clock::now;

    mutable std::mutex SettingsLock;
    std::shared_ptr<const Settings> m_settings = std::make_shared<const Settings>();
};

}  // namespace engine
