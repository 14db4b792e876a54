// The room table of a site shared by several nodes through one Redis: every change is
// one script, checked and changed there in one step, and its lines come back on the
// node's one feed, in Redis's order, to be queued on this node's streams. Lookups and
// lists are answered from the node's replica. Every operation that waits on Redis runs
// on a worker; a Redis that does not answer in time makes it throw engine::StoreBusy.
#pragma once

#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/thread_pool.hpp>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/local_delivery.h"
#include "engine/server_room_store.h"
#include "redis/link.h"
#include "redis/local_chatters.h"
#include "redis/room_replica.h"

namespace redis {

struct SiteOptions {
    Endpoint endpoint;
    std::string node;          // this node's name, unique in the site
    std::string prefix = "{v}";  // every key and channel of the site begins so
    std::chrono::milliseconds deadline{2000};
    std::chrono::milliseconds connectWait{2000};
    // Presence: the heartbeat's period and lifetime; a node that could not renew it for
    // fenceAfter gives its chatters up before the site does (fenceAfter < lifetime); every
    // reapEvery each node looks for nodes whose heartbeat lapsed.
    std::chrono::milliseconds heartbeatEvery{2000};
    std::chrono::milliseconds heartbeatLifetime{10000};
    std::chrono::milliseconds fenceAfter{8000};
    std::chrono::milliseconds reapEvery{2000};
};

class RedisRoomStore final : public engine::ServerRoomStore {
public:
    // Throws std::runtime_error when Redis does not answer within connectWait.
    RedisRoomStore(asio::io_context& io, SiteOptions options, engine::WriteStarter startWrites);
    ~RedisRoomStore() override;

    // --- lifecycle ---------------------------------------------------------------------
    void setConfig(const store::ChatServerCfg& cfg) override;
    void setHomePage(std::string address) override;
    void setMaxOnlineOverride(std::int32_t value) override;
    void setAddressLimits(const engine::AddressLimits& limits) override;
    // Seeds the site's table unless another node did, then takes a snapshot of it.
    void loadRooms(std::vector<engine::Channel> rooms) override;
    // This node's chatters leave the site's table; the other nodes' stay.
    std::vector<std::shared_ptr<engine::PushStream>> stopAndEmpty() override;
    void markStarted(base::DateTime at) override;
    bool markHalted() override;
    base::DateTime startTime() const override;
    std::optional<std::string> roomNameAt(std::size_t index) const override;
    bool waitsOnCalls() const override { return true; }
    // RESET on Redis; every node hears it on the site's channel and restarts.
    bool restartSite() override;
    void setSiteRestartHandler(std::function<void()> handler) override;
    void setDepartureHandler(DepartureHandler handler) override;
    // Not fenced, Redis reachable, and the feed within 5 s of the site.
    bool healthy() const override;
    // Whether the node has given its chatters up, its incarnation lapsed or unrenewed.
    bool fenced() const;
    // Closes the feed and the link; the destructor does it when nobody did.
    void shutDown() override;

    // --- settings ------------------------------------------------------------------------
    store::ChatServerCfg config() const override;
    std::filesystem::path templateFolder() const override;
    std::int32_t sendPort() const override;
    bool isRunning() const override;
    std::int32_t maxOnline() const override;
    std::string homePage() const override;

    // --- lookups, from the replica -----------------------------------------------------------
    engine::UserInfo FindUserByTag(const std::string& channelName, const std::string& tag) const override;
    engine::UserInfo FindUserByName(const std::string& channelName, const std::string& nickName) const override;
    engine::UserInfo FindUserByPublicId(const std::string& channelName, const std::string& publicId) const override;
    base::RoomFlags roomFlags(const std::string& channelName) const override;
    std::vector<engine::RoomSummary> roomList() const override;
    std::size_t roomCount() const override;
    std::string firstRoomName() const override;
    std::string MakeUserList(const std::string& roomName) const override;
    std::vector<std::string> banList(const std::string& channelName) const override;
    // Not in the replica: the feed carries a member's operator flag, not the lists.
    std::vector<engine::OpStruct> operatorsOf(const std::string& channelName) const override;
    engine::StandingOps standingOpsOf(const std::string& channelName) const override;
    bool isNameInUse(const std::string& nickName) const override;
    int OnlineCount() const override;

