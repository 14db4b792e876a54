// The two kinds of site a socket suite runs against: one node with its table in memory,
// and two nodes on one Redis and one PostgreSQL database, the chatters placed on both in
// turn and each logging in on the node its stream is not on.
#pragma once

#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "redis/redis_room_store.h"
#include "redis/link.h"
#include "support/live_server.h"
#include "support/socket_world.h"

namespace testing_support {

class RedisServer;
class PgTestDatabase;

enum class SiteKind { OneNode, TwoNodes };

inline std::ostream& operator<<(std::ostream& out, SiteKind kind) {
    return out << (kind == SiteKind::OneNode ? "OneNode" : "TwoNodes");
}
inline std::string siteKindName(const ::testing::TestParamInfo<SiteKind>& info) {
    return info.param == SiteKind::OneNode ? "OneNode" : "TwoNodes";
}

// A node of a site on the Redis at endpoint ("HOST:PORT").
using SiteTuning = std::function<void(redis::SiteOptions&)>;
net::RoomStoreFactory redisNode(const std::string& endpoint, const std::string& node, SiteTuning tune = {});

// What a two-node site needs besides the nodes; empty for one node.
class SiteServers {
public:
    // Why this kind cannot run here (no redis-server, no VELORIN_TEST_PG), or nothing.
    static std::optional<std::string> unavailable(SiteKind kind);

    explicit SiteServers(SiteKind kind);
    ~SiteServers();

    // The world of the kind, every node started with these options.
    std::unique_ptr<SocketWorld> world(LiveServerOptions options = {});

    RedisServer& redis() { return *m_redis; }
    // One call to the site's Redis as an outsider (another node, an operator); the reply is
    // not ok when Redis gave none within 2 s.
    redis::CallResult callRedis(std::vector<std::string> argv);
    // The site's database, for a node started as a process of its own.
    std::string databaseUrl() const;
    // Applied to every node's site options by world(): shorter timings for a test.
    SiteTuning tune;

private:
    SiteKind m_kind;
    std::unique_ptr<RedisServer> m_redis;
    std::unique_ptr<PgTestDatabase> m_database;
};

// A suite's fixture, its tests run once on each kind of site (skipped where the kind
// cannot run).
class EitherSite : public ::testing::TestWithParam<SiteKind> {
protected:
    void SetUp() override;
    void TearDown() override { m_world.reset(); }
    SocketWorld& site(LiveServerOptions options = {});
    bool oneNode() const { return GetParam() == SiteKind::OneNode; }

private:
    std::unique_ptr<SiteServers> m_servers;
    std::unique_ptr<SocketWorld> m_world;  // let go before the servers it uses
};

}  // namespace testing_support
