/*
 * Starts a whole chat service on loopback from temporary folders and takes it down again. The
 * constructor prepares the folders and the database, writes the settings, builds the service from
 * them, stores extra rooms if asked and only then starts it, throwing if a step fails. Tests then
 * act on the running server, either through its ports or by changing its room table directly.
 * Program and log directories are set outside the object, so two of these must not be alive in one
 * process at once.
 */
#include "support/live_server.h"

#include <algorithm>

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "base/gbk.h"
#include "base/paths.h"
#include "cli/initdb_command.h"
#include "store/admin_ops.h"
#include "store/log.h"

namespace testing_support {

std::string gbk(const char* utf8) { return base::utf8ToGbk(utf8); }

// Adds the room through AdminOps, then switches off the named permissions one column at a time. It
// writes to the database only, so call it before the server starts, as from the storedRooms
// option.
void storeSystemRoom(store::TDataMdl& database, const std::string& name, const std::vector<std::string>& permissionsOff) {
    store::AdminOps rooms(database);
    if (rooms.addRoom(name, "topic of " + name, "", engine::kMaxRoomUsers) != store::AdminResult::Done)
        throw std::runtime_error("room not stored: " + name);
    // A column name cannot be a bound parameter, so it is joined into the statement and must be a
    // real column of channeldata; the value and the room name are bound.
    for (const std::string& column : permissionsOff)
        if (!database.ExecSql("UPDATE channeldata SET " + column + " = :off WHERE channelname = :name", {false, name}))
            throw std::runtime_error("permission not stored: " + column);
}

LiveServer::LiveServer(LiveServerOptions options) {
    base::setProgramDir(m_home.path());
    store::setLogDirectory(m_home.path());
    // The server gets its own copy of the pages, so a test can alter them without touching the
    // source tree.
    std::filesystem::copy(std::filesystem::path(VELORIN_SOURCE_DIR) / "html", m_home.path() / "html",
                          std::filesystem::copy_options::recursive);
    std::ostringstream out;
    std::ostringstream err;
    if (store::runInitDb({}, out, err) != 0) throw std::runtime_error("initdb failed: " + err.str());
    // databaseReady skips this step for a PostgreSQL database that is already set up. The plain
    // initdb above runs in either case.
    if (!options.postgresUrl.empty() && !options.databaseReady && store::runInitDb({"--link-string", options.postgresUrl}, out, err) != 0)
        throw std::runtime_error("initdb on PostgreSQL failed: " + err.str());

    store::SettingsStore settings(m_config.path() / "velorin");
    store::ChatServerCfg cfg = store::ReadConfig(settings, engine::noticesOn(m_view));
    if (!options.postgresUrl.empty()) {
        cfg.UseAccess = false;
        store::WriteRegString(settings, "linkString", options.postgresUrl);
    }
    // Runs before the ports are set, so a test's configure function can change any setting except
    // those two.
    if (options.configure) options.configure(cfg);
    // Port 0 makes the system choose a free port when binding, so servers running side by side
    // don't collide.
    cfg.LsnPort = 0;
    cfg.SndPort = 0;
    // The service below is built on the same settings store, so the configuration has to be
    // written first.
    store::WriteConfig(settings, cfg);

    engine::ServerOptions serverOptions;
    serverOptions.bindAddress = "127.0.0.1";
    serverOptions.ioThreads = 2;
    serverOptions.workerThreads = options.workerThreads;
    serverOptions.maxOnline = options.maxOnline;
    serverOptions.streamQueueCap = options.streamQueueCap;
    serverOptions.passwordRate = options.passwordRate;
    serverOptions.perAddress = options.perAddress;
    serverOptions.slowThreads = options.slowThreads;
    serverOptions.passwordQueue = options.passwordQueue;
    serverOptions.resumeGraceSeconds = options.resumeGraceSeconds;
    // An empty list is left out altogether; one that add() refuses stops the test here instead of
    // starting a server with other proxies than it asked for.
    if (!options.trustedProxies.empty() && !serverOptions.trustedProxies.add(options.trustedProxies))
        throw std::invalid_argument("no networks: " + options.trustedProxies);
    serverOptions.proxyProtocol = options.proxyProtocol;
    serverOptions.tls = options.tls;
    serverOptions.tlsHandshakeDeadline = options.tlsHandshakeDeadline;
    serverOptions.roomStore = options.roomStore;
    m_service = std::make_unique<app::ChatService>(serverOptions, m_view, settings);
    // The rooms go in after the service exists, whose database is used here, and before
    // startButton().
    if (options.storedRooms) {
        if (!database().ConnectDb()) throw std::runtime_error("no database for the stored rooms");
        options.storedRooms(database());
    }
    server().startButton();
    // Whether the start worked is read only after the control work has finished; startButton()
    // itself returns no result that is checked.
    server().waitControlIdle();
    if (!server().rooms().isRunning()) throw std::runtime_error("the server did not start");
}

LiveServer::~LiveServer() {
    // The service goes first, while its folders are still in place, and only then are the
    // directories switched back.
    m_service.reset();
    base::setProgramDir({});
    store::setLogDirectory(".");
}

std::string LiveServer::issueTag() {
    return server().rooms().issueTag();
}

// Edits a copy of the table and loads it back, so a change made to the rooms between snapshot()
// and loadRooms() would be lost. An unknown name throws before anything is replaced.
void LiveServer::changeRoom(const std::string& name, const std::function<void(engine::Channel&)>& fn) {
    // Tests change a room before anyone enters it: the table is put back whole.
    std::vector<engine::Channel> rooms = state().snapshot();
    const auto room = std::find_if(rooms.begin(), rooms.end(), [&](const auto& r) { return r.ChannelName == name; });
    if (room == rooms.end()) throw std::runtime_error("no room " + name);
    fn(*room);
    state().loadRooms(std::move(rooms));
}

// Adds the room to the running state only. Unlike storeSystemRoom, it writes no database row.
void LiveServer::addSystemRoom(const std::string& name) {
    engine::Channel room;
    room.ChannelName = name;
    room.Topic = "topic of " + name;
    room.Flags = base::RoomFlags::allOn();
    room.IsSystem = true;
    room.MaxUserCount = engine::kMaxRoomUsers;
    state().addRoom(room);
}

// Reads from the home folder, which the constructor made the log directory. A file that was never
// written gives an empty string.
std::string LiveServer::readLog(const char* file) const {
    std::ifstream in(m_home.path() / file, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace testing_support
