// The room store's changes: one script each, its lines published from inside it.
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

// Enough guest names for every clash a draw of five random characters may meet.
constexpr int kGuestDraws = 8;

// Maps the enter script's refusal word to the enum. It never returns an empty optional: a word
// outside the table, or an empty one, becomes Failed, so a refused entry cannot pass for an
// admitted one.
std::optional<engine::EntryRefusal> refusalNamed(const std::string& name) {
    using R = engine::EntryRefusal;
    static const std::pair<const char*, R> kNames[] = {
        {"SameAddress", R::SameAddress}, {"TooManyStreams", R::TooManyStreams}, {"RoomLocked", R::RoomLocked},
        {"AddressBanned", R::AddressBanned}, {"NameInRoom", R::NameInRoom}, {"RoomFull", R::RoomFull},
        {"NoNewRooms", R::NoNewRooms}};
    for (const auto& [text, refusal] : kNames)
        if (name == text) return refusal;
    return R::Failed;
}

}  // namespace

// Counts the streams of one address that are still alive and connected, whether or not their
// chatter has entered a room. The list holds weak pointers, so a stream already destroyed is
// skipped here. Takes m_mutex, so the caller must not hold it.
int RedisRoomStore::openStreamsFrom(const std::string& ip) const {
    std::scoped_lock lock(m_mutex);
    int count = 0;
    for (const auto& weak : m_openStreams)
        if (const auto stream = weak.lock(); stream && stream->isConnected() && stream->remoteIp() == ip) ++count;
    return count;
}

// The same count over m_locals, the streams given a place by admit; a comparison adds 0 or 1.
// Takes m_mutex as well.
int RedisRoomStore::admittedHereFrom(const std::string& ip) const {
    std::scoped_lock lock(m_mutex);
    int count = 0;
    for (const auto& [tag, local] : m_locals.all()) count += local.stream->isConnected() && local.stream->remoteIp() == ip;
    return count;
}

