// The room table as the commands and the front door use it: one operation per change
// or query, each deciding and changing in one step and answering with its outcome. No
// operation hands out a whole room to be walked outside, so that a store shared by
// several processes can answer each one in a single round trip. The lines an operation
// queues on local streams are listed in its outcome, for the one LocalDelivery to start
// writing once the operation is over.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/date_time.h"
#include "base/room_flags.h"
#include "engine/address_limits.h"
#include "engine/push_stream.h"
#include "store/chat_server_cfg.h"

namespace engine {

struct UserInfo {
    std::string Sex;
    std::string ChannelName;
    std::string NickName;
    std::string UserTag;  // the chatter's key: never in a line that another chatter receives
    std::string PublicId;  // what others see in the tag's place (publicIdOf the tag)
    std::string Ip;
    std::string FilterList;  // public ids, each followed by "|"
    bool IsOp = false;
    bool Verified = false;
    base::DateTime JoinTime = 0;
    std::shared_ptr<PushStream> Socket;
};

// A room without its lists: what a command reads to decide. A distinct type, so that
// it can never be written back over a room and empty it.
struct RoomSummary {
    std::string ChannelName;
    std::string Topic;
    std::string Owner;
    base::RoomFlags Flags;
    bool IsSystem = false;
    bool Locked = false;
    std::int32_t MaxUserCount = 0;
    base::DateTime CreateTime = 0;
    std::size_t memberCount = 0;
};

// Limits fixed at every start, whatever the stored record holds.
constexpr std::int32_t kMaxChannels = 100;
constexpr std::int32_t kMaxOnline = 1000;
constexpr std::int32_t kMaxRoomUsers = 4000;

// The trimmed values of a push stream's opening request.
struct EntryRequest {
    std::string tag;
    std::string channel;
    std::string user;
    std::string password;
    std::string sex;
    // /login proved the password of `user` for this tag; no password need come with it.
    bool verifiedAtLogin = false;
};

// What the database says about a chatter opening a stream; asked before the state is locked.
struct EntryFacts {
    bool registered = false;
    bool passwordAccepted = false;
    bool systemOp = false;
    bool roomOp = false;  // listed in the room's oplist
    bool throttled = false;  // the address has spent its password budget: not checked
};

// Why a push stream was not admitted; the edge that owns the connection words it.
enum class EntryRefusal {
    LoginFirst,     // no usertag, or one that is not pending
    AlreadyOnline,  // the tag belongs to a chatter present
    SameAddress,    // a second stream from the address, room without PmtMoreIpInto
    RoomLocked,
    AddressBanned,
    NameInRoom,
    RoomFull,
    NoNewRooms,
    TooManyAttempts,  // a password given while the address's budget is spent
    Failed,         // logged; closed without a word
    TooManyStreams,   // the address has its cap of streams in the rooms already
    Busy,           // the site's shared table cannot take a chatter on this node now
};

struct Admission {
    UserInfo entry;  // as added to the room
    bool opBeforeAdmission = false;
};

struct EntryOutcome {
    std::optional<EntryRefusal> refusal;  // set when refused
    Admission admission;
    // Streams that owe a flush: the newcomer's, and the room's for "adduser".
    std::vector<std::shared_ptr<PushStream>> toFlush;
};

// One pass of a line over a room: who must start writing, and who was found dead.
struct Delivery {
    std::vector<std::shared_ptr<PushStream>> toFlush;
    std::vector<std::string> deadTags;
};

// What a removal took out, for the log line, the points and "userleft".
struct Departure {
    UserInfo leaving;
    bool roomRemoved = false;  // a chatter-made room left empty: nobody to tell
    bool logOp = false;        // LogOp at the moment of leaving
};

// A change of name, as the database decided it before the state is locked.
struct RenameRequest {
    std::string channelName;  // the request room
    std::string tag;
    std::string newName;
    bool verified = false;  // the new name's password was given and accepted
    bool systemOp = false;  // the database lists the new name as a system operator
};

struct RenameOutcome {
    bool nameInUse = false;  // some chatter of some room bears the new name
    UserInfo renamed;        // empty UserTag when the chatter is absent or refused
};

// Why a chatter stays in its room instead of moving.
enum class MoveRefusal { Absent, SameRoom, CreateOff, TooManyRooms, RoomFull, RoomLocked, AddressBanned };

struct MoveOutcome {
    std::optional<MoveRefusal> refusal;
    UserInfo moved;           // the entry as it now is in the new room
    std::string oldRoom;
    bool roomCreated = false;
    std::vector<std::shared_ptr<PushStream>> toFlush;
};

// What /login bound to a usertag it issued: whether it proved the password of the name,
// so that the stream that uses the tag need not carry the password (nor pay a second
// hash). The password itself is not kept.
struct PendingLogin {
    std::string user;
    bool verified = false;
};

// What a filter list change did.
enum class FilterChange { Absent, Changed, Unchanged };

// How a withdrawal of temporary operator rights ended; anything but Withdrawn changed nothing.
enum class UnopOutcome { Withdrawn, TargetGone, TargetStanding, SenderNotStanding, TargetNotOp };

// A chatter whose stream is found closed (ReduceArray).
struct DeadChatter {
    std::string channelName;
    std::string nickName;
    std::string tag;
    std::uint64_t handle = 0;
};

// How /lock ended; anything but Locked changed nothing.
enum class LockOutcome { AlreadyLocked, NotOp, Forbidden, Locked };

// How /op ended; anything but Granted changed nothing.
enum class OpOutcome { SenderNotStanding, Forbidden, TargetGone, Granted };

// /kick and /ban, decided in one step.
enum class Ejection { Kick, Ban };
enum class EjectRefusal { TargetGone, SenderNotOp, TargetIsOp, Forbidden };

struct EjectOutcome {
    std::optional<EjectRefusal> refusal;  // set when nothing changed
    UserInfo target;                      // as it was when the decision was made
    std::string address;                  // the target's address, banned for Ban
};

// How a change that a room's permission allows ended (/ban, /topic).
enum class RightOutcome { Forbidden, Done };

// An entry of a room's operator list. A standing one comes from the database, and so
// counts only for a verified chatter of that name.
struct OpStruct {
    std::string NickName;
    bool IsSysOp = false;  // standing
};

// Why a room takes no lasting operators (/setop), or that it does.
enum class StandingOps { Refused, Taken };

class RoomStore {
public:
    virtual ~RoomStore() = default;

