/*
 * Loads the room table from the database, opens the listen and send ports, hands accepted sockets
 * to the two handlers, and undoes this on a stop. Button presses queue on the control pool,
 * acceptors are touched on one strand, and a timer sweeps empty rooms from the I/O threads. Rooms
 * and the running flag change under ChannelLock. Opening and closing ports block the caller until
 * the strand has done the work, so the I/O threads must be running and the caller must not be on
 * that strand.
 */
#include "engine/server.h"

#include <algorithm>
#include <cmath>
#include <future>

#include "base/paths.h"
#include "commands/push_texts.h"
#include "engine/engine_texts.h"
#include "engine/push_line.h"
#include "store/log.h"
#include "store/oplist.h"

namespace engine {
namespace {

// hardware_concurrency may return 0 when the count is unknown, and the floor of 2 covers that too;
// 8 cores give 8 threads.
int defaultIoThreads(int asked) {
    if (asked > 0) return asked;
    return std::max(2, static_cast<int>(std::thread::hardware_concurrency()));
}

int defaultWorkerThreads(int asked) {
    if (asked > 0) return asked;
    return std::max(8, 4 * static_cast<int>(std::thread::hardware_concurrency()));
}

// Swallows a failing log write: StopServer calls this and the destructor calls StopServer, where
// an escaping exception would end the process.
void logQuietly(std::string_view text, std::string_view kind) noexcept {
    try {
        store::WriteLog(text, kind);
    } catch (...) {
    }
}

std::vector<OpStruct> standingOps(std::string_view oplist) {
    std::vector<OpStruct> ops;
    for (std::string& name : store::oplistNames(oplist)) ops.push_back({std::move(name), true});
    return ops;
}

}  // namespace

Server::Server(ServerOptions options, EngineView& view, store::ChatDatabase& database, store::SettingsStore settings)
    : m_options(std::move(options)),
      m_view(view),
      m_database(database),
      m_settings(std::move(settings)),
      m_portStrand(asio::make_strand(m_io)),
      m_workers(static_cast<std::size_t>(defaultWorkerThreads(m_options.workerThreads))),
      m_membership(m_state, m_view, m_database,
                   [this](std::function<void()> work) { asio::post(m_workers, std::move(work)); },
                   [this](std::function<void()> work) { asio::post(m_io, std::move(work)); },
                   defaultIoThreads(m_options.ioThreads)),
      m_housekeepingTimer(m_io) {
    m_state.maxOnlineOverride = m_options.maxOnline;
    // Without this guard run() would return whenever nothing is pending, and the I/O threads would
    // end while the server still needs them.
    m_ioWork.emplace(m_io.get_executor());
    const int threads = defaultIoThreads(m_options.ioThreads);
    for (int i = 0; i < threads; ++i) m_ioThreads.emplace_back([this] { m_io.run(); });
    // The timer runs from program start, whether the server runs or not.
    scheduleHousekeeping();
}

Server::~Server() {
    // The order matters. Queued button tasks finish first, so no start can follow the final
    // StopServer. That call still needs live I/O threads, because closePorts waits for a task on
    // the port strand; with m_io stopped earlier it would wait forever.
    m_control.join();
    {
        std::promise<void> done;
        asio::post(m_io, [&] {
            m_housekeepingTimer.cancel();
            done.set_value();
        });
        done.get_future().wait();
    }
    StopServer();
    m_workers.join();
    m_ioWork.reset();
    m_io.stop();
    for (auto& t : m_ioThreads) t.join();
}

void Server::postControl(std::function<void()> fn) { asio::post(m_control, std::move(fn)); }

// The control pool has one thread, so this marker task runs after those posted before it. Called
// from the control thread itself, it would wait forever.
void Server::waitControlIdle() {
    std::promise<void> done;
    asio::post(m_control, [&] { done.set_value(); });
    done.get_future().wait();
}

void Server::startButton() {
    postControl([this] {
        StopServer();
        STARTCHATSERVER();
    });
}

void Server::stopButton() {
    postControl([this] { halt(); });
}

// Expects a stopped server, which is why startButton runs StopServer first. A failure before the
// ports are opened just returns false; a port failure also empties the loaded rooms again through
// StopServer.
bool Server::STARTCHATSERVER() {
    try {
        store::ChatServerCfg cfg = store::ReadConfig(m_settings, m_view);
        cfg.MaxChannels = kMaxChannels;
        cfg.MaxOnline = kMaxOnline;
        cfg.MaxRoomUsers = kMaxRoomUsers;
        {
            std::scoped_lock lock(m_state.ChannelLock);
            m_state.ServerCfg = cfg;
        }
        m_state.setHomePage(store::ReadRegString(m_settings, "HomePage"));

        if (!m_database.ConnectDb()) {
            m_view.messageBox(MessageKind::Error, texts::kDbInitFailed);
            return false;
        }
        const auto rows = m_database.OpenChannels();
        if (!rows) return false;

        const std::string htmlPath = base::cutShort((base::programDir() / "html").string());
        const std::size_t count = std::min<std::size_t>(rows->size(), static_cast<std::size_t>(kMaxChannels));
        {
            std::scoped_lock lock(m_state.ChannelLock);
            m_state.ServerCfg.HtmlPath = htmlPath;
            if (count == 0) {
                m_view.messageBox(MessageKind::Information, texts::kNoSystemRooms);
                return false;
            }
            loadChannels(*rows);
        }

        try {
            openPorts();
        } catch (const std::exception&) {
            m_view.messageBox(MessageKind::Error, texts::kPortTaken);
            StopServer();
            return false;
        }

        std::size_t rooms = 0;
        {
            std::scoped_lock lock(m_state.ChannelLock);
            // The flag goes up after both ports are bound, so a start that fails on a port never
            // shows as running.
            m_state.ServerRunning = true;
            m_state.StartTime = base::now();
            rooms = m_state.Channels.size();
        }
        m_view.setRunning(true);
        m_view.setLabel(StatusLabel::StartTime, base::formatDateTime(m_state.StartTime));
        m_view.setLabel(StatusLabel::Online, std::to_string(m_state.OnlineCount()));
        m_view.setLabel(StatusLabel::Rooms, std::to_string(rooms) + texts::kRoomsUnit);
        m_view.setLabel(StatusLabel::RunTime, "0" + texts::kHours);

        // A new expiry cancels the wait already pending, so the sweep interval begins afresh here
        // instead of a second timer chain running beside the first.
        asio::post(m_io, [this] { scheduleHousekeeping(); });
        m_view.clearInfo();
        if (m_state.ServerCfg.LogSysRun) store::WriteLog(texts::kServerStarted, "sysRun");
        return true;
    } catch (const std::exception& e) {
        logQuietly(texts::kStartFailed + e.what(), "error");
        return false;
    }
}

// The caller must hold ChannelLock, since the table is cleared and refilled without locking here.
// Rows past the first kMaxChannels are ignored.
void Server::loadChannels(const std::vector<store::ChannelRow>& rows) {
    const std::size_t count = std::min<std::size_t>(rows.size(), static_cast<std::size_t>(kMaxChannels));
    m_state.Channels.clear();
    m_state.Channels.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        const store::ChannelRow& row = rows[i];
        Channel room;
        room.ChannelName = base::cutShort(row.channelName);
        room.Topic = base::cutShort(row.topic);
        room.Owner = base::cutShort(row.owner);
        room.Ops = standingOps(row.oplist);
        room.PmtChgTopic = row.pmtchgtopic;
        room.PmtLock = row.PmtLock;
        room.PmtKick = row.PmtKick;
        room.PmtBan = row.PmtBan;
        room.PmtOpOther = row.PmtOpOther;
        room.PmtGuestSay = row.PmtGuestSay;
        room.PmtPubSay = row.PmtPubSay;
        room.PmtMoreIpInto = row.PmtMoreIpInto;
        room.PmtChgName = row.PmtChgName;
        // The housekeeping removes empty rooms without this flag, so rooms from the database stay
        // when nobody is in them.
        room.IsSystem = true;
        room.Locked = false;
        // Clamped before narrowing: 5000000000 would wrap to 705032704 in a bare cast, but ends at
        // kMaxRoomUsers here. Negative values down to INT32_MIN pass unchanged.
        room.MaxUserCount = static_cast<std::int32_t>(std::clamp<long long>(row.MaxUserCount, INT32_MIN, kMaxRoomUsers));
        room.CreateTime = row.CreateTime;
        m_state.Channels.push_back(std::move(room));
    }
}

