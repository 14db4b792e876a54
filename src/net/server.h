// The chat server as the programs start and stop it: owns the room table and its rules,
// the pools, the two ports and the housekeeping timer, and runs start and stop.
#pragma once

#include <asio.hpp>

#include <atomic>
#include <chrono>
#include <optional>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/engine_view.h"
#include "engine/address_limits.h"
#include "engine/address_rate.h"
#include "engine/in_memory_room_store.h"
#include "engine/local_delivery.h"
#include "engine/server_room_store.h"
#include "engine/membership.h"
#include "engine/password_budget.h"
#include "engine/password_queue.h"
#include "engine/unadmitted_connections.h"
#include "net/heap_trim.h"
#include "net/pools.h"
#include "net/ports.h"
#include "net/tls_front.h"
#include "net/trusted_proxies.h"
#include "store/chat_database.h"
#include "store/settings.h"

namespace net {

// Makes the room store a server owns, on the loop and with the write starter it will run
// with; none: the table in this process's memory.
using RoomStoreFactory =
    std::function<std::unique_ptr<engine::ServerRoomStore>(asio::io_context& io, engine::WriteStarter startWrites)>;

struct ServerOptions {
    int ioThreads = 0;                // 0: one per core, at least 2
    int workerThreads = 0;            // 0: four per core, at least 8 (chat commands)
    int slowThreads = 0;              // 0: one per core, at least 2 (password hashing, database)
    int housekeepingMs = 300000;
    // How long the streams must stay as they are before freed memory goes back.
    std::chrono::milliseconds heapTrimMs{200};
    std::string bindAddress = "0.0.0.0";
    std::int32_t maxOnline = 0;       // 0: the fixed limit
    std::size_t streamQueueCap = 1 << 20;
    // Password checks per second of one address (and twice that at once); 0: the default.
    double passwordRate = 0;
    // The caps of one address that no room flag lifts.
    engine::AddressLimits perAddress{};
    // Password checks waiting for a hashing thread; 0: twice the hashing threads, at least 8.
    std::size_t passwordQueue = 0;
    // The proxies whose X-Forwarded-For names the chatter; none: nobody's is believed.
    TrustedProxies trustedProxies{};
    // Connections from the trusted proxies start with a PROXY header (version 1 or 2),
    // which names the client; one without it is refused.
    bool proxyProtocol = false;
    // Both ports speak HTTPS only, with these files; none: plain HTTP.
    std::optional<TlsFiles> tls{};
    // A connection whose TLS handshake has not finished by then is closed.
    std::chrono::milliseconds tlsHandshakeDeadline{6000};
    // How long an event stream's stay outlives a dropped connection; 0 leaves at once.
    int resumeGraceSeconds = 30;
    RoomStoreFactory roomStore{};
};

class Server {
public:
    Server(ServerOptions options, engine::EngineView& view, store::ChatDatabase& database, store::SettingsStore settings);
    ~Server();
    // Stops the server and ends every thread of its pools, so that no task still runs
    // when what the tasks point at is destroyed: the owner of the ports calls it before
    // they go. Once; the destructor calls it too.
    void shutdown();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Who answers the two ports; set before the first start. Without a handler an
    // accepted connection is closed.
    void setListenHandler(ConnectionHandler handler) { m_ports.setListenHandler(std::move(handler)); }
    void setSendHandler(ConnectionHandler handler) { m_ports.setSendHandler(std::move(handler)); }

    // The buttons. Both run on the control thread and return at once.
    void startButton();  // StopServer, then STARTCHATSERVER
    void stopButton();   // halt: close both ports, keep the room table
    // Runs fn on the control thread (restart, tools); never on a thread that stop waits for.
    void postControl(std::function<void()> fn);
    // The one way a command restarts the server: StopServer, then STARTCHATSERVER, on
    // the control thread, after the request that asked has been answered.
    void requestRestart();
    // Waits until everything posted to the control thread so far has run.
    void waitControlIdle();

    // The lifecycle steps, run on the calling thread (the control thread, or tests).
    bool STARTCHATSERVER();
    void StopServer();
    void halt();
    void housekeeping();
    // The three status figures as the housekeeping sets them (the window's status refresh).
    void refreshStatus();

    // Actual ports after a start (useful when the settings ask for port 0 in tests).
    unsigned short listenPort() const { return m_ports.listenPort(); }
    unsigned short sendPort() const { return m_ports.sendPort(); }

    // The room table, whichever store holds it.
    engine::ServerRoomStore& rooms() { return *m_store; }
    // The table in this process's memory, for the tools and tests that reach into it;
    // throws std::logic_error when the server was given another store.
    engine::InMemoryRoomStore& state();
    engine::Membership& membership() { return m_membership; }
    engine::EngineView& view() { return m_view; }
    store::ChatDatabase& database() { return m_database; }
    const store::SettingsStore& settings() const { return m_settings; }
    const ServerOptions& options() const { return m_options; }
    // The threads everything runs on, for the ports above this layer.
    Pools& pools() { return m_pools; }
    engine::PasswordBudget& passwordBudget() { return m_passwordBudget; }
    // Where every password check waits for the slow pool; the oldest waiting is dropped.
    engine::PasswordQueue& passwordQueue() { return m_passwordQueue; }
    // /login requests per address.
    engine::AddressRate& loginRate() { return m_loginRate; }
    // Connections of both ports not yet answered or admitted, per address.
    engine::UnadmittedConnections& unadmitted() { return m_unadmitted; }

private:
    void scheduleHousekeeping();
    static std::vector<engine::Channel> roomsOf(const std::vector<store::ChannelRow>& rows);

    ServerOptions m_options;
    engine::EngineView& m_view;
    store::ChatDatabase& m_database;
    store::SettingsStore m_settings;

    Pools m_pools;
    std::unique_ptr<engine::ServerRoomStore> m_store;
    engine::InMemoryRoomStore* m_memoryStore = nullptr;  // m_store, when it is this kind
    engine::Membership m_membership;
    engine::PasswordBudget m_passwordBudget;
    engine::PasswordQueue m_passwordQueue;
    engine::AddressRate m_loginRate;
    engine::UnadmittedConnections m_unadmitted;
    // After the pools: the acceptors go before the loop they run on.
    Ports m_ports;
    // Set once a start has got as far as opening the ports; the next StopServer owes the
    // system-run log its one stop line.
    std::atomic<bool> m_stopLineOwed{false};
    // The timer's waits, its cancel and each start's first wait come from different threads.
    asio::strand<asio::io_context::executor_type> m_housekeepingStrand;
    asio::steady_timer m_housekeepingTimer;
    HeapTrim m_heapTrim;
    bool m_shutDown = false;
};

}  // namespace net

// The names the server went by while it lived in the engine.
namespace engine {
using Server = net::Server;
using ServerOptions = net::ServerOptions;
}  // namespace engine
