// cull_bench: one broadcast over a big room in which many members have died, and how
// long anybody else waits for the state's lock meanwhile. The broadcast queues the line
// on the living, then removes every dead member, each removal telling the room; a probe
// thread keeps asking the state a cheap question and times each answer, so its longest
// wait bounds the longest single hold of the lock. In-process, no network.
//
//   cull_bench [--members 4000] [--dead 2000] [--rounds 5]

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "client/latency_histogram.h"
#include "engine/chat_state.h"
#include "engine/engine_view.h"
#include "engine/membership.h"
#include "store/chat_database.h"
#include "store/log.h"

namespace {

const std::string kRoom = "cullroom";

// Counts what it is given instead of keeping it: the figures are the engine's, not a queue's.
class CountingStream : public engine::PushStream {
public:
    CountingStream(std::uint64_t handle, bool alive) : m_handle(handle), m_alive(alive) {}

    void send(engine::PushLine) override { m_lines.fetch_add(1, std::memory_order_relaxed); }
    // Returns true for the first line queued since the last flush() and false while a flush is
    // still owed: three lines in a row answer true, false, false, and after flush() the next one
    // answers true again. The exchange tests and sets the flag in one step, so of two threads
    // racing here one alone gets true.
    bool enqueue(engine::PushLine) override {
        m_lines.fetch_add(1, std::memory_order_relaxed);
        return !m_owesFlush.exchange(true, std::memory_order_relaxed);
    }
    void flush() override { m_owesFlush.store(false, std::memory_order_relaxed); }
    void close() override { m_alive.store(false); }
    bool isConnected() const override { return m_alive.load(std::memory_order_relaxed); }
    std::string remoteIp() const override { return m_ip; }
    std::uint64_t handle() const override { return m_handle; }

    std::uint64_t lines() const { return m_lines.load(); }

private:
    const std::string m_ip = "127.0.0.1";
    std::uint64_t m_handle;
    std::atomic<bool> m_alive;
    std::atomic<bool> m_owesFlush{false};
    std::atomic<std::uint64_t> m_lines{0};
};

// Nobody here is verified, so a departure asks the database nothing.
class NoDatabase : public store::ChatDatabase {
public:
    bool ConnectDb() override { return true; }
    std::optional<std::vector<store::ChannelRow>> OpenChannels() override { return std::nullopt; }
    bool UserExists(const std::string&) override { return false; }
    bool CheckPassword(const std::string&, const std::string&) override { return false; }
    bool IsSystemOp(const std::string&) override { return false; }
    bool SetSysOp(const std::string&, bool) override { return false; }
    bool AddUser(const std::string&, const std::string&, const std::string&) override { return false; }
    std::optional<std::string> RegisteredNameFolding(const std::string&) override { return std::nullopt; }
    bool IsRoomOp(const std::string&, const std::string&) override { return false; }
    bool AddRoomOp(const std::string&, const std::string&) override { return false; }
    bool RecordEntry(const std::string&, const std::string&) override { return false; }
    bool AddPoints(const std::string&, base::DateTime) override { return false; }
};

struct Options {
    // parse() holds these to 0 <= dead <= members, members above zero and at most
    // engine::kMaxRoomUsers, and 1 to 100 rounds; runRound() divides by members and relies on
    // that.
    int members = 4000;
    int dead = 2000;
    int rounds = 5;
};

struct Round {
    double broadcastMs = 0;
    double longestWaitUs = 0;
    double probeP99Us = 0;
    std::uint64_t probes = 0;
    std::size_t membersLeft = 0;
    std::uint64_t linesDelivered = 0;
};

std::int64_t nowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Builds a fresh state for each round, because the cull takes the dead out of the room and a
// second broadcast there would have none left to remove.
Round runRound(const Options& options) {
    engine::ChatState state;
    engine::NullView view;
    NoDatabase database;
    // The callback runs whatever work it is given at once on the calling thread, so work handed
    // over during the broadcast falls inside the timed interval.
    engine::Membership membership(state, view, database, [](std::function<void()> work) { work(); });

    engine::Channel room;
    room.ChannelName = kRoom;
    room.IsSystem = true;  // stays when emptied, as a stored room does
    room.MaxUserCount = engine::kMaxRoomUsers;
    if (!state.addRoom(room)) throw std::runtime_error("room not added");

    // The dead are spread evenly over the list, so that every removal shifts a living member.
    std::vector<std::shared_ptr<CountingStream>> streams;
    for (int i = 0; i < options.members; ++i) {
        // A member is dead where i * dead / members steps up to the next whole number. With 4000
        // members and 2000 dead, i = 0 compares 0 with 0 and lives, i = 1 compares 0 with 1 and is
        // dead, and so on in turn. The steps add up to exactly options.dead, which main() counts
        // on when it checks who is left.
        const bool alive = static_cast<long long>(i) * options.dead / options.members ==
                           static_cast<long long>(i + 1) * options.dead / options.members;
        auto stream = std::make_shared<CountingStream>(static_cast<std::uint64_t>(i), alive);
        engine::UserInfo user;
        user.ChannelName = kRoom;
        user.NickName = "m" + std::to_string(i);
        // Starting at 1000000 keeps the number at seven digits, so members' tags are distinct and
        // equally long.
        user.UserTag = "tag" + std::to_string(1000000 + i);
        user.Ip = stream->remoteIp();
        user.Sex = "none";
        user.Socket = stream;
        if (!state.addChatter(user)) throw std::runtime_error("chatter not added");
        // This second shared pointer keeps the stream's counter readable after the room has
        // dropped its member.
        streams.push_back(std::move(stream));
    }

    std::atomic<bool> started{false};
    std::atomic<bool> done{false};
    bench::LatencyHistogram waits;
    std::thread probe([&] {
        started = true;
        while (!done.load(std::memory_order_relaxed)) {
            // The measured time covers the wait for the lock and the short answer itself, so it is
            // slightly more than the wait alone.
            const std::int64_t before = nowNs();
            const base::RoomFlags flags = state.roomFlags(kRoom);
            waits.record(nowNs() - before);
            (void)flags;
        }
    });
    while (!started) std::this_thread::yield();
    // Lets the probe take samples on an idle state first. They stay in the histogram, so the probe
    // count and the p99 include these quiet 5 ms; the maximum is what shows the broadcast.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));

    const std::int64_t begin = nowNs();
    membership.BroadCasetMsg(kRoom, std::string("<script>top.praseaction('msg|cull')</script>\r"));
    const std::int64_t end = nowNs();
    // Set after the end time was taken, so stopping the probe adds nothing to the broadcast's
    // figure.
    done = true;
    // The probe thread writes the histogram without a lock, so it may be read here once the thread
    // has ended and not before.
    probe.join();

    Round round;
    round.broadcastMs = static_cast<double>(end - begin) / 1e6;
    round.longestWaitUs = static_cast<double>(waits.max()) / 1e3;
    round.probeP99Us = static_cast<double>(waits.quantile(0.99)) / 1e3;
    round.probes = waits.count();
    const auto summary = state.roomSummary(kRoom);
    // A room that no longer exists counts as zero members, which is also what main() expects when
    // every member was dead.
    round.membersLeft = summary ? summary->memberCount : 0;
    // Sums over all streams, the dead ones too, so a line handed to a dead member before its
    // removal is counted.
    for (const auto& stream : streams) round.linesDelivered += stream->lines();
    return round;
}

// Takes the arguments in pairs of name and value. A name without a value leaves argc even and is
// refused by the last check; a value that is no number makes std::stoi throw, which main() answers
// with the usage text.
bool parse(int argc, char** argv, Options& options) {
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string arg = argv[i];
        const int value = std::stoi(argv[i + 1]);
        if (arg == "--members") options.members = value;
        else if (arg == "--dead") options.dead = value;
        else if (arg == "--rounds") options.rounds = value;
        else return false;
    }
    return argc % 2 == 1 && options.members > 0 && options.dead >= 0 && options.dead <= options.members &&
           options.members <= engine::kMaxRoomUsers && options.rounds > 0 && options.rounds <= 100;
}