    // --- settings and the server's state ------------------------------------------------
    virtual store::ChatServerCfg config() const = 0;
    virtual std::filesystem::path templateFolder() const = 0;  // HtmlPath
    virtual std::int32_t sendPort() const = 0;
    virtual bool isRunning() const = 0;
    // MaxOnline while the server runs (the override when set).
    virtual std::int32_t maxOnline() const = 0;
    // Where the unknown-tag answer sends the browser.
    virtual std::string homePage() const = 0;

    // --- lookups (copies; an entry without a stream counts as absent) ----------------------
    virtual UserInfo FindUserByTag(const std::string& channelName, const std::string& tag) const = 0;
    // /whois and /invite (any room when the name is empty), and a command's target.
    virtual UserInfo FindUserByName(const std::string& channelName, const std::string& nickName) const = 0;
    // By the id that other chatters see (the page's `tousertag`).
    virtual UserInfo FindUserByPublicId(const std::string& channelName, const std::string& publicId) const = 0;
    // The permissions of the first room of that name, all off when there is none.
    virtual base::RoomFlags roomFlags(const std::string& channelName) const = 0;
    // Every room without its lists, in table order (/list, /channellist).
    virtual std::vector<RoomSummary> roomList() const = 0;
    virtual std::size_t roomCount() const = 0;
    virtual std::string firstRoomName() const = 0;
    // "showuserlist" of the first room of that name (the kind word alone when none).
    virtual std::string MakeUserList(const std::string& roomName) const = 0;
    // The room's banned addresses (/listban); none when there is no such room.
    virtual std::vector<std::string> banList(const std::string& channelName) const = 0;
    // The room's operator list in its order; none when there is no such room.
    virtual std::vector<OpStruct> operatorsOf(const std::string& channelName) const = 0;
    // Whether the room may take lasting operators (/setop): a system room with PmtOpOther.
    virtual StandingOps standingOpsOf(const std::string& channelName) const = 0;

