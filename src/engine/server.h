// The chat server: owns the state, the two ports, the thread pools and the
// housekeeping timer, and runs start and stop.
#pragma once

#include <asio.hpp>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/engine_view.h"
#include "engine/address_limits.h"
#include "engine/address_rate.h"
#include "engine/in_memory_room_store.h"
#include "engine/membership.h"
#include "engine/password_budget.h"
#include "engine/password_queue.h"
#include "engine/unadmitted_connections.h"
#include "engine/write_turns.h"
#include "store/chat_database.h"
#include "store/settings.h"

namespace engine {

struct ServerOptions {
    int ioThreads = 0;                // 0: one per core, at least 2
    int workerThreads = 0;            // 0: four per core, at least 8 (chat commands)
    int slowThreads = 0;              // 0: one per core, at least 2 (password hashing, database)
    int housekeepingMs = 300000;
    std::string bindAddress = "0.0.0.0";
    std::int32_t maxOnline = 0;       // 0: the fixed limit
    std::size_t streamQueueCap = 1 << 20;
    // Password checks per second of one address (and twice that at once); 0: the default.
    double passwordRate = 0;
    // The caps of one address that no room flag lifts.
    AddressLimits perAddress{};
    // Password checks waiting for a hashing thread; 0: twice the hashing threads, at least 8.
    std::size_t passwordQueue = 0;
};

// An accepted connection of one of the two ports, handed over by the acceptor.
using ConnectionHandler = std::function<void(asio::ip::tcp::socket)>;

class Server {
public:
    Server(ServerOptions options, base::EngineView& view, store::ChatDatabase& database, store::SettingsStore settings);
    ~Server();
    // Stops the server and ends every thread of its pools, so that no task still runs
    // when what the tasks point at is destroyed: the owner of the ports calls it before
    // they go. Once; the destructor calls it too.
    void shutdown();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Who answers the two ports; set before the first start. Without a handler an
    // accepted connection is closed.
    void setListenHandler(ConnectionHandler handler) { m_onListen = std::move(handler); }
    void setSendHandler(ConnectionHandler handler) { m_onSend = std::move(handler); }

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
    unsigned short listenPort() const { return m_listenPort.load(); }
    unsigned short sendPort() const { return m_sendPort.load(); }

    InMemoryRoomStore& state() { return m_state; }
    Membership& membership() { return m_membership; }
    base::EngineView& view() { return m_view; }
    store::ChatDatabase& database() { return m_database; }
    const store::SettingsStore& settings() const { return m_settings; }
    const ServerOptions& options() const { return m_options; }
    asio::io_context& io() { return m_io; }
    // Where push streams start their writes: one turn per I/O thread's share of them.
    WriteTurns& writeTurns() { return m_writeTurns; }
    // The bounded pool for chat commands and file answers.
    asio::thread_pool& workers() { return m_workers; }
    // The bounded pool for password hashing and database work; nothing of a chat line
    // ever queues behind it.
    asio::thread_pool& slowPool() { return m_slow; }
    PasswordBudget& passwordBudget() { return m_passwordBudget; }
    // Where every password check waits for the slow pool; the oldest waiting is dropped.
    PasswordQueue& passwordQueue() { return m_passwordQueue; }
    // /login requests per address.
    AddressRate& loginRate() { return m_loginRate; }
    // Connections of both ports not yet answered or admitted, per address.
    UnadmittedConnections& unadmitted() { return m_unadmitted; }

private:
    void openPorts(std::int32_t listenPort, std::int32_t sendPort);
    void closePorts();
    void accept(std::shared_ptr<asio::ip::tcp::acceptor> acceptor, const ConnectionHandler* handler);
    void scheduleHousekeeping();
    static std::vector<Channel> roomsOf(const std::vector<store::ChannelRow>& rows);

    ServerOptions m_options;
    base::EngineView& m_view;
    store::ChatDatabase& m_database;
    store::SettingsStore m_settings;

    InMemoryRoomStore m_state;
    asio::io_context m_io;
    WriteTurns m_writeTurns;
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> m_ioWork;
    std::vector<std::thread> m_ioThreads;
    // Acceptors are opened, closed and served only on this strand.
    asio::strand<asio::io_context::executor_type> m_portStrand;
    asio::thread_pool m_workers;
    asio::thread_pool m_slow;
    asio::thread_pool m_control{1};
    Membership m_membership;
    PasswordBudget m_passwordBudget;
    PasswordQueue m_passwordQueue;
    AddressRate m_loginRate;
    UnadmittedConnections m_unadmitted;

    ConnectionHandler m_onListen;
    ConnectionHandler m_onSend;
    std::shared_ptr<asio::ip::tcp::acceptor> m_listenAcceptor;
    std::shared_ptr<asio::ip::tcp::acceptor> m_sendAcceptor;
    // Set once a start has got as far as opening the ports; the next StopServer owes the
    // system-run log its one stop line.
    std::atomic<bool> m_stopLineOwed{false};
    std::atomic<unsigned short> m_listenPort{0};
    std::atomic<unsigned short> m_sendPort{0};
    asio::steady_timer m_housekeepingTimer;
    bool m_shutDown = false;
};

}  // namespace engine