// May run on a server that is already stopped. The streams are copied under the lock and closed
// after its release, as are the ports: a connection handler on the port strand may want
// ChannelLock, and closePorts would then wait for it forever.
void Server::StopServer() {
    std::vector<std::shared_ptr<PushStream>> streams;
    bool logStop = false;
    {
        std::scoped_lock lock(m_state.ChannelLock);
        streams = m_state.openStreams();
        m_state.Channels.clear();
        m_state.ServerRunning = false;
        logStop = m_state.ServerCfg.LogSysRun;
    }
    closePorts();
    // Every connection of the send port closes with its port.
    for (auto& stream : streams) stream->close();
    m_view.setRunning(false);
    m_view.setLabel(StatusLabel::StartTime, "");
    m_view.setLabel(StatusLabel::Online, "0" + texts::kPeopleUnit);
    if (logStop) logQuietly(texts::kServerStopped, "sysRun");
}

// Leaves the rooms and open streams alone, unlike StopServer. Testing and clearing the flag in one
// hold of the lock lets just one of two concurrent calls go on.
void Server::halt() {
    {
        std::scoped_lock lock(m_state.ChannelLock);
        if (!m_state.ServerRunning) return;
        m_state.ServerRunning = false;
    }
    closePorts();
    m_view.setRunning(false);
}

