/*
 * Provides the surroundings for suites that run on both kinds of site. SetUp() skips the test or
 * creates the SiteServers, which start Redis and the database for two nodes; site() then has
 * world() build nodes that share both. unavailable() has to be asked before a SiteServers is made,
 * because its constructor takes the PostgreSQL URL as given.
 */
#include "support/site_kinds.h"

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>

#include <thread>

#include "app/shared_site.h"
#include "support/pg_test_database.h"
#include "support/redis_server.h"

namespace testing_support {

// The endpoint must parse, as the result is used unchecked. tune comes last and so may override
// the endpoint and node name, and the factory holds its own copy of the options, independent of
// the arguments.
net::RoomStoreFactory redisNode(const std::string& endpoint, const std::string& node, SiteTuning tune) {
    redis::SiteOptions site;
    site.endpoint = *redis::parseEndpoint(endpoint);
    site.node = node;
    if (tune) tune(site);
    return [site](asio::io_context& io, engine::WriteStarter startWrites) {
        return std::make_unique<redis::RedisRoomStore>(io, site, std::move(startWrites));
    };
}

std::optional<std::string> SiteServers::unavailable(SiteKind kind) {
    if (kind == SiteKind::OneNode) return std::nullopt;
    if (auto why = RedisServer::unavailable()) return why;
    if (!pgServerUrl()) return "VELORIN_TEST_PG is not set";
    return std::nullopt;
}

redis::CallResult SiteServers::callRedis(std::vector<std::string> argv) {
    asio::io_context io;
    // Keeps run() from returning on the loop thread before the link has given it work.
    auto work = asio::make_work_guard(io);
    std::thread loop([&io] { io.run(); });
    redis::LinkOptions options;
    options.endpoint = *redis::parseEndpoint(m_redis->endpoint());
    const auto link = redis::Link::open(io, options);
    redis::CallResult result{redis::CallFailure::Unreachable, {}};
    if (link->waitConnected(std::chrono::seconds(2))) result = link->call(std::move(argv));
    link->close();
    // Without the guard, run() returns once the closed link has no work left; joining before this
    // would wait forever.
    work.reset();
    loop.join();
    return result;
}

SiteServers::SiteServers(SiteKind kind) : m_kind(kind) {
    if (kind == SiteKind::OneNode) return;
    m_redis = std::make_unique<RedisServer>();
    m_database = std::make_unique<PgTestDatabase>(*pgServerUrl());
}

// Defined here because the header only declares RedisServer and PgTestDatabase, and unique_ptr
// needs the full types to delete them.
SiteServers::~SiteServers() = default;

std::string SiteServers::databaseUrl() const { return m_database ? m_database->url() : std::string(); }

std::unique_ptr<SocketWorld> SiteServers::world(LiveServerOptions options) {
    if (m_kind == SiteKind::OneNode) return std::make_unique<SocketWorld>(std::move(options));
    SocketWorld::Nodes nodes;
    for (int i = 0; i < 2; ++i) {
        LiveServerOptions node = options;
        node.postgresUrl = m_database->url();
        // False for the first node, true for the second: nodes start in order, so the first is
        // already up on this database.
        node.databaseReady = i > 0;
        // The rooms are the site's: the first node seeds them for both.
        if (i > 0) node.storedRooms = {};
        node.roomStore = redisNode(m_redis->endpoint(), "n" + std::to_string(i + 1), tune);
        // Every chatter of a test comes from loopback: no cap of one address holds here.
        node.perAddress.loginsPerSecond = 0;
        node.perAddress.streams = 0;
        node.perAddress.pendingTags = 0;
        nodes.each.push_back(std::move(node));
    }
    auto world = std::make_unique<SocketWorld>(std::move(nodes));
    world->spreadChatters();
    return world;
}

void EitherSite::SetUp() {
    // The skip returns from SetUp(), so m_servers stays null in a skipped test.
    if (const auto why = SiteServers::unavailable(GetParam())) GTEST_SKIP() << *why;
    m_servers = std::make_unique<SiteServers>(GetParam());
}

// A second call builds its world before the old one is destroyed; references from the first call
// are then no longer valid.
SocketWorld& EitherSite::site(LiveServerOptions options) {
    m_world = m_servers->world(std::move(options));
    return *m_world;
}

}  // namespace testing_support
