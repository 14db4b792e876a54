#include "redis/redis_room_store.h"

#include <cstdio>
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
#include "store/log.h"

namespace redis {

using engine::UserInfo;

namespace {

// Enough guest names for every clash a draw of five random characters may meet.
constexpr int kGuestDraws = 8;

std::string flagText(bool on) { return on ? "1" : "0"; }

std::string timeText(base::DateTime at) {
    char buffer[40];
    std::snprintf(buffer, sizeof buffer, "%.17g", at);
    return buffer;
}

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

const std::string& textOf(const Reply& reply, std::size_t index) {
    static const std::string none;
    return index < reply.elements.size() ? reply.elements[index].text : none;
}

engine::RoomSummary summaryOf(const engine::Channel& room) {
    return {room.ChannelName, room.Topic,        room.Owner,      room.Flags,       room.IsSystem,
            room.Locked,      room.MaxUserCount, room.CreateTime, room.Users.size()};
}

[[noreturn]] void notShared(const char* what) {
    throw std::logic_error(std::string(what) + " is not shared between nodes yet");
}

}  // namespace

RedisRoomStore::RedisRoomStore(asio::io_context& io, SiteOptions options, engine::WriteStarter startWrites)
    : m_options(std::move(options)), m_delivery(std::move(startWrites)) {
    LinkOptions link;
    link.endpoint = m_options.endpoint;
    link.deadline = m_options.deadline;
    const std::string where = m_options.endpoint.host + ":" + std::to_string(m_options.endpoint.port);
    const std::shared_ptr<Link> commands = Link::open(io, link);
    if (!commands->waitConnected(m_options.connectWait)) {
        commands->close();
        throw std::runtime_error("Redis at " + where + " does not answer");
    }
    FeedHandlers handlers;
    handlers.onMessage = [this](std::string_view channel, std::string_view payload) { onFeedMessage(channel, payload); };
    handlers.onLink = [this](bool subscribed) {
        // Lost and back: the lines in between are lost; the replica is taken again.
        if (!subscribed) {
            std::scoped_lock lock(m_feedMutex);
            m_fenceSeen = false;
            return;
        }
        bool lost = false;
        {
            std::scoped_lock lock(m_feedMutex);
            lost = !m_fenceSeen;
        }
        if (lost) asio::post(m_background, [this] { resyncAfterLoss(); });
    };
    const std::string& p = m_options.prefix;
    const std::shared_ptr<Feed> feed =
        Feed::open(io, link, {p + ":r:*"}, {p + ":n:" + m_options.node, p + ":ctl"}, std::move(handlers));
    if (!feed->waitSubscribed(m_options.connectWait)) {
        feed->close();
        commands->close();
        throw std::runtime_error("Redis at " + where + " takes no subscription");
    }
    std::scoped_lock lock(m_linkMutex);
    m_link = commands;
    m_feed = feed;
}

RedisRoomStore::~RedisRoomStore() { shutDown(); }

void RedisRoomStore::shutDown() {
    std::shared_ptr<Feed> feed;
    std::shared_ptr<Link> commands;
    {
        std::scoped_lock lock(m_linkMutex);
        feed = std::move(m_feed);
    }
    if (feed) feed->close();
    m_background.join();
    {
        std::scoped_lock lock(m_linkMutex);
        commands = std::move(m_link);
    }
    if (commands) commands->close();
}

std::shared_ptr<Link> RedisRoomStore::link() const {
    std::scoped_lock lock(m_linkMutex);
    if (!m_link) throw engine::StoreBusy("the node has let go of Redis");
    return m_link;
}

// --- calls ---------------------------------------------------------------------------------

Reply RedisRoomStore::runScript(const Script& script, std::vector<std::string> args) const {
    args.insert(args.begin(), m_options.prefix);
    CallResult result = link()->run(script, {}, std::move(args));
    if (result.failure) throw engine::StoreBusy("Redis gave no answer to " + script.name);
    if (result.reply.kind == Reply::Kind::Error)
        throw std::runtime_error("Redis refused " + script.name + ": " + result.reply.text);
    return std::move(result.reply);
}

Reply RedisRoomStore::call(std::vector<std::string> argv) const {
    const std::string name = argv.empty() ? std::string() : argv.front();
    CallResult result = link()->call(std::move(argv));
    if (result.failure) throw engine::StoreBusy("Redis gave no answer to " + name);
    if (result.reply.kind == Reply::Kind::Error) throw std::runtime_error("Redis refused " + name + ": " + result.reply.text);
    return std::move(result.reply);
}

// --- lifecycle -------------------------------------------------------------------------------

void RedisRoomStore::setConfig(const store::ChatServerCfg& cfg) {
    std::scoped_lock lock(m_mutex);
    m_config = cfg;
}

void RedisRoomStore::setHomePage(std::string address) {
    std::scoped_lock lock(m_mutex);
    m_homePage = address.empty() ? std::string("/") : std::move(address);
}

void RedisRoomStore::setMaxOnlineOverride(std::int32_t value) {
    std::scoped_lock lock(m_mutex);
    m_maxOnlineOverride = value;
}

void RedisRoomStore::setAddressLimits(const engine::AddressLimits& limits) {
    std::scoped_lock lock(m_mutex);
    m_limits = limits;
}

void RedisRoomStore::loadRooms(std::vector<engine::Channel> rooms) {
    std::vector<std::string> args;
    for (const engine::Channel& room : rooms) {
        std::vector<std::string> standing;
        for (const engine::OpStruct& op : room.Ops) standing.push_back(op.NickName);
        args.insert(args.end(), {room.ChannelName, room.Topic, room.Owner, flagsText(room.Flags),
                                 std::to_string(room.MaxUserCount), timeText(room.CreateTime), encodeFields(standing)});
    }
    runScript(loadRoomsScript(), std::move(args));
    resync();
}

std::vector<std::shared_ptr<engine::PushStream>> RedisRoomStore::stopAndEmpty() {
    std::vector<std::string> tags;
    std::vector<std::shared_ptr<engine::PushStream>> streams;
    {
        std::scoped_lock lock(m_mutex);
        m_running = false;
        for (const auto& [tag, local] : m_locals) tags.push_back(tag);
        m_locals.clear();
        for (const auto& weak : m_openStreams)
            if (auto stream = weak.lock()) streams.push_back(std::move(stream));
        m_openStreams.clear();
    }
    // The rest of the site sees them go, as if each had closed its page.
    for (const std::string& tag : tags) {
        try {
            if (const auto gone = removeChatter("", tag); gone && !gone->roomRemoved)
                deliver(gone->leaving.ChannelName,
                        std::make_shared<const std::string>(engine::MakePushLine(engine::pushUserLeft(gone->leaving.PublicId))));
        } catch (const std::exception& e) {
            store::logFailure("a stopping node's chatter stays in the site's table", e);
        }
    }
    m_replica.clear();
    return streams;
}

void RedisRoomStore::markStarted(base::DateTime at) {
    std::scoped_lock lock(m_mutex);
    m_running = true;
    m_startTime = at;
}

bool RedisRoomStore::markHalted() {
    std::scoped_lock lock(m_mutex);
    return std::exchange(m_running, false);
}

base::DateTime RedisRoomStore::startTime() const {
    std::scoped_lock lock(m_mutex);
    return m_startTime;
}

std::optional<std::string> RedisRoomStore::roomNameAt(std::size_t index) const {
    return m_replica.read([&](const std::vector<engine::Channel>& rooms) -> std::optional<std::string> {
        if (index >= rooms.size()) return std::nullopt;
        return rooms[index].ChannelName;
    });
}

// --- settings ----------------------------------------------------------------------------------

store::ChatServerCfg RedisRoomStore::config() const {
    std::scoped_lock lock(m_mutex);
    return m_config;
}

std::filesystem::path RedisRoomStore::templateFolder() const { return config().HtmlPath; }

std::int32_t RedisRoomStore::sendPort() const { return config().SndPort; }

bool RedisRoomStore::isRunning() const {
    std::scoped_lock lock(m_mutex);
    return m_running;
}

std::int32_t RedisRoomStore::maxOnline() const {
    std::scoped_lock lock(m_mutex);
    return m_maxOnlineOverride > 0 ? m_maxOnlineOverride : m_config.MaxOnline;
}

std::string RedisRoomStore::homePage() const {
    std::scoped_lock lock(m_mutex);
    return m_homePage;
}

// --- lookups ---------------------------------------------------------------------------------------

std::shared_ptr<engine::PushStream> RedisRoomStore::localStream(const std::string& tag) const {
    std::scoped_lock lock(m_mutex);
    const auto found = m_locals.find(tag);
    return found == m_locals.end() || !found->second.bound ? nullptr : found->second.stream;
}

// A member of another node is reached through its node's channel.
UserInfo RedisRoomStore::withStream(UserInfo user) const {
    if (user.UserTag.empty()) return user;
    user.Socket = localStream(user.UserTag);
    if (user.Socket) return user;
    const std::string node = m_replica.nodeOf(user.UserTag);
    if (node.empty() || node == m_options.node) return user;
    std::shared_ptr<Link> commands;
    {
        std::scoped_lock lock(m_linkMutex);
        commands = m_link;
    }
    if (commands)
        user.Socket = std::make_shared<RemoteStream>(commands, m_options.prefix + ":n:" + node, user.UserTag, user.Ip);
    return user;
}

namespace {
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

UserInfo RedisRoomStore::FindUserByTag(const std::string& channelName, const std::string& tag) const {
    if (tag.empty()) return {};
    return withStream(m_replica.read([&](const auto& rooms) {
        return findIn(rooms, channelName, [&](const UserInfo& u) { return u.UserTag == tag; });
    }));
}

UserInfo RedisRoomStore::FindUserByName(const std::string& channelName, const std::string& nickName) const {
    return withStream(m_replica.read([&](const auto& rooms) {
        return findIn(rooms, channelName, [&](const UserInfo& u) { return u.NickName == nickName; });
    }));
}

UserInfo RedisRoomStore::FindUserByPublicId(const std::string& channelName, const std::string& publicId) const {
    if (publicId.empty()) return {};
    return withStream(m_replica.read([&](const auto& rooms) {
        return findIn(rooms, channelName, [&](const UserInfo& u) { return u.PublicId == publicId; });
    }));
}

base::RoomFlags RedisRoomStore::roomFlags(const std::string& channelName) const {
    return m_replica.read([&](const std::vector<engine::Channel>& rooms) {
        for (const engine::Channel& room : rooms)
            if (room.ChannelName == channelName) return room.Flags;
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
        return engine::pushUserList({});
    });
}

std::vector<std::string> RedisRoomStore::banList(const std::string& channelName) const {
    std::vector<std::string> bans;
    for (Reply& entry : call({"LRANGE", m_options.prefix + ":room:" + channelName + ":ban", "0", "-1"}).elements)
        bans.push_back(std::move(entry.text));
    return bans;
}

engine::StandingOps RedisRoomStore::standingOpsOf(const std::string& channelName) const {
    return m_replica.read([&](const std::vector<engine::Channel>& rooms) {
        for (const engine::Channel& room : rooms)
            if (room.ChannelName == channelName)
                return room.Flags.PmtOpOther && room.IsSystem ? engine::StandingOps::Taken : engine::StandingOps::Refused;
        return engine::StandingOps::Refused;
    });
}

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

// --- chatters ----------------------------------------------------------------------------------------

int RedisRoomStore::openStreamsFrom(const std::string& ip) const {
    std::scoped_lock lock(m_mutex);
    int count = 0;
    for (const auto& weak : m_openStreams)
        if (const auto stream = weak.lock(); stream && stream->isConnected() && stream->remoteIp() == ip) ++count;
    return count;
}

int RedisRoomStore::admittedHereFrom(const std::string& ip) const {
    std::scoped_lock lock(m_mutex);
    int count = 0;
    for (const auto& [tag, local] : m_locals) count += local.stream->isConnected() && local.stream->remoteIp() == ip;
    return count;
}

engine::EntryOutcome RedisRoomStore::admit(const std::shared_ptr<engine::PushStream>& stream,
                                           const engine::EntryRequest& request, const std::string& roomName,
                                           const engine::EntryFacts& facts, const std::string& preamble) {
    engine::EntryOutcome outcome;
    const std::string ip = stream->remoteIp();
    // The address's streams still opening on this node; the admitted ones count site-wide.
    const int unadmitted = openStreamsFrom(ip) - admittedHereFrom(ip);
    const store::ChatServerCfg cfg = config();
    engine::AddressLimits limits;
    {
        std::scoped_lock lock(m_mutex);
        limits = m_limits;
        // Before the script: its "bind" may be on the feed before its answer is here.
        m_locals[request.tag] = Local{stream, base::cutShort(roomName), preamble, false};
    }
    const std::string nick = engine::acceptableOrEmpty(request.user);
    const std::string sex = engine::acceptableOrEmpty(request.sex);
    const base::DateTime joined = base::now();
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
                                  base::foldName(nick)};
    for (int i = 0; i < kGuestDraws; ++i) {
        std::string guest = cfg.GuestName + engine::RandomTag(5);
        args.push_back(base::foldName(guest));
        args.insert(args.end() - 1, std::move(guest));
    }
    Reply reply;
    try {
        reply = runScript(enterScript(), std::move(args));
    } catch (...) {
        std::scoped_lock lock(m_mutex);
        m_locals.erase(request.tag);
        throw;
    }
    if (textOf(reply, 0) != "admitted") {
        std::scoped_lock lock(m_mutex);
        m_locals.erase(request.tag);
        outcome.refusal = refusalNamed(textOf(reply, 1));
        return outcome;
    }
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
    departure.roomRemoved = textOf(reply, 8) == "1";
    departure.logOp = config().LogOp;
    return departure;
}

engine::Delivery RedisRoomStore::deliver(const std::string& channelName, const engine::PushLine& line, bool) {
    if (channelName.empty() || !line) return {};
    // The keep-alive is each node's own, for its own streams: the housekeeping that sends
    // it never waits on Redis, and the site does not carry it once per node.
    static const std::string keepAlive = engine::MakePushLine(engine::kNop);
    if (*line == keepAlive) {
        queueOn(localMembersOf(channelName), line);
        return {};
    }
    runScript(sayScript(), {channelName, *line});
    return {};
}

std::optional<engine::DeadChatter> RedisRoomStore::firstDeadChatter() const {
    std::scoped_lock lock(m_mutex);
    for (const auto& [tag, local] : m_locals) {
        if (!local.bound || local.stream->isConnected()) continue;
        const UserInfo user = m_replica.read([&](const auto& rooms) {
            return findIn(rooms, local.room, [&](const UserInfo& u) { return u.UserTag == tag; });
        });
        return engine::DeadChatter{local.room, user.NickName, tag, local.stream->handle()};
    }
    return std::nullopt;
}

// /join leaves a chatter-made room empty, as on one process. Every node's housekeeping
// asks; the one holding the site's lease sweeps, away from the housekeeping's I/O thread.
// The removals reach every replica through the feed.
bool RedisRoomStore::removeOneEmptyRoom() {
    if (!isRunning()) return false;
    asio::post(m_background, [this] {
        try {
            const std::string lease = m_options.prefix + ":sweep";
            if (call({"SET", lease, m_options.node, "NX", "PX", "5000"}).kind == Reply::Kind::Nil) return;
            while (runScript(sweepScript(), {}).integer == 1) {
            }
        } catch (const std::exception& e) {
            store::logFailure("the empty rooms were not swept", e);
        }
    });
    return false;
}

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
    static const std::pair<const char*, R> kRefusals[] = {
        {"Absent", R::Absent},         {"SameRoom", R::SameRoom},     {"CreateOff", R::CreateOff},
        {"TooManyRooms", R::TooManyRooms}, {"RoomFull", R::RoomFull}, {"RoomLocked", R::RoomLocked},
        {"AddressBanned", R::AddressBanned}};
    const std::string& status = textOf(reply, 0);
    for (const auto& [name, refusal] : kRefusals)
        if (status == name) outcome.refusal = refusal;
    if (outcome.refusal) return outcome;
    const auto fields = decodeFields(textOf(reply, 2));
    if (status != "Moved" || !fields || fields->size() != kMemberFields) {
        outcome.refusal = R::Absent;
        return outcome;
    }
    std::string node;
    outcome.moved = withStream(memberAt(*fields, 0, node));
    outcome.roomCreated = textOf(reply, 1) == "1";
    outcome.oldRoom = textOf(reply, 3);
    return outcome;
}

