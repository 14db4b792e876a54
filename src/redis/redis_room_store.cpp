/*
 * Ties a node to its site's Redis and serves the room store's settings, streams and login tags.
 * The constructor opens the command link, then the feed, then starts the timers; loadRooms must
 * follow, since it obtains the boot id and registers the incarnation that takePendingTag sends
 * along. What the site has to agree on is decided by scripts run through runScript, while the
 * node's own state sits under m_mutex and the two connections under m_linkMutex. Redis is called
 * after those locks are released, so a slow answer holds up no other user of them.
 */
#include "redis/redis_room_store.h"

#include <future>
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

// Throws when Redis does not answer, or does not confirm the subscriptions, within connectWait.
// Each failing path closes what it opened, because no destructor runs for an object whose
// constructor threw. m_newestPing starts at the present time so that healthy() does not see a huge
// lag before the first ping is back.
RedisRoomStore::RedisRoomStore(asio::io_context& io, SiteOptions options, engine::WriteStarter startWrites)
    : m_options(std::move(options)), m_delivery(std::move(startWrites)),
      m_pingStrand(asio::make_strand(io)),
      m_pingTimer(m_pingStrand),
      m_heartbeatTimer(m_pingStrand),
      m_reapTimer(m_pingStrand),
      m_newestPing(std::chrono::duration_cast<std::chrono::microseconds>(
                       std::chrono::steady_clock::now().time_since_epoch()).count()) {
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
            // Marks the gap: if the flag is still false when the subscriptions stand again, a
            // resync is queued.
            m_fenceSeen = false;
            return;
        }
        bool lost = false;
        {
            std::scoped_lock lock(m_feedMutex);
            lost = !m_fenceSeen;
        }
        // Posted, because this handler runs on the feed's strand, where waiting would hold up the
        // messages.
        if (lost) asio::post(m_background, [this] { resyncAfterLoss(); });
    };
    // With prefix "s" and node "a" the feed takes the pattern s:r:* and the channels s:n:a and
    // s:ctl. schedulePing publishes to s:n:a, so the node hears its own pings.
    const std::string& p = m_options.prefix;
    const std::shared_ptr<Feed> feed =
        Feed::open(io, link, {p + ":r:*"}, {p + ":n:" + m_options.node, p + ":ctl"}, std::move(handlers));
    if (!feed->waitSubscribed(m_options.connectWait)) {
        feed->close();
        commands->close();
        throw std::runtime_error("Redis at " + where + " takes no subscription");
    }
    {
        std::scoped_lock lock(m_linkMutex);
        m_link = commands;
        m_feed = feed;
    }
    // The timers are used on this strand alone, as asio's timers are not made for concurrent use.
    // They start last, so a constructor that throws leaves none running.
    asio::post(m_pingStrand, [this] {
        schedulePing();
        scheduleHeartbeat();
        scheduleReaping();
    });
}

// Each ping carries its sending time in steady-clock microseconds, which has meaning only within
// this process. healthy() allows one second between pings plus five of lag, so it turns false once
// the newest ping seen is more than 6 seconds old.
void RedisRoomStore::schedulePing() {
    m_pingTimer.expires_after(std::chrono::seconds(1));
    m_pingTimer.async_wait([this, pinging = m_pinging](const asio::error_code& ec) {
        // The handler has its own copy of the pointer to the flag and reads it before it touches
        // the store. Returning here also ends the chain, as nothing arms the timer again.
        if (ec || !*pinging) return;
        const auto sent = std::chrono::steady_clock::now().time_since_epoch();
        std::shared_ptr<Link> commands;
        {
            std::scoped_lock lock(m_linkMutex);
            commands = m_link;
        }
        if (commands)
            commands->callAsync({"PUBLISH", m_options.prefix + ":n:" + m_options.node,
                                 encodeFields({"ping", std::to_string(std::chrono::duration_cast<std::chrono::microseconds>(sent).count())})},
                                [](CallResult) {});
        schedulePing();
    });
}

RedisRoomStore::~RedisRoomStore() { shutDown(); }