    // --- chatters ----------------------------------------------------------------------------
    // The state half of the entry rules: the newcomer's stream gets `preamble`, "init" and
    // "showuserlist" before anything else can reach it, and the room "adduser".
    virtual EntryOutcome admit(const std::shared_ptr<PushStream>& stream, const EntryRequest& request,
                               const std::string& roomName, const EntryFacts& facts,
                               const std::string& preamble) = 0;
    // What the chatter's stream began with ("init" and "showuserlist"), as the room is now:
    // for a reconnect that lost track of the lines. Nothing when the chatter is not there.
    virtual std::optional<std::string> freshStart(const std::string& channelName, const std::string& tag) const = 0;
    // Removes the chatter with that tag (any room when the name is empty), its name from
    // every operator list, and its room when a chatter made it and it is empty now.
    virtual std::optional<Departure> removeChatter(const std::string& channelName, const std::string& tag) = 0;
    // Queues the line on every live member of the room; reports the members found closed.
    virtual Delivery deliver(const std::string& channelName, const PushLine& line, bool reportDead = true) = 0;
    virtual std::optional<DeadChatter> firstDeadChatter() const = 0;
    // /nick: the name must be free in every room; operator entries follow the rename.
    virtual RenameOutcome rename(const RenameRequest& request) = 0;
    // /join: into another room, opening a user room when none has the name.
    virtual MoveOutcome move(const std::string& channelName, const std::string& tag, const std::string& targetRoom,
                             const std::string& requestIp) = 0;
    // /filter and /unfilter: filteredId + "|" in the chatter's filter list.
    virtual FilterChange addFilter(const std::string& channelName, const std::string& tag,
                                   const std::string& filteredId) = 0;
    virtual FilterChange removeFilter(const std::string& channelName, const std::string& tag,
                                      const std::string& filteredId) = 0;
    // Whether some chatter of some room bears the name or a look-alike.
    virtual bool isNameInUse(const std::string& nickName) const = 0;

    // --- operators -------------------------------------------------------------------------------
    // /op: the sender must stand among the room's operators, the room must allow it,
    // and the target must still be there.
    virtual OpOutcome op(const std::string& channelName, const std::string& senderTag,
                         const std::string& targetTag) = 0;
    // /kick and /ban: the named chatter must be live in the room, the sender an operator,
    // the target none, and the room must allow it; a ban lists the target's address. The
    // target stays: its departure runs on the one departure path.
    virtual EjectOutcome eject(const std::string& channelName, const std::string& senderTag,
                               const std::string& targetName, Ejection how) = 0;
    // /unop: a standing target refuses whoever asks, then the sender must stand, then the
    // target must be listed.
    virtual UnopOutcome unop(const std::string& channelName, const std::string& senderTag,
                             const std::string& targetTag) = 0;

    // --- room settings (memory only) -------------------------------------------------------------
    // /topic, when the room allows it; cut to 254 bytes.
    virtual RightOutcome changeTopic(const std::string& channelName, const std::string& topic) = 0;
    // /lock: the room locked already answers anybody, before the sender's right.
    virtual LockOutcome lockRoom(const std::string& channelName, bool senderIsOp) = 0;
    // /unlock: false when the room is not locked, or there is none.
    virtual bool unlockRoom(const std::string& channelName) = 0;
    // /ban, when the room allows it: the address joins the room's list.
    virtual RightOutcome ban(const std::string& channelName, const std::string& ip) = 0;
    // /unban: the first banned address that contains the text; the entry removed.
    virtual std::optional<std::string> removeBanContaining(const std::string& channelName,
                                                           const std::string& text) = 0;
    virtual bool clearBans(const std::string& channelName) = 0;

    // --- housekeeping ------------------------------------------------------------------------------
    // Removes the first empty chatter-made room while the server runs; false when none.
    virtual bool removeOneEmptyRoom() = 0;

    // --- push streams and usertags ---------------------------------------------------------------
    virtual void streamOpened(const std::shared_ptr<PushStream>& stream) = 0;
    // Forgets the stream; returns the room and tag of the chatter that held it, if any.
    virtual std::optional<std::pair<std::string, std::string>> streamClosed(const PushStream* stream) = 0;
    // The chatters admitted to a room with a live stream.
    virtual int OnlineCount() const = 0;
    // /login: a fresh tag, pending with what /login proved, bound to the address; empty
    // when a shared site holds its most chatters already.
    virtual std::string issueTag(PendingLogin login = {}, const std::string& address = {}) = 0;
    // A stream's opening: the pending tag's log-in, once, from its own address.
    virtual std::optional<PendingLogin> takePendingTag(const std::string& tag, const std::string& address = {}) = 0;
    // The tags still within their lifetime.
    virtual std::vector<std::string> pendingTags() const = 0;
    // How many there are; a shared table counts them without listing them.
    virtual std::size_t pendingTagCount() const { return pendingTags().size(); }
};

}  // namespace engine