// Registers the stream locally, lets the enter script decide, then either undoes the registration
// or builds the entry from the script's answer. Throws engine::StoreBusy when the node is fenced,
// or when Redis gives no answer; only a decision about the chatter comes back as a refusal.
engine::EntryOutcome RedisRoomStore::admit(const std::shared_ptr<engine::PushStream>& stream,
                                           const engine::EntryRequest& request, const std::string& roomName,
                                           const engine::EntryFacts& facts, const std::string& preamble) {
    engine::EntryOutcome outcome;
    // With 3 open streams from the address and 2 of them admitted here, 1 is sent to the script as
    // still opening. The two counts lock separately, so a stream may close in between and make the
    // difference negative; it is clamped to 0 when the arguments are built.
    const std::string ip = stream->remoteIp();
    // The address's streams still opening on this node; the admitted ones count site-wide.
    const int unadmitted = openStreamsFrom(ip) - admittedHereFrom(ip);
    const store::ChatServerCfg cfg = config();
    engine::AddressLimits limits;
    std::string incarnation;
    {
        // The fence check, the incarnation and the local registration share one lock, so a fence
        // cannot fall between them. A fenced node throws before anything is registered, so there
        // is nothing to undo.
        std::scoped_lock lock(m_mutex);
        if (m_fenced) throw engine::StoreBusy("the node is fenced off its site");
        limits = m_limits;
        incarnation = m_incarnation;
        // Before the script: its "bind" may be on the feed before its answer is here.
        m_locals.put(request.tag, LocalChatters::Local{stream, base::cutShort(roomName), preamble, false});
    }
    const std::string nick = engine::acceptableOrEmpty(request.user);
    const std::string sex = engine::acceptableOrEmpty(request.sex);
    const base::DateTime joined = base::now();
    // The script takes its arguments by position, so their order here and in the script must
    // change together. These 21 come first and the guest names follow. A MaxRoomUsers of 0 or less
    // is replaced by engine::kMaxRoomUsers, and the incarnation lets the site refuse a node it no
    // longer holds.
    std::vector<std::string> args{m_options.node,
                                  base::cutShort(roomName),
                                  request.tag,
                                  engine::publicIdOf(request.tag),
                                  ip,
                                  nick,
                                  flagText(base::isNickNameTooLong(nick)),
                                  sex.empty() ? std::string("none") : sex,
                                  flagText(facts.registered),
                                  flagText(facts.passwordAccepted),
                                  flagText(facts.systemOp),
                                  flagText(facts.roomOp),
                                  std::to_string(std::max(0, unadmitted)),
                                  std::to_string(limits.streams),
                                  flagText(cfg.AllowCreateChannel),
                                  std::to_string(engine::kMaxChannels),
                                  std::to_string(cfg.MaxRoomUsers > 0 ? cfg.MaxRoomUsers : engine::kMaxRoomUsers),
                                  timeText(joined),
                                  engine::texts::kOwnRoomTopic.str(),
                                  base::foldName(nick),
                                  incarnation};
    // The names are drawn before the call because the script settles the entry in one step and
    // cannot come back for another. Eight draws add 16 arguments, which makes 37 in all.
    for (int i = 0; i < kGuestDraws; ++i) {
        std::string guest = cfg.GuestName + engine::RandomTag(5);
        // The folded form is pushed first, while guest still holds its text, and the name is then
        // moved in just before it. Each pair therefore reads name, folded name.
        args.push_back(base::foldName(guest));
        args.insert(args.end() - 1, std::move(guest));
    }
    Reply reply;
    try {
        reply = runScript(enterScript(), std::move(args));
    } catch (const engine::StoreBusy&) {
        // An answer that came too late may still be an entry: the stream keeps its place
        // here, so that its close takes the chatter out of the site's table again.
        throw;
    } catch (...) {
        // After any other exception the place taken before the call is given back, or m_locals
        // would keep a chatter that never entered.
        std::scoped_lock lock(m_mutex);
        m_locals.erase(request.tag);
        throw;
    }
    // Anything but "admitted" undoes the local registration. "Fenced" concerns the node and not
    // the chatter, so it is thrown as StoreBusy and not returned as a refusal.
    if (textOf(reply, 0) != "admitted") {
        std::scoped_lock lock(m_mutex);
        m_locals.erase(request.tag);
        if (textOf(reply, 1) == "Fenced") throw engine::StoreBusy("the site no longer holds this node's incarnation");
        outcome.refusal = refusalNamed(textOf(reply, 1));
        return outcome;
    }
    // Built from the request and the answer, without the replica, which may not have the entry
    // yet. The answer gives the name actually taken (1), verified (2), operator before admission
    // (3) and operator now (4). The room name is cut just as it was for the script, so both sides
    // hold the same one.
    UserInfo& entry = outcome.admission.entry;
    entry.Sex = sex.empty() ? std::string("none") : sex;
    entry.ChannelName = base::cutShort(roomName);
    entry.NickName = textOf(reply, 1);
    entry.UserTag = request.tag;
    entry.PublicId = engine::publicIdOf(request.tag);
    entry.Ip = ip;
    entry.Verified = textOf(reply, 2) == "1";
    outcome.admission.opBeforeAdmission = textOf(reply, 3) == "1";
    entry.IsOp = textOf(reply, 4) == "1";
    entry.JoinTime = joined;
    entry.Socket = stream;
    return outcome;
}

// Finds the chatter in the replica and returns the init line and the room's user list joined in
// one string. Both are made within a single read, so they describe the same room. Returns nullopt
// when the room or the tag is not in the replica.
std::optional<std::string> RedisRoomStore::freshStart(const std::string& channelName, const std::string& tag) const {
    return m_replica.read([&](const std::vector<engine::Channel>& rooms) -> std::optional<std::string> {
        for (const engine::Channel& room : rooms) {
            if (room.ChannelName != channelName) continue;
            for (const UserInfo& user : room.Users) {
                if (user.UserTag != tag) continue;
                return engine::MakePushLine(engine::pushInit(user.NickName, user.Verified, user.IsOp, user.Ip,
                                                             room.ChannelName,
                                                             engine::roomDescription(room.Topic, room.Owner, room.CreateTime))) +
                       engine::MakePushLine(engine::pushUserList(room.Users));
            }
        }
        return std::nullopt;
    });
}

