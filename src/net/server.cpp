/*
 * Ties the room store, the ports, the thread pools and the operator's view into one server that
 * can be started, stopped and restarted. Buttons and restart requests are posted to the control
 * thread, where StopServer and STARTCHATSERVER run one after the other. A start loads settings and
 * rooms before it opens the ports; a stop empties the store before it closes them. Housekeeping
 * runs apart from this on its own strand of the I/O loop, rearming its timer after each run, and
 * goes on while the server is stopped. shutdown() takes everything down in a fixed order and must
 * come before the objects the tasks use are destroyed.
 */
#include "net/server.h"

#include <algorithm>
#include <cmath>
#include <future>
#include <stdexcept>

#include "base/paths.h"
#include "engine/engine_messages.h"
#include "engine/engine_texts.h"
#include "engine/push_line.h"
#include "store/log.h"
#include "store/oplist.h"

namespace net {

using engine::Channel;
using engine::PushLine;
namespace texts = engine::texts;

namespace {

PoolSizes poolSizesOf(const ServerOptions& options) {
    return {options.ioThreads, options.workerThreads, options.slowThreads};
}

// Only the slow-pool figure is used; the zeros leave the other two pools at their defaults.
int defaultSlowThreads(int asked) { return resolved({0, 0, asked}).slowThreads; }

// A passwordRate of 5 gives 5 checks a second with a burst of 10; 0 keeps the limits' own
// defaults. With 2 hashing threads inFlight is 16, the minimum; with 8 it is 32.
engine::PasswordBudgetLimits budgetFor(const ServerOptions& options) {
    engine::PasswordBudgetLimits limits;
    if (options.passwordRate > 0) {
        limits.perSecond = options.passwordRate;
        limits.burst = 2 * options.passwordRate;
    }
    // Enough to keep every hashing thread busy, few enough that a waiting hash is soon done.
    limits.inFlight = static_cast<std::size_t>(std::max(16, 4 * defaultSlowThreads(options.slowThreads)));
    return limits;
}

// Long enough that every hashing thread has its next check at hand, short enough that a
// check still waiting is soon done or dropped.
std::size_t passwordQueueFor(const ServerOptions& options) {
    // A set value is used as it stands. Otherwise 2 hashing threads give 8 places, the minimum,
    // and 8 threads give 16.
    if (options.passwordQueue > 0) return options.passwordQueue;
    return static_cast<std::size_t>(std::max(8, 2 * defaultSlowThreads(options.slowThreads)));
}

std::vector<engine::OpStruct> standingOps(std::string_view oplist) {
    std::vector<engine::OpStruct> ops;
    for (std::string& name : store::oplistNames(oplist)) ops.push_back({std::move(name), true});
    return ops;
}

// The write starter keeps a reference to `pools`, so the pools must outlive the store; Server
// declares m_pools before m_store for that.
std::unique_ptr<engine::ServerRoomStore> roomStoreOf(const ServerOptions& options, Pools& pools) {
    if (!options.roomStore) return std::make_unique<engine::InMemoryRoomStore>();
    return options.roomStore(pools.io(), [&pools](std::vector<std::shared_ptr<engine::PushStream>> streams) {
        pools.writeTurns().owe(std::move(streams));
    });
}

}  // namespace

// Members are built in the order the header declares them, and several need an earlier one. The
// initialisers read m_options because `options` has been moved from. m_memoryStore stays null when
// the factory made another kind of store, and state() then throws.
Server::Server(ServerOptions options, engine::EngineView& view, store::ChatDatabase& database, store::SettingsStore settings)
    : m_options(std::move(options)),
      m_view(view),
      m_database(database),
      m_settings(std::move(settings)),
      m_pools(poolSizesOf(m_options)),
      m_store(roomStoreOf(m_options, m_pools)),
      m_memoryStore(dynamic_cast<engine::InMemoryRoomStore*>(m_store.get())),
      m_membership(*m_store, m_view, m_database,
                   [this](std::function<void()> work) { asio::post(m_pools.slow(), std::move(work)); },
                   [this](std::vector<std::shared_ptr<engine::PushStream>> streams) { m_pools.writeTurns().owe(std::move(streams)); }),
      m_passwordBudget(budgetFor(m_options)),
      m_passwordQueue(passwordQueueFor(m_options), [this](engine::PasswordQueue::Work work) { asio::post(m_pools.slow(), std::move(work)); }),
      m_loginRate(m_options.perAddress.loginsPerSecond, 2 * m_options.perAddress.loginsPerSecond),
      m_unadmitted(static_cast<std::size_t>(std::max(0, m_options.perAddress.unadmitted))),
      m_ports(m_pools.io(), m_options.bindAddress, m_pools.ioThreads()),
      m_housekeepingStrand(asio::make_strand(m_pools.io())),
      m_housekeepingTimer(m_housekeepingStrand),
      m_heapTrim(m_housekeepingStrand, m_options.heapTrimMs) {
    m_store->setMaxOnlineOverride(m_options.maxOnline);
    // The restart is posted, not run in place: stopping waits for the accepting threads, and the
    // store may call this from a thread that must not wait for them.
    m_store->setSiteRestartHandler([this] {
        postControl([this] {
            StopServer();
            STARTCHATSERVER();
        });
    });
    m_store->setDepartureHandler(
        [this](const std::string& channelName, const std::string& tag) { m_membership.ForceQuit(channelName, tag); });
    m_store->setAddressLimits(m_options.perAddress);
    // The timer runs from program start, whether the server runs or not.
    scheduleHousekeeping();
    // Posted so that the trim starts on the strand, where shutdown() also stops it.
    asio::post(m_housekeepingStrand, [this] { m_heapTrim.start(); });
}

Server::~Server() { shutdown(); }

engine::InMemoryRoomStore& Server::state() {
    if (!m_memoryStore) throw std::logic_error("the room table is not in this process's memory");
    return *m_memoryStore;
}

// The order matters. The control thread is finished first, so that no posted start or stop runs
// beside the StopServer below. The pools stop last, because the strand task waited for here needs
// a running I/O loop. The destructor's second call returns at once.
void Server::shutdown() {
    if (m_shutDown) return;
    m_shutDown = true;
    m_pools.joinControl();
    {
        std::promise<void> done;
        // Timer and trim are used on the strand, so they are stopped there too. Capturing `done`
        // by reference works because this thread waits until the task has set it.
        asio::post(m_housekeepingStrand, [&] {
            m_housekeepingTimer.cancel();
            m_heapTrim.stop();
            done.set_value();
        });
        done.get_future().wait();
    }
    StopServer();
    m_store->shutDown();
    m_pools.stop();
}

void Server::postControl(std::function<void()> fn) { asio::post(m_pools.control(), std::move(fn)); }

// Posts a marker behind the work already queued and waits for it. Calling this on the control
// thread would block for ever, as the marker could not run.
void Server::waitControlIdle() {
    std::promise<void> done;
    asio::post(m_pools.control(), [&] { done.set_value(); });
    done.get_future().wait();
}

// When restartSite() returns true the restart reaches this node through the handler set in the
// constructor, so doing it here as well would restart twice. If the call throws, the failure is
// logged and the server stays as it was.
void Server::requestRestart() {
    postControl([this] {
        try {
            // A site's nodes each restart when their store hears of it, this one too.
            if (m_store->restartSite()) return;
        } catch (const std::exception& e) {
            store::logFailure(texts::kStartFailed, e);
            return;
        }
        StopServer();
        STARTCHATSERVER();
    });
}

// Stopping first lets the button work as a restart when the server is already running.
void Server::startButton() {
    postControl([this] {
        StopServer();
        STARTCHATSERVER();
    });
}

void Server::stopButton() {
    postControl([this] { halt(); });
}

// Returns true only once both ports are open and the store is marked started. A failure before the
// ports are tried returns false without opening anything; a failure to open them is undone through
// StopServer. Exceptions are logged and turned into false.
bool Server::STARTCHATSERVER() {
    try {
        store::ChatServerCfg cfg = store::ReadConfig(m_settings, engine::noticesOn(m_view));
        // The fixed limits replace whatever the settings gave for these three.
        cfg.MaxChannels = engine::kMaxChannels;
        cfg.MaxOnline = engine::kMaxOnline;
        cfg.MaxRoomUsers = engine::kMaxRoomUsers;
        m_store->setConfig(cfg);
        m_store->setHomePage(store::ReadRegString(m_settings, "HomePage"));

        if (!m_database.ConnectDb()) {
            m_view.messageBox(base::MessageKind::Error, texts::kDbInitFailed);
            return false;
        }
        const auto rows = m_database.OpenChannels();
        // No result at all means the query failed, which is different from the empty list handled
        // below with its own message.
        if (!rows) return false;

        cfg.HtmlPath = base::cutShort(base::templateFolder().string());
        // HtmlPath is filled in only now, after the first setConfig, so the store is given the
        // configuration again.
        m_store->setConfig(cfg);
        std::vector<Channel> loaded = roomsOf(*rows);
        if (loaded.empty()) {
            m_view.messageBox(base::MessageKind::Information, texts::kNoSystemRooms);
            return false;
        }
        // Counted before the move, since `loaded` cannot be relied on afterwards and the label
        // below needs the figure.
        const std::size_t rooms = loaded.size();
        // Rooms go in before the ports open, so that the first connection already finds them.
        m_store->loadRooms(std::move(loaded));

        // Set before the attempt, so a start that fails on its ports also gets its stop line from
        // the StopServer in the catch block, if run logging is on.
        m_stopLineOwed = true;
        try {
            m_ports.open(cfg.LsnPort, cfg.SndPort);
        } catch (const std::exception& e) {
            // The box says what the operator can do; the log keeps which port and why.
            store::logFailure(texts::kPortsFailed, e);
            m_view.messageBox(base::MessageKind::Error, texts::kPortTaken);
            // Also empties the store of the rooms loaded a moment ago.
            StopServer();
            return false;
        }

        const base::DateTime started = base::now();
        m_store->markStarted(started);
        m_view.setRunning(true);
        m_view.setLabel(engine::StatusLabel::StartTime, base::formatDateTime(started));
        m_view.setLabel(engine::StatusLabel::Online, std::to_string(m_store->OnlineCount()));
        m_view.setLabel(engine::StatusLabel::Rooms, std::to_string(rooms) + texts::kRoomsUnit);
        m_view.setLabel(engine::StatusLabel::RunTime, "0" + texts::kHours);

        // Setting a new expiry cancels the wait already pending, whose handler then returns
        // without rearming. One chain of waits remains, and the first sweep comes a full interval
        // after the start: 5 minutes at the default 300000 ms.
        asio::post(m_housekeepingStrand, [this] { scheduleHousekeeping(); });
        m_view.clearInfo();
        if (cfg.LogSysRun) store::logLine(texts::kServerStarted, store::LogKind::SysRun);
        return true;
    } catch (const std::exception& e) {
        store::logFailure(texts::kStartFailed, e);
        return false;
    }
}

std::vector<Channel> Server::roomsOf(const std::vector<store::ChannelRow>& rows) {
    // Rows beyond kMaxChannels are left out, in the order the database returned them.
    const std::size_t count = std::min<std::size_t>(rows.size(), static_cast<std::size_t>(engine::kMaxChannels));
    std::vector<Channel> rooms;
    rooms.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        const store::ChannelRow& row = rows[i];
        Channel room;
        room.ChannelName = base::cutShort(row.channelName);
        room.Topic = base::cutShort(row.topic);
        room.Owner = base::cutShort(row.owner);
        room.Ops = standingOps(row.oplist);
        room.Flags = row.flags;
        room.IsSystem = true;
        room.Locked = false;
        // Clamped as a 64-bit value before narrowing: 5000000000 becomes kMaxRoomUsers instead of
        // wrapping. The lower bound only keeps the value in range for the type, so zero and
        // negative numbers pass through.
        room.MaxUserCount = static_cast<std::int32_t>(std::clamp<long long>(row.MaxUserCount, INT32_MIN, engine::kMaxRoomUsers));
        room.CreateTime = row.CreateTime;
        rooms.push_back(std::move(room));
    }
    return rooms;
}