void RedisRoomStore::shutDown() {
    // Clearing the flag first stops handlers already queued from arming their timers again. The
    // exchange lets only the first call go through the cancelling.
    if (m_pinging->exchange(false)) {
        // The timer is the loop's: cancelled there, and waited for while the loop runs.
        auto cancelled = std::make_shared<std::promise<void>>();
        asio::post(m_pingStrand, [this, cancelled] {
            m_pingTimer.cancel();
            m_heartbeatTimer.cancel();
            m_reapTimer.cancel();
            cancelled->set_value();
        });
        // The wait is bounded because the promise is never fulfilled once the io_context has
        // stopped running.
        cancelled->get_future().wait_for(std::chrono::seconds(1));
    }
    std::shared_ptr<Feed> feed;
    std::shared_ptr<Link> commands;
    {
        std::scoped_lock lock(m_linkMutex);
        feed = std::move(m_feed);
    }
    // The order matters: with the feed closed no handler can queue more work, then the queued work
    // is joined while the link still serves its calls, and only then does the link go.
    if (feed) feed->close();
    m_background.join();
    m_reaping.join();
    {
        std::scoped_lock lock(m_linkMutex);
        commands = std::move(m_link);
    }
    if (commands) commands->close();
}

// Hands out a shared pointer, so a call under way keeps its link alive when shutDown takes m_link
// away.
std::shared_ptr<Link> RedisRoomStore::link() const {
    std::scoped_lock lock(m_linkMutex);
    if (!m_link) throw engine::StoreBusy("the node has let go of Redis");
    return m_link;
}

// --- calls ---------------------------------------------------------------------------------

Reply RedisRoomStore::runScript(const Script& script, std::vector<std::string> args) const {
    // The prefix becomes ARGV[1], so a caller's first argument is ARGV[2] in the script. No KEYS
    // are passed.
    args.insert(args.begin(), m_options.prefix);
    CallResult result = link()->run(script, {}, std::move(args));
    // A missing answer becomes StoreBusy and an error reply a runtime_error, so callers can tell
    // an outage from a refusal.
    if (result.failure) throw engine::StoreBusy("Redis gave no answer to " + script.name);
    if (result.reply.kind == Reply::Kind::Error)
        throw std::runtime_error("Redis refused " + script.name + ": " + result.reply.text);
    return std::move(result.reply);
}

Reply RedisRoomStore::call(std::vector<std::string> argv) const {
    // Copied before argv is moved from, for the messages below.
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
        // Seven arguments for each room; the standing ops are packed into one of them, so the
        // count stays fixed however many there are.
        args.insert(args.end(), {room.ChannelName, room.Topic, room.Owner, flagsText(room.Flags),
                                 std::to_string(room.MaxUserCount), timeText(room.CreateTime), encodeFields(standing)});
    }
    args.insert(args.begin(), engine::RandomTag(16));
    const Reply boot = runScript(loadRoomsScript(), std::move(args));
    {
        std::scoped_lock lock(m_mutex);
        // What the script answers is kept as the boot id, not the random tag sent to it.
        m_boot = boot.text;
    }
    // m_boot must be set before registerNode, which sends it and gets "reboot" when Redis holds
    // another. Clearing m_restartAsked first lets that answer ask for a restart again.
    m_restartAsked = false;
    registerNode();
    resync();
}

bool RedisRoomStore::restartSite() {
    runScript(resetScript(), {});
    return true;
}

void RedisRoomStore::setSiteRestartHandler(std::function<void()> handler) {
    std::scoped_lock lock(m_mutex);
    m_onSiteRestart = std::move(handler);
}