// The script removes the chatter first, and the local entry goes only once it has answered with an
// array. If it throws or finds nobody, m_locals is left as it was. The departure is filled from
// the reply, since the replica may already have dropped the chatter.
std::optional<engine::Departure> RedisRoomStore::removeChatter(const std::string& channelName, const std::string& tag) {
    const Reply reply = runScript(leaveScript(), {channelName, tag});
    if (reply.kind != Reply::Kind::Array) return std::nullopt;
    {
        std::scoped_lock lock(m_mutex);
        m_locals.erase(tag);
    }
    engine::Departure departure;
    UserInfo& gone = departure.leaving;
    gone.NickName = textOf(reply, 0);
    gone.Sex = textOf(reply, 1);
    gone.ChannelName = textOf(reply, 2);
    gone.Ip = textOf(reply, 3);
    gone.IsOp = textOf(reply, 4) == "1";
    gone.Verified = textOf(reply, 5) == "1";
    gone.JoinTime = numberOf(textOf(reply, 6));
    gone.PublicId = textOf(reply, 7);
    gone.UserTag = tag;
    // Element 8 tells whether the room went with its last chatter. config() is called outside the
    // locked block above, because m_config is under m_mutex too.
    departure.roomRemoved = textOf(reply, 8) == "1";
    departure.logOp = config().LogOp;
    return departure;
}

// Returns an empty Delivery in every case, so the reportDead argument has no effect here. An empty
// room name or a null line does nothing.
engine::Delivery RedisRoomStore::deliver(const std::string& channelName, const engine::PushLine& line, bool) {
    if (channelName.empty() || !line) return {};
    // The keep-alive is each node's own, for its own streams: the housekeeping that sends
    // it never waits on Redis, and the site does not carry it once per node.
    static const std::string keepAlive = engine::MakePushLine(engine::kNop);
    if (*line == keepAlive) {
        queueOn(*localMembersOf(channelName), line);
        return {};
    }
    // Copied out under the lock, because m_mutex may not be held across the script call that
    // follows.
    std::string incarnation;
    {
        std::scoped_lock lock(m_mutex);
        incarnation = m_incarnation;
    }
    // The script answers -1 when the incarnation sent is not the one the site holds; the line then
    // counts as undelivered and the caller gets StoreBusy.
    if (runScript(sayScript(), {channelName, *line, m_options.node, incarnation}).integer == -1)
        throw engine::StoreBusy("the site no longer holds this node's incarnation");
    return {};
}


// /join leaves a chatter-made room empty, as on one process. Every node's housekeeping
// asks; the one holding the site's lease sweeps, away from the housekeeping's I/O thread.
// The removals reach every replica through the feed.
bool RedisRoomStore::removeOneEmptyRoom() {
    // Only queues the sweep on m_background and returns false whatever the sweep will find, so a
    // caller that repeats the call while it gets true does not loop.
    if (!isRunning()) return false;
    asio::post(m_background, [this] {
        try {
            const std::string lease = m_options.prefix + ":sweep";
            // SET with NX answers nil while the key exists, so one node wins the lease,
            // "{v}:sweep" under the default prefix. Nothing here deletes it: it lapses after 5000
            // ms, and until then further attempts, this node's own included, return at once.
            if (call({"SET", lease, m_options.node, "NX", "PX", "5000"}).kind == Reply::Kind::Nil) return;
            // Repeats for as long as the script answers 1; any other integer ends the sweep.
            // Keeping each run a script of its own lets Redis serve other calls in between.
            while (runScript(sweepScript(), {}).integer == 1) {
            }
        } catch (const std::exception& e) {
            // The exception has to end here: one that leaves a handler of an asio::thread_pool
            // terminates the process.
            store::logFailure("the empty rooms were not swept", e);
        }
    });
    return false;
}

