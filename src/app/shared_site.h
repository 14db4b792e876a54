// A node of a site whose rooms live in Redis (--redis HOST:PORT --node NAME): the room
// store the server is given, and the start-up refusals of a node that cannot share.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>

#include "base/gbk.h"
#include "net/server.h"
#include "redis/redis_room_store.h"
#include "store/link_string.h"
#include "store/settings.h"

namespace app {

struct SharedSite {
    std::string endpoint;  // HOST:PORT as given
    std::string node;
};

// The embedded database is a file of this machine: the nodes of a site cannot share it.
inline bool usesEmbeddedDatabase(const store::SettingsStore& settings) {
    if (store::ReadConfig(settings).UseAccess) return true;
    const auto target =
        store::parseLinkString(base::gbkToUtf8(store::ReadRegString(settings, "linkString")), store::odbcDriverName());
    return target && target->backend == store::DbBackend::Sqlite;
}

// Gives the options the shared room store; throws std::runtime_error with the one line
// to print when the node cannot join the site.
inline void joinSharedSite(net::ServerOptions& options, const SharedSite& site, const store::SettingsStore& settings) {
    const auto endpoint = redis::parseEndpoint(site.endpoint);
    if (!endpoint) throw std::runtime_error("--redis wants HOST:PORT, such as 127.0.0.1:6379");
    if (site.node.empty()) throw std::runtime_error("--redis needs --node NAME, a name of its own for each node");
    if (usesEmbeddedDatabase(settings))
        throw std::runtime_error(
            "--redis needs a database that every node shares (PostgreSQL or ODBC), not the embedded SQLite file");
    redis::SiteOptions siteOptions;
    siteOptions.endpoint = *endpoint;
    siteOptions.node = site.node;
    options.roomStore = [siteOptions](asio::io_context& io, engine::WriteStarter startWrites) {
        return std::make_unique<redis::RedisRoomStore>(io, siteOptions, std::move(startWrites));
    };
}

}  // namespace app