namespace {
engine::FilterChange filterChangeOf(const std::string& status) {
    if (status == "Changed") return engine::FilterChange::Changed;
    if (status == "Unchanged") return engine::FilterChange::Unchanged;
    return engine::FilterChange::Absent;
}
}  // namespace

engine::FilterChange RedisRoomStore::addFilter(const std::string& channelName, const std::string& tag,
                                               const std::string& filteredId) {
    return filterChangeOf(runScript(filterScript(), {channelName, tag, filteredId, "1"}).text);
}

engine::FilterChange RedisRoomStore::removeFilter(const std::string& channelName, const std::string& tag,
                                                  const std::string& filteredId) {
    return filterChangeOf(runScript(filterScript(), {channelName, tag, filteredId, "0"}).text);
}

engine::OpOutcome RedisRoomStore::op(const std::string&, const std::string&, const std::string&) { notShared("/op"); }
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
    if (const auto fields = decodeFields(textOf(reply, 1)); fields && fields->size() == kMemberFields) {
        std::string node;
        outcome.target = withStream(memberAt(*fields, 0, node));
        outcome.address = outcome.target.Ip;
    }
    if (status == "SenderNotOp") outcome.refusal = engine::EjectRefusal::SenderNotOp;
    if (status == "TargetIsOp") outcome.refusal = engine::EjectRefusal::TargetIsOp;
    if (status == "Forbidden") outcome.refusal = engine::EjectRefusal::Forbidden;
    if (!outcome.refusal && !outcome.target.Socket) outcome.refusal = engine::EjectRefusal::TargetGone;
    return outcome;
}

