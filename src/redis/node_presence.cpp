// A node's place in its site: the heartbeat that holds its incarnation, the fence it puts
// up when it cannot renew it, and the reaper that takes a lapsed node's chatters out.
#include <algorithm>
#include <chrono>

#include "engine/random_tag.h"
#include "engine/store_busy.h"
#include "redis/presence_scripts.h"
#include "redis/redis_room_store.h"
#include "redis/room_scripts.h"
#include "store/log.h"

namespace redis {

namespace {

// Each call of the reaper takes at most this many chatters of the lapsed node.
constexpr long kReapBatch = 100;

std::string millisText(std::chrono::milliseconds ms) { return std::to_string(ms.count()); }

}  // namespace

bool RedisRoomStore::fenced() const {
    std::scoped_lock lock(m_mutex);
    return m_fenced;
}

void RedisRoomStore::setDepartureHandler(DepartureHandler handler) {
    std::scoped_lock lock(m_mutex);
    m_onDeparture = std::move(handler);
}

bool RedisRoomStore::healthy() const {
    if (fenced()) return false;
    {
        std::scoped_lock lock(m_linkMutex);
        if (!m_link || !m_link->connected()) return false;
    }
    // A ping goes every second: the one after the newest seen is late by at least this.
    const long long now = std::chrono::duration_cast<std::chrono::microseconds>(
                              std::chrono::steady_clock::now().time_since_epoch()).count();
    const long long lag = now - m_newestPing.load() - 1'000'000;
    return lag <= 5'000'000;
}

// A fresh incarnation each time: whatever the node held before is the reaper's.
void RedisRoomStore::registerNode() {
    const std::string incarnation = engine::RandomTag(16);
    std::string boot;
    {
        std::scoped_lock lock(m_mutex);
        boot = m_boot;
    }
    const Reply reply = runScript(registerNodeScript(), {m_options.node, incarnation,
                                                         millisText(m_options.heartbeatLifetime), boot});
    if (reply.kind == Reply::Kind::Text && reply.text == "reboot") {
        askSiteRestart();
        throw engine::StoreBusy("Redis lost the site's table while the node joined it");
    }
    {
        std::scoped_lock lock(m_mutex);
        m_incarnation = incarnation;
        m_fenced = false;
        m_lastRenewal = std::chrono::steady_clock::now();
    }
    if (reply.integer == 1) asio::post(m_reaping, [this] { reapNode(m_options.node, true); });
}

void RedisRoomStore::scheduleHeartbeat() {
    m_heartbeatTimer.expires_after(m_options.heartbeatEvery);
    m_heartbeatTimer.async_wait([this, pinging = m_pinging](const asio::error_code& ec) {
        if (ec || !*pinging) return;
        heartbeat();
        scheduleHeartbeat();
    });
}

// On the ping strand: never waits; the renewal's answer comes on the link's strand.
void RedisRoomStore::heartbeat() {
    std::string incarnation, boot;
    bool isFenced = false;
    std::chrono::steady_clock::time_point renewed;
    {
        std::scoped_lock lock(m_mutex);
        incarnation = m_incarnation;
        boot = m_boot;
        isFenced = m_fenced;
        renewed = m_lastRenewal;
    }
    if (incarnation.empty()) return;  // not started yet
    if (isFenced) {
        if (!m_rejoinQueued.exchange(true)) asio::post(m_background, [this] { rejoin(); });
        return;
    }
    if (std::chrono::steady_clock::now() - renewed > m_options.fenceAfter) {
        asio::post(m_background, [this] { fence("the node could not renew its heartbeat"); });
        return;
    }
    std::shared_ptr<Link> commands;
    {
        std::scoped_lock lock(m_linkMutex);
        commands = m_link;
    }
    if (!commands) return;
    const auto sent = std::chrono::steady_clock::now();
    commands->runAsync(heartbeatScript(), {},
                       {m_options.prefix, m_options.node, incarnation, millisText(m_options.heartbeatLifetime), boot},
                       [this, pinging = m_pinging, incarnation, sent](CallResult result) {
                           if (!*pinging || result.failure || result.reply.kind == Reply::Kind::Error) return;
                           if (result.reply.text == "reboot") return askSiteRestart();
                           if (result.reply.text == "gone") {
                               asio::post(m_background, [this] { fence("the site gave this node up"); });
                               return;
                           }
                           std::scoped_lock lock(m_mutex);
                           if (m_incarnation == incarnation && !m_fenced) m_lastRenewal = std::max(m_lastRenewal, sent);
                       });
}

// No chatter is shown here that the rest of the site may have taken out: every stream
// closes, and none opens until the node has joined again.
void RedisRoomStore::fence(const char* why) {
    std::vector<std::shared_ptr<engine::PushStream>> streams;
    {
        std::scoped_lock lock(m_mutex);
        if (m_fenced) return;
        m_fenced = true;
        for (const auto& [tag, local] : m_locals.all()) streams.push_back(local.stream);
        m_locals.clear();
        for (const auto& weak : m_openStreams)
            if (auto stream = weak.lock()) streams.push_back(std::move(stream));
    }
    store::logLine(std::string(why) + ": its streams are closed until it joins the site again", store::LogKind::Error);
    for (const auto& stream : streams) stream->close();
}

void RedisRoomStore::rejoin() {
    try {
        registerNode();
        store::logLine("the node joined its site again under a new incarnation", store::LogKind::Error);
        m_rejoinQueued = false;
        m_rejoinFailed = false;
        resync();
    } catch (const std::exception& e) {
        m_rejoinQueued = false;
        // Tried again at every heartbeat: one line for the whole outage.
        if (!std::exchange(m_rejoinFailed, true)) store::logFailure("the fenced node could not join its site yet", e);
    }
}

void RedisRoomStore::askSiteRestart() {
    if (m_restartAsked.exchange(true)) return;
    store::logLine("Redis came back without the site's table: the site restarts", store::LogKind::Error);
    std::function<void()> restart;
    {
        std::scoped_lock lock(m_mutex);
        restart = m_onSiteRestart;
    }
    if (restart) restart();
}

void RedisRoomStore::scheduleReaping() {
    m_reapTimer.expires_after(m_options.reapEvery);
    m_reapTimer.async_wait([this, pinging = m_pinging](const asio::error_code& ec) {
        if (ec || !*pinging) return;
        if (!m_reapQueued.exchange(true)) asio::post(m_reaping, [this] {
            reapLapsedNodes();
            m_reapQueued = false;
        });
        scheduleReaping();
    });
}

void RedisRoomStore::reapLapsedNodes() {
    {
        std::scoped_lock lock(m_mutex);
        if (m_fenced || m_incarnation.empty()) return;
    }
    try {
        for (const Reply& entry : call({"SMEMBERS", m_options.prefix + ":nodes"}).elements) {
            if (entry.text == m_options.node || !*m_pinging) continue;
            const Reply claim = runScript(claimNodeScript(), {entry.text, m_options.node,
                                                              millisText(m_options.heartbeatLifetime), "0"});
            if (claim.integer == 1) reapNode(entry.text, false);
        }
    } catch (const std::exception& e) {
        store::logFailure("the lapsed nodes were not looked for", e);
    }
}

void RedisRoomStore::depart(const std::string& tag) {
    DepartureHandler handler;
    {
        std::scoped_lock lock(m_mutex);
        handler = m_onDeparture;
    }
    if (handler)
        handler("", tag);
    else
        removeChatter("", tag);
}

// Each chatter of the node leaves through the one departure path, as after a closed
// stream: its room hears it, and the log and the points are this node's to write.
void RedisRoomStore::reapNode(const std::string& node, bool own) {
    try {
        if (own && runScript(claimNodeScript(), {node, m_options.node, millisText(m_options.heartbeatLifetime), "1"})
                           .integer != 1)
            return;  // another node reaps them
        store::logLine("the chatters of node " + node + (own ? "'s earlier incarnation" : ", whose heartbeat lapsed,") +
                           " leave the site",
                       store::LogKind::Error);
        const std::string tagsKey = m_options.prefix + ":reap:" + node + ":tags";
        long long left = -1;
        while (*m_pinging) {
            const Reply batch = call({"SRANDMEMBER", tagsKey, std::to_string(kReapBatch)});
            if (batch.elements.empty()) break;
            std::vector<std::string> args{node};
            for (const Reply& tag : batch.elements) {
                depart(tag.text);
                args.push_back(tag.text);
            }
            const long long now = runScript(reapedScript(), std::move(args)).integer;
            if (now == left) break;  // a departure that keeps failing: the next scan tries again
            left = now;
            call({"PEXPIRE", m_options.prefix + ":reap:" + node, millisText(m_options.heartbeatLifetime)});
        }
        runScript(finishClaimScript(), {node, m_options.node});
    } catch (const std::exception& e) {
        store::logFailure("the chatters of a lapsed node were not all taken out", e);
    }
}

}  // namespace redis