std::vector<std::shared_ptr<engine::PushStream>> RedisRoomStore::stopAndEmpty() {
    std::vector<std::string> tags;
    std::vector<std::shared_ptr<engine::PushStream>> streams;
    {
        std::scoped_lock lock(m_mutex);
        m_running = false;
        // Only the tags are taken out under the lock; the departures below run without it.
        for (const auto& [tag, local] : m_locals.all()) tags.push_back(tag);
        m_locals.clear();
        // These are returned, not closed here, and include open streams that have no chatter yet.
        for (const auto& weak : m_openStreams)
            if (auto stream = weak.lock()) streams.push_back(std::move(stream));
        m_openStreams.clear();
    }
    // The rest of the site sees them go, as if each had closed its page.
    for (const std::string& tag : tags) {
        // Caught for each chatter, so that one failure does not keep the others in the table. A
        // room removed along with its chatter gets no leaving line.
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
    // The exchange reports whether the store was running, so of two callers halting at once only
    // one gets true.
    return std::exchange(m_running, false);
}

base::DateTime RedisRoomStore::startTime() const {
    std::scoped_lock lock(m_mutex);
    return m_startTime;
}

std::optional<std::string> RedisRoomStore::roomNameAt(std::size_t index) const {
    // The name is copied out inside read, so no reference to the replica's rooms outlives the
    // call.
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
    // An override of 0 or less counts as none: with MaxOnline 200, an override of 50 gives 50 and
    // one of 0 gives 200.
    return m_maxOnlineOverride > 0 ? m_maxOnlineOverride : m_config.MaxOnline;
}

std::string RedisRoomStore::homePage() const {
    std::scoped_lock lock(m_mutex);
    return m_homePage;
}

// --- push streams and usertags ------------------------------------------------------------------------

void RedisRoomStore::streamOpened(const std::shared_ptr<engine::PushStream>& stream) {
    std::scoped_lock lock(m_mutex);
    // The list holds streams weakly and keeps none alive; sweeping at each opening stops dead
    // entries from piling up.
    std::erase_if(m_openStreams, [](const std::weak_ptr<engine::PushStream>& weak) { return weak.expired(); });
    m_openStreams.push_back(stream);
}

std::optional<std::pair<std::string, std::string>> RedisRoomStore::streamClosed(const engine::PushStream* stream) {
    std::scoped_lock lock(m_mutex);
    std::erase_if(m_openStreams, [stream](const std::weak_ptr<engine::PushStream>& weak) {
        const auto held = weak.lock();
        return !held || held.get() == stream;
    });
    // A walk over all chatters, since the map is keyed by tag. The entry stays in place; nothing
    // is returned when no chatter holds the stream, as when a newer one has replaced it.
    for (const auto& [tag, local] : m_locals.all())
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
    // The cap is at least 1, while the last argument carries the plain limit: a maxOnline of 0
    // sends "1" and "0".
    const std::string cap = std::to_string(std::max<std::int32_t>(maxOnline(), 1));
    // 32^32 tags: a clash is all but impossible, but a clash would merge two chatters.
    for (;;) {
        std::string tag = engine::RandomTag(31);
        const Reply reply = runScript(loginScript(), {tag, login.user, flagText(login.verified), address, lifetime,
                                                      std::to_string(limits.pendingTags), cap,
                                                      std::to_string(maxOnline())});
        // An answer of -1 gives the caller an empty tag, and 1 accepts this one; anything else
        // draws a new tag. An outage leaves the loop as an exception from runScript.
        if (reply.integer == -1) return {};
        if (reply.integer == 1) return tag;
    }
}

std::optional<engine::PendingLogin> RedisRoomStore::takePendingTag(const std::string& tag, const std::string& address) {
    std::chrono::seconds lifetime;
    std::string incarnation;
    {
        std::scoped_lock lock(m_mutex);
        if (m_fenced) throw engine::StoreBusy("the node is fenced off its site");
        lifetime = m_limits.tagLifetime;
        // Read under the same lock as the fence. The node may still be given up before the script
        // runs, so the script gets the incarnation too and answers -1 when it no longer holds.
        incarnation = m_incarnation;
    }
    const Reply reply = runScript(takeScript(), {tag, address, std::to_string(std::chrono::milliseconds(lifetime).count()),
                                                 m_options.node, incarnation});
    if (reply.kind == Reply::Kind::Integer && reply.integer == -1)
        throw engine::StoreBusy("the site no longer holds this node's incarnation");
    if (reply.kind != Reply::Kind::Text) return std::nullopt;
    const auto fields = decodeFields(reply.text);
    if (!fields || fields->size() != 2) return std::nullopt;
    // A reply of "3:bob1:1" gives the user bob, verified. The name is copied because the fields
    // only view reply.text.
    return engine::PendingLogin{std::string((*fields)[0]), (*fields)[1] == "1"};
}

std::size_t RedisRoomStore::pendingTagCount() const {
    std::chrono::milliseconds lifetime;
    {
        std::scoped_lock lock(m_mutex);
        if (m_fenced) throw engine::StoreBusy("the node is fenced off its site");
        lifetime = m_limits.tagLifetime;
    }
    // Issue times are Redis's clock; the nodes' clocks are kept by NTP, so this one serves.
    const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::system_clock::now().time_since_epoch());
    // The bracket makes ZCOUNT's lower bound exclusive: at 100000 with a lifetime of 60000 it is
    // "(40000", so a tag issued exactly at 40000 no longer counts. A lifetime of 0 or less sets no
    // bound.
    const std::string from = lifetime.count() > 0 ? "(" + std::to_string((now - lifetime).count()) : "-inf";
    return static_cast<std::size_t>(std::max<long long>(
        0, call({"ZCOUNT", m_options.prefix + ":pending:t", from, "+inf"}).integer));
}

std::vector<std::string> RedisRoomStore::pendingTags() const {
    std::vector<std::string> tags;
    // The whole set in order of issue time, without the lifetime bound that pendingTagCount
    // applies, so the two can differ.
    for (Reply& entry : call({"ZRANGE", m_options.prefix + ":pending:t", "0", "-1"}).elements)
        tags.push_back(std::move(entry.text));
    return tags;
}

}  // namespace redis