engine::UnopOutcome RedisRoomStore::unop(const std::string&, const std::string&, const std::string&) {
    notShared("/unop");
}

engine::RightOutcome RedisRoomStore::changeTopic(const std::string& channelName, const std::string& topic) {
    const Reply reply = runScript(topicScript(), {channelName, base::cutShort(topic)});
    return reply.integer == 1 ? engine::RightOutcome::Done : engine::RightOutcome::Forbidden;
}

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

std::optional<std::string> RedisRoomStore::removeBanContaining(const std::string& channelName, const std::string& text) {
    Reply reply = runScript(unbanScript(), {channelName, text, "0"});
    if (reply.kind != Reply::Kind::Text) return std::nullopt;
    return std::move(reply.text);
}

bool RedisRoomStore::clearBans(const std::string& channelName) {
    return runScript(unbanScript(), {channelName, "", "1"}).kind == Reply::Kind::Text;
}

// --- push streams and usertags ------------------------------------------------------------------------

void RedisRoomStore::streamOpened(const std::shared_ptr<engine::PushStream>& stream) {
    std::scoped_lock lock(m_mutex);
    std::erase_if(m_openStreams, [](const std::weak_ptr<engine::PushStream>& weak) { return weak.expired(); });
    m_openStreams.push_back(stream);
}