    // --- chatters --------------------------------------------------------------------------------
    engine::EntryOutcome admit(const std::shared_ptr<engine::PushStream>& stream, const engine::EntryRequest& request,
                               const std::string& roomName, const engine::EntryFacts& facts,
                               const std::string& preamble) override;
    std::optional<std::string> freshStart(const std::string& channelName, const std::string& tag) const override;
    std::optional<engine::Departure> removeChatter(const std::string& channelName, const std::string& tag) override;
    // Published on the room's channel: the members get it from their nodes' feeds, so the
    // outcome lists nothing to flush.
    engine::Delivery deliver(const std::string& channelName, const engine::PushLine& line, bool reportDead = true) override;
    std::optional<engine::DeadChatter> firstDeadChatter() const override;
    bool removeOneEmptyRoom() override;

    // The commands' changes, one script each.
    engine::RenameOutcome rename(const engine::RenameRequest& request) override;
    engine::MoveOutcome move(const std::string& channelName, const std::string& tag, const std::string& targetRoom,
                             const std::string& requestIp) override;
    engine::FilterChange addFilter(const std::string& channelName, const std::string& tag,
                                   const std::string& filteredId) override;
    engine::FilterChange removeFilter(const std::string& channelName, const std::string& tag,
                                      const std::string& filteredId) override;
    engine::OpOutcome op(const std::string& channelName, const std::string& senderTag,
                         const std::string& targetTag) override;
    engine::EjectOutcome eject(const std::string& channelName, const std::string& senderTag,
                               const std::string& targetName, engine::Ejection how) override;
    engine::UnopOutcome unop(const std::string& channelName, const std::string& senderTag,
                             const std::string& targetTag) override;
    engine::RightOutcome changeTopic(const std::string& channelName, const std::string& topic) override;
    engine::LockOutcome lockRoom(const std::string& channelName, bool senderIsOp) override;
    bool unlockRoom(const std::string& channelName) override;
    engine::RightOutcome ban(const std::string& channelName, const std::string& ip) override;
    std::optional<std::string> removeBanContaining(const std::string& channelName, const std::string& text) override;
    bool clearBans(const std::string& channelName) override;

    // --- push streams and usertags -----------------------------------------------------------
    void streamOpened(const std::shared_ptr<engine::PushStream>& stream) override;
    std::optional<std::pair<std::string, std::string>> streamClosed(const engine::PushStream* stream) override;
    std::string issueTag(engine::PendingLogin login = {}, const std::string& address = {}) override;
    std::optional<engine::PendingLogin> takePendingTag(const std::string& tag, const std::string& address = {}) override;
    std::vector<std::string> pendingTags() const override;
    std::size_t pendingTagCount() const override;

    // One message of the feed, on the feed's strand (public for the tests of the framing).
    void onFeedMessage(std::string_view channel, std::string_view payload);