// Three results: nameInUse set for "inuse", renamed filled for "renamed", and neither for any
// other status. The folded name travels beside the name as typed.
engine::RenameOutcome RedisRoomStore::rename(const engine::RenameRequest& request) {
    engine::RenameOutcome outcome;
    const Reply reply = runScript(renameScript(), {request.channelName, request.tag, request.newName,
                                                   base::foldName(request.newName), flagText(request.verified),
                                                   flagText(request.systemOp)});
    if (textOf(reply, 0) == "inuse") {
        outcome.nameInUse = true;
        return outcome;
    }
    if (textOf(reply, 0) != "renamed") return outcome;
    // The replica takes the edit from the feed; the answer is made from what the script said.
    UserInfo renamed = FindUserByTag(textOf(reply, 1), request.tag);
    if (renamed.UserTag.empty()) renamed.UserTag = request.tag, renamed.PublicId = engine::publicIdOf(request.tag);
    renamed.ChannelName = textOf(reply, 1);
    renamed.NickName = request.newName;
    renamed.IsOp = textOf(reply, 2) == "1";
    renamed.Verified = textOf(reply, 3) == "1";
    outcome.renamed = std::move(renamed);
    return outcome;
}
// The script checks and moves in one step. Its answer holds the status, whether the room was
// created, the mover's encoded record and the old room's name, in that order.
engine::MoveOutcome RedisRoomStore::move(const std::string& channelName, const std::string& tag,
                                         const std::string& targetRoom, const std::string& requestIp) {
    engine::MoveOutcome outcome;
    const store::ChatServerCfg cfg = config();
    const Reply reply = runScript(
        moveScript(), {channelName, tag, targetRoom, requestIp, flagText(cfg.AllowCreateChannel),
                       std::to_string(engine::kMaxChannels),
                       std::to_string(cfg.MaxRoomUsers > 0 ? cfg.MaxRoomUsers : engine::kMaxRoomUsers),
                       timeText(base::now()), engine::texts::kUserRoomTopic.str()});
    using R = engine::MoveRefusal;
    // "Moved" is not in this table, so it leaves the refusal unset and the code goes on to read
    // the record.
    static const std::pair<const char*, R> kRefusals[] = {
        {"Absent", R::Absent},         {"SameRoom", R::SameRoom},     {"CreateOff", R::CreateOff},
        {"TooManyRooms", R::TooManyRooms}, {"RoomFull", R::RoomFull}, {"RoomLocked", R::RoomLocked},
        {"AddressBanned", R::AddressBanned}};
    const std::string& status = textOf(reply, 0);
    for (const auto& [name, refusal] : kRefusals)
        if (status == name) outcome.refusal = refusal;
    if (outcome.refusal) return outcome;
    const auto fields = decodeFields(textOf(reply, 2));
    // An unknown status, a record that does not decode, or one with a field count other than
    // kMemberFields is reported as Absent, so memberAt never reads past the fields.
    if (status != "Moved" || !fields || fields->size() != kMemberFields) {
        outcome.refusal = R::Absent;
        return outcome;
    }
    // The mover's next command is looked up in this node's replica.
    awaitOwnFeed();
    std::string node;
    outcome.moved = withStream(memberAt(*fields, 0, node));
    outcome.roomCreated = textOf(reply, 1) == "1";
    outcome.oldRoom = textOf(reply, 3);
    return outcome;
}

namespace {
// Any status other than the two named ones, an empty text included, counts as Absent.
engine::FilterChange filterChangeOf(const std::string& status) {
    if (status == "Changed") return engine::FilterChange::Changed;
    if (status == "Unchanged") return engine::FilterChange::Unchanged;
    return engine::FilterChange::Absent;
}
}  // namespace

engine::FilterChange RedisRoomStore::addFilter(const std::string& channelName, const std::string& tag,
                                               const std::string& filteredId) {
    // One script serves both directions: the last argument is "1" to add the filter and "0" to
    // remove it.
    return filterChangeOf(runScript(filterScript(), {channelName, tag, filteredId, "1"}).text);
}

engine::FilterChange RedisRoomStore::removeFilter(const std::string& channelName, const std::string& tag,
                                                  const std::string& filteredId) {
    return filterChangeOf(runScript(filterScript(), {channelName, tag, filteredId, "0"}).text);
}