void Server::openPorts() {
    closePorts();
    std::promise<void> done;
    // Locals can be captured by reference because the caller waits below. A failure travels
    // through the promise, and get() throws it again on the calling thread.
    asio::post(m_portStrand, [&] {
        try {
            const auto address = asio::ip::make_address(m_options.bindAddress);
            auto open = [&](std::int32_t port) {
                // Checked before the narrowing cast, where 65536 would become 0 and ask the system
                // for any free port.
                if (port < 0 || port > 65535) throw std::runtime_error("port out of range");
                auto acceptor = std::make_shared<asio::ip::tcp::acceptor>(m_portStrand);
                const asio::ip::tcp::endpoint endpoint(address, static_cast<unsigned short>(port));
                acceptor->open(endpoint.protocol());
                acceptor->set_option(asio::socket_base::reuse_address(true));
                acceptor->bind(endpoint);
                acceptor->listen(asio::socket_base::max_listen_connections);
                // So that a completion can take every waiting connection without blocking.
                acceptor->non_blocking(true);
                return acceptor;
            };
            // Both ports are opened before either accepts, so a taken send port does not leave the
            // listen port serving alone.
            m_listenAcceptor = open(m_state.ServerCfg.LsnPort);
            m_sendAcceptor = open(m_state.ServerCfg.SndPort);
            m_listenPort = m_listenAcceptor->local_endpoint().port();
            m_sendPort = m_sendAcceptor->local_endpoint().port();
            accept(m_listenAcceptor, &m_onListen);
            accept(m_sendAcceptor, &m_onSend);
            done.set_value();
        } catch (...) {
            m_listenAcceptor.reset();
            m_sendAcceptor.reset();
            done.set_exception(std::current_exception());
        }
    });
    done.get_future().get();
}

void Server::closePorts() {
    std::promise<void> done;
    asio::post(m_portStrand, [&] {
        asio::error_code ignored;
        // The pending accept handler holds its own reference, so a reset alone would leave the
        // port open. Closing completes that accept with an error, and its handler then sees the
        // closed acceptor and ends the loop.
        if (m_listenAcceptor) m_listenAcceptor->close(ignored);
        if (m_sendAcceptor) m_sendAcceptor->close(ignored);
        m_listenAcceptor.reset();
        m_sendAcceptor.reset();
        m_listenPort = 0;
        m_sendPort = 0;
        done.set_value();
    });
    done.get_future().wait();
}