// Prints the smallest, middle and largest value over the rounds. For an even count the middle is
// the upper of the two, so four rounds show the third smallest. The list must not be empty, which
// parse() ensures by asking for at least one round.
template <typename Get>
void printFigure(const char* name, const std::vector<Round>& rounds, int decimals, Get get) {
    std::vector<double> values;
    for (const Round& r : rounds) values.push_back(static_cast<double>(get(r)));
    std::sort(values.begin(), values.end());
    std::printf("%-38s%14.*f%14.*f%14.*f\n", name, decimals, values.front(), decimals, values[values.size() / 2],
                decimals, values.back());
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    try {
        if (!parse(argc, argv, options)) throw std::invalid_argument("usage");
    } catch (const std::exception&) {
        std::cerr << "usage: cull_bench [--members N (<= 4000)] [--dead N] [--rounds R]\n";
        return 2;
    }
    // Every dead member found writes a line to the error log: to a folder of our own.
    char folder[] = "/tmp/velorin-cull.XXXXXX";
    // mkdtemp writes the final name over the X characters, so the pattern has to be a writable
    // array. The folder must be set as log directory before the first round.
    if (!::mkdtemp(folder)) {
        std::perror("mkdtemp");
        return 1;
    }
    store::setLogDirectory(folder);

    std::vector<Round> rounds;
    bool wrong = false;
    for (int r = 0; r < options.rounds; ++r) {
        rounds.push_back(runRound(options));
        const Round& round = rounds.back();
        std::printf("round %d: broadcast with cull %.2f ms, longest probe wait %.1f us (p99 %.1f us, %llu probes), "
                    "%zu left, %llu lines\n",
                    r + 1, round.broadcastMs, round.longestWaitUs, round.probeP99Us,
                    static_cast<unsigned long long>(round.probes), round.membersLeft,
                    static_cast<unsigned long long>(round.linesDelivered));
        // The cull is right when exactly the living remain. A mismatch does not stop the run; it
        // is printed after the table and turns the exit code to 1, while bad arguments give 2.
        if (round.membersLeft != static_cast<std::size_t>(options.members - options.dead)) wrong = true;
    }
    std::error_code ignored;
    // The overload with an error code does not throw, so a folder that cannot be removed does not
    // cost the report.
    std::filesystem::remove_all(folder, ignored);

    std::printf("\ncull_bench: %d members, %d dead, one broadcast, %d rounds\n", options.members, options.dead,
                options.rounds);
    std::printf("%-38s%14s%14s%14s\n", "", "min", "median", "max");
    printFigure("broadcast with its cull (ms)", rounds, 2, [](const Round& r) { return r.broadcastMs; });
    printFigure("longest probe wait (us)", rounds, 1, [](const Round& r) { return r.longestWaitUs; });
    printFigure("probe wait p99 (us)", rounds, 1, [](const Round& r) { return r.probeP99Us; });
    printFigure("probes answered", rounds, 0, [](const Round& r) { return r.probes; });
    printFigure("members left", rounds, 0, [](const Round& r) { return r.membersLeft; });
    printFigure("lines delivered", rounds, 0, [](const Round& r) { return r.linesDelivered; });
    if (wrong) std::printf("members left differ from %d\n", options.members - options.dead);
    return wrong ? 1 : 0;
}