// Also runs on a server that is not running, since every start button press begins with it. The
// streams are collected as the store is emptied and closed once the ports accept nothing more; the
// local vector keeps them alive until then.
void Server::StopServer() {
    const bool logStop = m_store->config().LogSysRun;
    const std::vector<std::shared_ptr<engine::PushStream>> streams = m_store->stopAndEmpty();
    m_ports.close();
    // Every connection of the send port closes with its port.
    for (auto& stream : streams) stream->close();
    m_view.setRunning(false);
    m_view.setLabel(engine::StatusLabel::StartTime, "");
    m_view.setLabel(engine::StatusLabel::Online, "0" + texts::kPeopleUnit);
    // One line per stop: a second StopServer (the signal, then the destructor) or one after
    // a start that never began writes none.
    if (m_stopLineOwed.exchange(false) && logStop) store::logLine(texts::kServerStopped, store::LogKind::SysRun);
}

// Unlike StopServer it neither empties the store nor closes the push streams. It writes no stop
// line either, so that line stays owed to the next StopServer. If markHalted() returns false,
// nothing happens.
void Server::halt() {
    if (!m_store->markHalted()) return;
    m_ports.close();
    m_view.setRunning(false);
}

void Server::scheduleHousekeeping() {
    m_housekeepingTimer.expires_after(std::chrono::milliseconds(m_options.housekeepingMs));
    m_housekeepingTimer.async_wait([this](const asio::error_code& ec) {
        // An error means the wait was cancelled or replaced by a newer one, so this chain ends
        // here.
        if (ec) return;
        // Commands may wait on the database; the sweep and keep-alive never do.
        housekeeping();
        // Rearmed only after the work, so two runs of the timer cannot overlap and the interval
        // counts from the end of a run.
        scheduleHousekeeping();
    });
}