std::optional<std::pair<std::string, std::string>> RedisRoomStore::streamClosed(const engine::PushStream* stream) {
    std::scoped_lock lock(m_mutex);
    std::erase_if(m_openStreams, [stream](const std::weak_ptr<engine::PushStream>& weak) {
        const auto held = weak.lock();
        return !held || held.get() == stream;
    });
    for (const auto& [tag, local] : m_locals)
        if (local.stream.get() == stream) return std::make_pair(local.room, tag);
    return std::nullopt;
}

std::string RedisRoomStore::issueTag(engine::PendingLogin login, const std::string& address) {
    engine::AddressLimits limits;
    {
        std::scoped_lock lock(m_mutex);
        limits = m_limits;
    }
    const std::string lifetime = std::to_string(std::chrono::milliseconds(limits.tagLifetime).count());
    const std::string cap = std::to_string(std::max<std::int32_t>(maxOnline(), 1));
    // 32^32 tags: a clash is all but impossible, but a clash would merge two chatters.
    for (;;) {
        std::string tag = engine::RandomTag(31);
        const Reply reply = runScript(loginScript(), {tag, login.user, flagText(login.verified), address, lifetime,
                                                      std::to_string(limits.pendingTags), cap});
        if (reply.integer == 1) return tag;
    }
}

std::optional<engine::PendingLogin> RedisRoomStore::takePendingTag(const std::string& tag, const std::string& address) {
    std::chrono::seconds lifetime;
    {
        std::scoped_lock lock(m_mutex);
        lifetime = m_limits.tagLifetime;
    }
    const Reply reply = runScript(takeScript(), {tag, address, std::to_string(std::chrono::milliseconds(lifetime).count())});
    if (reply.kind != Reply::Kind::Text) return std::nullopt;
    const auto fields = decodeFields(reply.text);
    if (!fields || fields->size() != 2) return std::nullopt;
    return engine::PendingLogin{std::string((*fields)[0]), (*fields)[1] == "1"};
}

std::vector<std::string> RedisRoomStore::pendingTags() const {
    std::vector<std::string> tags;
    for (Reply& entry : call({"ZRANGE", m_options.prefix + ":pending:t", "0", "-1"}).elements)
        tags.push_back(std::move(entry.text));
    return tags;
}

}  // namespace redis