// The sender's standing and the target's presence are judged inside the script, so neither can
// change before the grant. An unrecognised status falls to SenderNotStanding, which grants
// nothing.
engine::OpOutcome RedisRoomStore::op(const std::string& channelName, const std::string& senderTag,
                                     const std::string& targetTag) {
    const std::string status = runScript(opScript(), {channelName, senderTag, targetTag}).text;
    if (status == "Granted") return engine::OpOutcome::Granted;
    if (status == "Forbidden") return engine::OpOutcome::Forbidden;
    if (status == "TargetGone") return engine::OpOutcome::TargetGone;
    return engine::OpOutcome::SenderNotStanding;
}
// Asks the script to kick or ban by the target's name, then turns its status and the target's
// record into the outcome. An answer of fewer than two elements has no record and is treated as
// TargetGone.
engine::EjectOutcome RedisRoomStore::eject(const std::string& channelName, const std::string& senderTag,
                                           const std::string& targetName, engine::Ejection how) {
    engine::EjectOutcome outcome;
    const Reply reply =
        runScript(ejectScript(), {channelName, senderTag, targetName, how == engine::Ejection::Kick ? "kick" : "ban"});
    const std::string& status = textOf(reply, 0);
    if (status == "TargetGone" || reply.elements.size() < 2) {
        outcome.refusal = engine::EjectRefusal::TargetGone;
        return outcome;
    }
    // The record is read before the status is judged, so a refusal such as TargetIsOp also carries
    // the target and its address to the caller.
    if (const auto fields = decodeFields(textOf(reply, 1)); fields && fields->size() == kMemberFields) {
        std::string node;
        outcome.target = withStream(memberAt(*fields, 0, node));
        outcome.address = outcome.target.Ip;
    }
    if (status == "SenderNotOp") outcome.refusal = engine::EjectRefusal::SenderNotOp;
    if (status == "TargetIsOp") outcome.refusal = engine::EjectRefusal::TargetIsOp;
    if (status == "Forbidden") outcome.refusal = engine::EjectRefusal::Forbidden;
    // With no refusal so far, a target without a stream, as when the record did not decode,
    // becomes TargetGone; an outcome without a refusal therefore always has a Socket to use.
    if (!outcome.refusal && !outcome.target.Socket) outcome.refusal = engine::EjectRefusal::TargetGone;
    return outcome;
}

// Follows op's pattern: the script decides and an unrecognised status becomes SenderNotStanding.
engine::UnopOutcome RedisRoomStore::unop(const std::string& channelName, const std::string& senderTag,
                                         const std::string& targetTag) {
    const std::string status = runScript(unopScript(), {channelName, senderTag, targetTag}).text;
    if (status == "Withdrawn") return engine::UnopOutcome::Withdrawn;
    if (status == "TargetGone") return engine::UnopOutcome::TargetGone;
    if (status == "TargetStanding") return engine::UnopOutcome::TargetStanding;
    if (status == "TargetNotOp") return engine::UnopOutcome::TargetNotOp;
    return engine::UnopOutcome::SenderNotStanding;
}

// The topic is cut before it is sent, so the site stores the shortened text. Only an integer 1
// means Done; everything else is Forbidden.
engine::RightOutcome RedisRoomStore::changeTopic(const std::string& channelName, const std::string& topic) {
    const Reply reply = runScript(topicScript(), {channelName, base::cutShort(topic)});
    return reply.integer == 1 ? engine::RightOutcome::Done : engine::RightOutcome::Forbidden;
}

// The caller vouches for senderIsOp, which goes to the script as a flag; the script weighs it
// together with the room's state. An unknown status is Forbidden.
engine::LockOutcome RedisRoomStore::lockRoom(const std::string& channelName, bool senderIsOp) {
    const std::string status = runScript(lockScript(), {channelName, flagText(senderIsOp)}).text;
    if (status == "AlreadyLocked") return engine::LockOutcome::AlreadyLocked;
    if (status == "NotOp") return engine::LockOutcome::NotOp;
    if (status == "Locked") return engine::LockOutcome::Locked;
    return engine::LockOutcome::Forbidden;
}

bool RedisRoomStore::unlockRoom(const std::string& channelName) {
    return runScript(unlockScript(), {channelName}).integer == 1;
}

engine::RightOutcome RedisRoomStore::ban(const std::string& channelName, const std::string& ip) {
    return runScript(banScript(), {channelName, ip}).integer == 1 ? engine::RightOutcome::Done
                                                                  : engine::RightOutcome::Forbidden;
}

// The last argument "0" asks for one ban containing the text, and a Text reply is handed back as
// the result. Any other kind of reply gives nullopt.
std::optional<std::string> RedisRoomStore::removeBanContaining(const std::string& channelName, const std::string& text) {
    Reply reply = runScript(unbanScript(), {channelName, text, "0"});
    if (reply.kind != Reply::Kind::Text) return std::nullopt;
    return std::move(reply.text);
}

// The same script with "1" clears the whole list; here only the kind of the reply matters, and its
// text is dropped.
bool RedisRoomStore::clearBans(const std::string& channelName) {
    return runScript(unbanScript(), {channelName, "", "1"}).kind == Reply::Kind::Text;
}

}  // namespace redis