    // The site sees this node die as a kill would leave it: no heartbeat, no link, its
    // chatters left in the table for the reaper. For the tests.
    void dieForTest() { shutDown(); }

private:
    // The reply of a script or a call; throws engine::StoreBusy when there is none.
    Reply runScript(const Script& script, std::vector<std::string> args) const;
    Reply call(std::vector<std::string> argv) const;
    std::shared_ptr<Link> link() const;
    void resync();
    // Every second, a ping through Redis to this node's own feed: the feed's lag.
    void schedulePing();
    // After a lost feed: the replica again, and each chatter here its room afresh.
    void resyncAfterLoss();
    void installSnapshot(const Reply& reply);
    // The feed is back: after a Redis restart with its data, or a lost subscription.
    void reconcile();
    // Presence (node_presence.cpp).
    void registerNode();
    void scheduleHeartbeat();
    void heartbeat();
    void fence(const char* why);
    void rejoin();
    void askSiteRestart();
    void scheduleReaping();
    void reapLapsedNodes();
    void reapNode(const std::string& node, bool own);
    void depart(const std::string& tag);
    engine::UserInfo withStream(engine::UserInfo user) const;
    std::shared_ptr<engine::PushStream> localStream(const std::string& tag) const;
    // The members of the room with a bound stream here, in the room's order.
    std::shared_ptr<const LocalChatters::Streams> localMembersOf(const std::string& room) const;
    void queueOn(const std::vector<std::shared_ptr<engine::PushStream>>& streams, const engine::PushLine& line);
    void applyRoomMessage(const std::vector<std::string_view>& fields);
    void applyNodeMessage(const std::vector<std::string_view>& fields);
    void bind(const std::vector<std::string_view>& fields);
    void moved(const std::vector<std::string_view>& fields);
    // Waits (up to the deadline) until the feed has brought this node what its scripts
    // published so far, so that an answer does not outrun the node's own replica.
    void awaitOwnFeed();
    int openStreamsFrom(const std::string& ip) const;
    int admittedHereFrom(const std::string& ip) const;

    SiteOptions m_options;
    engine::LocalDelivery m_delivery;
    // Let go in shutDown, while the loop they close on still runs; a call after it is busy.
    // The lock guards the two pointers only, never a call.
    mutable std::mutex m_linkMutex;
    std::shared_ptr<Link> m_link;
    std::shared_ptr<Feed> m_feed;
    RoomReplica m_replica;
    asio::thread_pool m_background{1};  // resyncs: they wait on Redis, the feed's strand may not
    asio::strand<asio::io_context::executor_type> m_pingStrand;
    asio::steady_timer m_pingTimer;  // on m_pingStrand
    asio::steady_timer m_heartbeatTimer;  // on m_pingStrand
    asio::steady_timer m_reapTimer;       // on m_pingStrand
    // Cleared at shutDown: a ping's handler that comes later touches nothing of the store.
    std::shared_ptr<std::atomic<bool>> m_pinging = std::make_shared<std::atomic<bool>>(true);
    // The send time of the newest self-ping the feed brought back (steady clock, µs).
    std::atomic<long long> m_newestPing;
    // awaitOwnFeed's marks: the last sent, and the newest the feed brought back.
    std::atomic<std::uint64_t> m_markSent{0};
    std::mutex m_markMutex;
    std::condition_variable m_markCame;
    std::uint64_t m_markSeen = 0;  // m_markMutex
    asio::thread_pool m_reaping{1};  // claims and departures of lapsed nodes: they wait on Redis
    std::atomic<bool> m_reapQueued{false};
    std::atomic<bool> m_rejoinQueued{false};
    std::atomic<bool> m_restartAsked{false};
    bool m_rejoinFailed = false;  // on m_background

    // Taken for the whole of one feed message, and while a snapshot goes in, so that the
    // replica's edits keep the feed's order; never held across a call to Redis.
    std::mutex m_feedMutex;
    mutable std::mutex m_mutex;  // the fields below; never held across a call to Redis
    store::ChatServerCfg m_config;
    std::string m_homePage = "/";
    std::function<void()> m_onSiteRestart;
    DepartureHandler m_onDeparture;
    // This node's place in the site: its incarnation while the site holds it, the boot id
    // of the Redis table it joined, and the last renewal of its heartbeat.
    std::string m_incarnation;
    std::string m_boot;
    bool m_fenced = false;
    std::chrono::steady_clock::time_point m_lastRenewal{};
    std::int32_t m_maxOnlineOverride = 0;
    engine::AddressLimits m_limits;
    bool m_running = false;
    base::DateTime m_startTime = 0;
    LocalChatters m_locals;
    std::vector<std::weak_ptr<engine::PushStream>> m_openStreams;
    // The snapshot's fence (m_feedMutex): the feed's messages before it are in the snapshot.
    std::string m_fence;
    bool m_fenceSeen = true;
    bool m_installed = true;
    std::vector<std::pair<std::string, std::string>> m_held;  // after the fence, before the snapshot is in
};

}  // namespace redis
