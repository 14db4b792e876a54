// A whole server in the test's process: real ports on loopback, a real SQLite database
// made by initdb, the shipped pages, settings and logs in temporary folders.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <memory>
#include <string>
#include <vector>

#include "app/chat_service.h"
#include "support/fakes.h"
#include "support/temp_dir.h"

namespace testing_support {

struct LiveServerOptions {
    std::int32_t maxOnline = 0;
    std::size_t streamQueueCap = 1 << 20;
    int workerThreads = 4;
    // A PostgreSQL database (a libpq URI) to use instead of the SQLite file; initdb
    // makes its tables first.
    std::string postgresUrl{};
    // Password checks a second per address; 0 keeps the server's own budget.
    double passwordRate = 0;
    // The caps of one address; every test client is on loopback, most from 127.0.0.1.
    engine::AddressLimits perAddress{};
    int slowThreads = 0;         // 0: the server's own
    std::size_t passwordQueue = 0;  // 0: the server's own
    int resumeGraceSeconds = 30;
    // The proxies (CIDR[,CIDR...]) whose X-Forwarded-For names the chatter; "": none.
    std::string trustedProxies{};
    bool proxyProtocol = false;  // the trusted proxies send a PROXY header first
    std::optional<net::TlsFiles> tls{};  // both ports HTTPS only
    std::chrono::milliseconds tlsHandshakeDeadline{6000};
    // Changes to the stored settings record before the start (ports are set to 0 afterwards).
    std::function<void(store::ChatServerCfg&)> configure{};
    // The room store the server is given; none: the table in its memory.
    net::RoomStoreFactory roomStore{};
    // The PostgreSQL database has its tables already (another node of the site made them).
    bool databaseReady = false;
    // Rows written to the database before the start, where the rooms are read from: a
    // room set up so holds on every node of a site.
    std::function<void(store::TDataMdl&)> storedRooms{};
};

class LiveServer {
public:
    explicit LiveServer(LiveServerOptions options = {});
    ~LiveServer();

    engine::Server& server() { return m_service->server(); }
    app::ChatService& service() { return *m_service; }
    engine::ChatState& state() { return server().state(); }
    store::TDataMdl& database() { return m_service->database(); }
    RecordingView& view() { return m_view; }
    const std::filesystem::path& home() const { return m_home.path(); }
    unsigned short listenPort() { return server().listenPort(); }
    unsigned short sendPort() { return server().sendPort(); }

    // A tag as /login issues it.
    std::string issueTag();
    // Changes the room of that name (limits and flags of a test) while nobody is in it.
    void changeRoom(const std::string& name, const std::function<void(engine::Channel&)>& fn);
    // A further system room with every permission on.
    void addSystemRoom(const std::string& name);
    std::string readLog(const char* file) const;

private:
    TempDir m_home;
    TempDir m_config;
    RecordingView m_view;
    std::unique_ptr<app::ChatService> m_service;
};

// A system room stored in the database (every permission on, then the columns named
// off), for LiveServerOptions::storedRooms.
void storeSystemRoom(store::TDataMdl& database, const std::string& name,
                     const std::vector<std::string>& permissionsOff = {});

// The GBK bytes of a UTF-8 text.
std::string gbk(const char* utf8);

}  // namespace testing_support