// Runs on the port strand, like every completion of the loop. A connection accepted
// just before its port closed is closed too: the port is gone.
void Server::accept(std::shared_ptr<asio::ip::tcp::acceptor> acceptor, const ConnectionHandler* handler) {
    // Accepted sockets belong to the whole pool, not to the strand.
    acceptor->async_accept(m_io, [this, acceptor, handler](const asio::error_code& ec, asio::ip::tcp::socket socket) {
        if (!acceptor->is_open()) return;
        if (ec) {
            // Out of descriptors, say: try again shortly instead of spinning.
            auto retry = std::make_shared<asio::steady_timer>(m_portStrand, std::chrono::milliseconds(100));
            // Capturing retry keeps the timer alive until it fires. The port may close during
            // those 100 ms, so it is checked again.
            retry->async_wait([this, acceptor, handler, retry](const asio::error_code&) {
                if (acceptor->is_open()) accept(acceptor, handler);
            });
            return;
        }
        auto handOver = [handler](asio::ip::tcp::socket accepted) {
            if (*handler) {
                (*handler)(std::move(accepted));
            } else {
                asio::error_code ignored;
                accepted.close(ignored);
            }
        };
        handOver(std::move(socket));
        // One trip through the loop per connection caps the rate; take all that wait.
        for (;;) {
            asio::ip::tcp::socket next(m_io);
            asio::error_code again;
            // The acceptor is non-blocking, so this reports an error once nobody is waiting, which
            // ends the loop. Other errors end it too and are left to the next async_accept.
            acceptor->accept(next, again);
            if (again) break;
            handOver(std::move(next));
        }
        accept(acceptor, handler);
    });
}

void Server::scheduleHousekeeping() {
    m_housekeepingTimer.expires_after(std::chrono::milliseconds(m_options.housekeepingMs));
    m_housekeepingTimer.async_wait([this](const asio::error_code& ec) {
        // Set when the wait was cancelled, by the destructor or by a new expiry; returning ends
        // this chain.
        if (ec) return;
        // Commands may wait on the database; the sweep and keep-alive never do.
        housekeeping();
        scheduleHousekeeping();
    });
}

void Server::housekeeping() {
    // An exception leaving here would skip the re-arming of the timer and escape from run() on an
    // I/O thread, ending the process.
    try {
        bool removed = false;
        {
            std::scoped_lock lock(m_state.ChannelLock);
            if (m_state.ServerRunning) {
                auto& rooms = m_state.Channels;
                for (std::size_t i = 0; i < rooms.size(); ++i) {
                    if (rooms[i].Users.empty() && !rooms[i].IsSystem) {
                        // The scan stops after one removal, because the positions have changed,
                        // and the recursive call below looks for the next once the lock is
                        // released. Three empty rooms take four passes, the last finding none.
                        removeAt(rooms, i);
                        removed = true;
                        break;
                    }
                }
            }
        }
        // Each removed room costs one more pass of the figures and the keep-alive.
        if (removed) housekeeping();

        refreshStatus();
        const PushLine keepAlive = std::make_shared<const std::string>(MakePushLine(commands::kNop));
        // The lock is held just long enough to copy one name, not during the broadcast. The index
        // is compared with the current size each round, since the table may shrink or be emptied
        // meanwhile.
        for (std::size_t i = 0;; ++i) {
            std::string name;
            {
                std::scoped_lock lock(m_state.ChannelLock);
                if (i >= m_state.Channels.size()) break;
                name = m_state.Channels[i].ChannelName;
            }
            m_membership.BroadCasetMsg(name, keepAlive);
        }
    } catch (...) {
    }
}

void Server::refreshStatus() {
    std::size_t rooms = 0;
    base::DateTime started = 0;
    {
        std::scoped_lock lock(m_state.ChannelLock);
        rooms = m_state.Channels.size();
        started = m_state.StartTime;
    }
    m_view.setLabel(StatusLabel::Online, std::to_string(m_state.OnlineCount()) + texts::kPeopleUnit);
    m_view.setLabel(StatusLabel::Rooms, std::to_string(rooms) + texts::kRoomsUnit);
    // The difference is in days, so 0.5 gives 12 hours. Six characters are kept: 12.345678 becomes
    // 12.345, and shorter text stays whole.
    const std::string hours = base::formatGeneral((base::now() - started) * 24);
    m_view.setLabel(StatusLabel::RunTime, hours.substr(0, 6) + texts::kHours);
}

}  // namespace engine