// Removes one empty room per call and calls itself for the next: three empty rooms make four
// nested calls, each with its own pass below.
void Server::housekeeping() {
    try {
        // Each removed room costs one more pass of the figures and the keep-alive.
        if (m_store->removeOneEmptyRoom()) housekeeping();

        refreshStatus();
        // Built once and shared by all rooms of this pass.
        const PushLine keepAlive = std::make_shared<const std::string>(engine::MakePushLine(engine::kNop));
        // The count is taken afresh for each room: a removal may empty and drop rooms.
        for (std::size_t i = 0;; ++i) {
            const std::optional<std::string> name = m_store->roomNameAt(i);
            if (!name) break;
            m_membership.BroadCasetMsg(*name, keepAlive);
        }
    } catch (const std::exception& e) {
        // Caught here so that the timer handler goes on to rearm; otherwise one failure would end
        // housekeeping and escape into the I/O loop.
        store::logFailure(texts::kHousekeepingFailed, e);
    }
}

void Server::refreshStatus() {
    const std::size_t rooms = m_store->roomCount();
    const base::DateTime started = m_store->startTime();
    m_view.setLabel(engine::StatusLabel::Online, std::to_string(m_store->OnlineCount()) + texts::kPeopleUnit);
    m_view.setLabel(engine::StatusLabel::Rooms, std::to_string(rooms) + texts::kRoomsUnit);
    // The difference is in days, so 1.5 days shows as 36 hours. Cutting to six characters turns
    // 12.3456789 into 12.345; a shorter text stays whole.
    const std::string hours = base::formatGeneral((base::now() - started) * 24);
    m_view.setLabel(engine::StatusLabel::RunTime, hours.substr(0, 6) + texts::kHours);
}

}  // namespace net
