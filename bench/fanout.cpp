// fanout: how fast one room's push lines reach its N chatters, measured on the
// reference server and on velorin by the same client in the same run.
//
// For each target: open N push streams into one room (read by a few epoll threads)
// and note the server's memory. Then, in rounds that alternate between the targets so
// that a passing load on the machine hits them alike, send marked lines (sequence
// number and send time in the text) at a fixed rate, and as fast as the server takes
// them; figures are the median over the rounds. Every received stream must be the
// stream head followed by whole push lines only, and every chatter must get every
// line. See bench/README.md for the commands.

#include <signal.h>
#include <sys/socket.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "client/latency_histogram.h"
#include "client/net.h"
#include "client/proc_stats.h"
#include "client/push_reader.h"
#include "client/redis_probe.h"

namespace {

using namespace std::chrono_literals;
using bench::LatencyHistogram;
using bench::PushReader;

// Reader phases: the probe, then a rate and a full-speed phase for each round.
constexpr int kProbePhase = 0;
// One phase is the probe and each round takes two, so the limit keeps fullPhase() of the last
// round inside the reader's phases. If kMaxPhases were 21, this would give 10 rounds, and
// fullPhase(9) = 20 would be the last valid index.
constexpr int kMaxRounds = (PushReader::kMaxPhases - 1) / 2;
// Rate phases get the odd numbers and full-speed phases the even ones from 2 on: round 0 uses 1
// and 2, round 1 uses 3 and 4. The number travels in each line's mark and also indexes m_ranges,
// so the two functions must not overlap.
int ratePhase(int round) { return 1 + 2 * round; }
int fullPhase(int round) { return 2 + 2 * round; }
// Streams opened ahead of their "init"; keeps the server's accept queue short.
constexpr std::size_t kOpeningAhead = 64;
const std::string kHost = "127.0.0.1";

// The kind decides four things in FanoutRun: how a member gets its usertag, what opens its stream,
// how the stream is cut into lines, and which Sayer sends. A new kind needs a choice in newTag(),
// openStreams(), makeSayer() and the framing of m_reader.
enum class Kind { Reference, Velorin, Harness, VelorinEvents, Ngircd, Site };

struct Target {
    Kind kind = Kind::Reference;
    std::string label;
    unsigned short streamPort = 0;   // where push streams open
    unsigned short listenPort = 0;   // /login and /msg (velorin)
    unsigned short controlPort = 0;  // "T" and "B" lines (reference, harness)
    pid_t pid = 0;
    // A site of several nodes on one Redis: member i logs in on node i + 1 and streams
    // from node i (both modulo the count), so that every node holds as many members and
    // every log-in crosses nodes where there are two or more.
    struct Node {
        // One port serves both uses: streams open here and log-ins are posted here.
        unsigned short port = 0;
        pid_t pid = 0;
    };
    // Empty for a target of one process. When filled, ports, CPU and memory are taken from this
    // list and no longer from the single fields above.
    std::vector<Node> nodes;
    // Zero means there is no Redis to ask, and both functions for its statistics return early.
    unsigned short redisPort = 0;
};

// With the defaults, a rate phase sends 100 lines/s for 5 s, which is 500 lines, and 1000 members
// make that 500,000 deliveries.
struct Options {
    int members = 1000;
    std::string room = "fanout";
    int senders = 4;
    // Shared by all senders of a full-speed phase, not a window for each.
    int window = 256;
    double fullSeconds = 5;
    double rate = 100;
    double rateSeconds = 5;
    int readerThreads = 4;
    int rounds = 3;
    int addresses = 1;
    std::string summaryFile;
    std::vector<Target> targets;
};

// One phase of one round. The rates below answer 0 instead of dividing by zero when nothing was
// sent or nothing arrived.
struct PhaseResult {
    std::uint64_t linesSent = 0;
    std::uint64_t sendFailures = 0;
    std::uint64_t deliveries = 0;
    std::uint64_t lost = 0;
    double seconds = 0;       // first send to last arrival
    double sendSeconds = 0;   // first send to last send
    double serverCpu = 0;
    double clientCpu = 0;     // this program, readers and senders together
    double min = 0, p50 = 0, p99 = 0, p999 = 0, max = 0;  // milliseconds
    double deliveriesPerSecond() const { return seconds > 0 ? static_cast<double>(deliveries) / seconds : 0; }
    // The divisor runs from the first send to the last, one period short of the whole phase: 500
    // lines at 100 per second span 4.99 s and show as 100.2 lines/s.
    double linesPerSecond() const { return sendSeconds > 0 ? static_cast<double>(linesSent) / sendSeconds : 0; }
    double cpuMicrosPerDelivery() const { return deliveries ? serverCpu * 1e6 / static_cast<double>(deliveries) : 0; }
};

// Filled in stages: open() sets the time and memory figures, each round appends one entry to rate
// and to full, and finish() adds the stream checks and Redis figures. A non-empty failure means
// the target was given up, and whatever was not reached by then stays zero.
struct TargetResult {
    std::string failure;
    double openSeconds = 0;
    double rssPerChatter = 0;
    double peakPerChatter = 0;
    double heapPerChatter = 0;  // harness only
    double rssPerChatterAfterFull = 0;
    std::vector<PhaseResult> rate;  // one per round
    std::vector<PhaseResult> full;
    std::size_t refused = 0;
    std::size_t malformed = 0;
    std::size_t unfinished = 0;
    std::size_t closedByServer = 0;
    std::uint64_t duplicates = 0;
    // A site's Redis during the rounds (from INFO commandstats and SLOWLOG).
    std::uint64_t linesSent = 0;
    std::uint64_t evalshaCalls = 0;
    double evalshaUsecPerCall = 0;
    double redisUsec = 0;  // every command's time
    double slowlogMaxUsec = 0;
    std::string slowlogMaxCommand;
    std::uint64_t slowlogEntries = 0;
    std::uint64_t slowlogOverMs = 0;  // a lone large entry is more likely the machine's than the script's
};

// Sorts a copy of the values, so the rounds keep their order for the line that lists each one. An
// even count gives the mean of the middle two: 3, 5, 9, 11 gives 7. No rounds give 0.
template <typename Get>
double medianOf(const std::vector<PhaseResult>& rounds, Get get) {
    if (rounds.empty()) return 0;
    std::vector<double> values;
    for (const auto& r : rounds) values.push_back(get(r));
    std::sort(values.begin(), values.end());
    const std::size_t mid = values.size() / 2;
    return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

template <typename Get>
double sumOf(const std::vector<PhaseResult>& rounds, Get get) {
    double total = 0;
    for (const auto& r : rounds) total += get(r);
    return total;
}

// ---- saying a line

class Sayer {
public:
    virtual ~Sayer() = default;
    // Sends one line and blocks until the server has answered for it. True means the server took
    // the line, not that it has reached the members; drain() waits for that. The implementations
    // keep buffers or counters without a lock, so each sender thread needs a Sayer of its own.
    virtual bool say(const std::string& text) = 0;
};

// One control connection, one "B" line at a time (reference, harness).
class ControlSayer : public Sayer {
public:
    // A failed connection is not reported here: m_fd stays negative, call() then returns an empty
    // answer and say() returns false.
    ControlSayer(unsigned short port, std::string prefix) : m_prefix(std::move(prefix)) {
        m_fd = bench::connectTo(kHost, port);
        // A server that stops answering fails the line instead of holding the bench.
        const timeval timeout{10, 0};
        if (m_fd >= 0) ::setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    }
    ~ControlSayer() override { bench::closeQuietly(m_fd); }

    // The prefix already holds every field ahead of the text. Any answer but a plain K, the empty
    // one of a failure included, counts as refused.
    bool say(const std::string& text) override { return call(m_prefix + text + "\n") == "K"; }

    // Sends a line and returns the answer line without its "\n" (empty on failure).
    std::string call(const std::string& line) {
        if (m_fd < 0 || !bench::sendAll(m_fd, line)) return {};
        for (;;) {
            // Looks in the buffer before reading more. An answer split over several reads is put
            // together here, and bytes after its newline stay in m_input for the next call.
            const auto end = m_input.find('\n');
            if (end != std::string::npos) {
                std::string answer = m_input.substr(0, end);
                m_input.erase(0, end + 1);
                return answer;
            }
            char buffer[4096];
            const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
            // Covers a closed connection, an error and the 10 s timeout alike; the caller sees an
            // empty answer.
            if (n <= 0) return {};
            m_input.append(buffer, static_cast<std::size_t>(n));
        }
    }

private:
    int m_fd = -1;
    std::string m_prefix;
    std::string m_input;
};

// A public line as the chat page sends it: /msg on the listen port, one connection each.
class MsgSayer : public Sayer {
public:
    MsgSayer(unsigned short port, std::string room, std::string tag)
        : m_port(port), m_room(std::move(room)), m_tag(std::move(tag)) {}

    bool say(const std::string& text) override {
        const std::string body = bench::formBody({{"action", "/msg " + text},
                                                  {"usertag", m_tag},
                                                  {"channel", m_room},
                                                  {"color", ""},
                                                  {"act", ""},
                                                  {"face", ""}});
        const auto answer = bench::exchange(kHost, m_port, bench::postRequest("/", body), 10s);
        // The short header alone; an error page behind it means the line was refused.
        return answer && answer->rfind("HTTP/1.1 200", 0) == 0 && answer->find('<') == std::string::npos;
    }

private:
    unsigned short m_port;
    std::string m_room;
    std::string m_tag;
};

// A publisher on the IRC yardstick: a connection of its own that is not a member (the
// channel takes outside lines), so that every delivery counted is one to the N members.
// Each PRIVMSG is followed by a PING; the PONG comes once the server has handled the
// line, as the references answer once the line is written to every stream.
class IrcSayer : public Sayer {
public:
    // Registers and waits for numeric 001, the welcome, before asking for operator rights. If any
    // step fails the constructor returns early with m_ready still false, and every say() then
    // fails without sending.
    IrcSayer(unsigned short port, std::string channel, const std::string& nick) : m_channel(std::move(channel)) {
        m_fd = bench::connectTo(kHost, port);
        const timeval timeout{10, 0};
        if (m_fd >= 0) ::setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        // Registered, then an operator with relaxed flood protection (the bench's config has an
        // operator block); without +F the server may slow down a fast sender.
        if (!send("NICK " + nick + "\r\nUSER " + nick + " 0 * :" + nick + "\r\n") || !waitFor(" 001 ")) return;
        // Numeric 381 confirms that the connection is now an operator, which the mode change below
        // depends on.
        if (!send("OPER bench bench\r\n") || !waitFor(" 381 ")) return;
        // The reply to MODE is not awaited. The first say() reads past it while looking for its
        // PONG.
        m_ready = send("MODE " + nick + " +F\r\n");
    }
    ~IrcSayer() override {
        if (m_fd >= 0) send("QUIT\r\n");
        bench::closeQuietly(m_fd);
    }

    bool say(const std::string& text) override {
        // A new number for each line ties the PONG to its own PING. The colon belongs to the
        // comparison: looking for ":1" at the end of a line does not match ":11" or ":21", which a
        // bare "1" would.
        const std::string token = std::to_string(++m_pings);
        return m_ready && send("PRIVMSG " + m_channel + " :" + text + "\r\nPING :" + token + "\r\n") &&
               waitFor(" PONG ", ":" + token);
    }

private:
    bool send(const std::string& bytes) { return m_fd >= 0 && bench::sendAll(m_fd, bytes); }

    // Reads lines until one holds `what` (and ends with `tail`); false on an error numeric or
    // an ERROR first, or when the connection ends.
    bool waitFor(std::string_view what, std::string_view tail = {}) {
        for (;;) {
            // Uses up every complete line already buffered before reading again, and leaves a half
            // line in m_input until the rest arrives.
            for (std::size_t end; (end = m_input.find("\r\n")) != std::string::npos;) {
                const std::string line = m_input.substr(0, end);
                m_input.erase(0, end + 2);
                // The wanted text is checked before the error test, and lines that are neither,
                // such as the server's greeting, are dropped.
                if (line.find(what) != std::string::npos && line.ends_with(tail)) return true;
                std::string_view params;
                const std::string_view command = bench::detail::ircCommand(line, params);
                // IRC error replies are the three-digit numerics that begin with 4 or 5. A 404,
                // cannot send to channel, therefore fails the line at once instead of waiting 10 s
                // for a PONG that may not tell of it.
                if (command == "ERROR" || (command.size() == 3 && (command[0] == '4' || command[0] == '5'))) {
                    std::cerr << "fanout: ngircd said: " << line << "\n";
                    return false;
                }
            }
            char buffer[4096];
            const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
            if (n <= 0) return false;
            m_input.append(buffer, static_cast<std::size_t>(n));
        }
    }

    int m_fd = -1;
    bool m_ready = false;
    std::string m_channel;
    std::string m_input;
    std::uint64_t m_pings = 0;
};

// ---- one target

class FanoutRun {
public:
    // Keeps references to both arguments, so the options and their target list must outlive the
    // run and must not be changed or resized meanwhile.
    FanoutRun(const Options& options, const Target& target) : m_options(options), m_target(target) {}

    // Opens the streams and reads the memory they cost; false (with result.failure) when
    // the target cannot be measured.
    bool open(TargetResult& result) {
        try {
            // Taken before the first stream opens. The difference to the second sample, divided by
            // the members, is the cost of one: growth of 3,000,000 bytes over 1000 members is 3000
            // bytes each.
            const auto before = sample();
            const std::int64_t heapBefore = heapInUse();
            const auto openStart = std::chrono::steady_clock::now();
            if (!openStreams(result)) return false;
            result.openSeconds = secondsSince(openStart);
            // The "adduser" of every entrant to every member must be read before memory is read.
            waitQuiet(500ms, 300s);
            const auto opened = sample();
            const std::int64_t heapOpened = heapInUse();
            const double n = m_options.members;
            // Kept for finish(), so that the memory at the end is measured from the same starting
            // point.
            m_rssBefore = before.rssBytes;
            result.rssPerChatter = static_cast<double>(opened.rssBytes - before.rssBytes) / n;
            result.peakPerChatter = static_cast<double>(opened.peakRssBytes - before.peakRssBytes) / n;
            // Both readings must exist. heapInUse() answers -1 for other kinds or a failed
            // request, and the figure then stays 0.
            if (heapBefore >= 0 && heapOpened >= 0)
                result.heapPerChatter = static_cast<double>(heapOpened - heapBefore) / n;
            if (!probe(result)) return false;
            // Comes after the log-ins, the joins and the probe, so their commands stay out of the
            // Redis figures. These are later divided by the lines of the rate and full-speed
            // phases, which do not include the probe either.
            resetRedisStats();
            return true;
        } catch (const std::exception& e) {
            // A process that cannot be sampled or a Redis that refuses a command ends up here, so
            // one bad target does not stop the others.
            result.failure = e.what();
            return false;
        }
    }

    // The private overload of the same name does the work for a phase number. One result is
    // appended for each round, so the index in the vector is the round.
    void atFixedRate(int round, TargetResult& result) { result.rate.push_back(atFixedRate(ratePhase(round))); }
    void atFullSpeed(int round, TargetResult& result) { result.full.push_back(atFullSpeed(fullPhase(round))); }

    // Stops reading and checks what every stream received.
    void finish(TargetResult& result) {
        readRedisStats(result);
        // Read while the streams are still open, as closing them first would let the server free
        // what is to be measured.
        if (const auto after = sampleAll())
            result.rssPerChatterAfterFull = static_cast<double>(after->rssBytes - m_rssBefore) / m_options.members;
        // The reader threads feed the framers and the sequence records, so they are stopped before
        // the loops below walk through them.
        m_reader.stop();
        result.closedByServer = m_reader.closedCount();
        for (std::size_t i = 0; i < m_reader.size(); ++i) {
            const auto& stream = m_reader.stream(i);
            using State = bench::StreamFramer::State;
            // The checks are independent: one stream can count as malformed and as unfinished, and
            // its duplicates are added as lines, not as one stream. The sum is therefore a number
            // of findings and not of streams.
            if (stream.framer.state() == State::Refused) ++result.refused;
            if (stream.framer.state() == State::Malformed) ++result.malformed;
            if (stream.framer.unfinishedBytes() > 0) ++result.unfinished;
            result.duplicates += stream.duplicates;
        }
        // Done here and not at the end of each phase, because the streams' records can be read
        // once the reader has stopped. The index r leads back to the phase whose range of sequence
        // numbers is checked.
        for (std::size_t r = 0; r < result.rate.size(); ++r) result.rate[r].lost = lostLines(m_ranges[ratePhase(static_cast<int>(r))]);
        for (std::size_t r = 0; r < result.full.size(); ++r) result.full[r].lost = lostLines(m_ranges[fullPhase(static_cast<int>(r))]);
        m_reader.closeAll();
    }

private:
    // Sequence numbers of one phase, from first up to but not including end. The failed ones are
    // numbers that were used up although the server did not accept the line.
    struct SeqRange {
        std::uint64_t first = 0;
        std::uint64_t end = 0;
        std::vector<std::uint64_t> failed;
    };

    // What the server's allocator has handed out and not had back (harness only; else -1).
    std::int64_t heapInUse() {
        if (m_target.kind != Kind::Harness) return -1;
        // Opens a control connection for this one question and closes it on return.
        ControlSayer control(m_target.controlPort, "");
        const std::string answer = control.call("M\n");
        return answer.empty() || answer == "E" ? -1 : std::stoll(answer);
    }

    // A site's figures are its nodes' together.
    std::optional<bench::ProcessSample> sampleAll() const {
        if (m_target.nodes.empty()) return bench::sampleProcess(m_target.pid);
        bench::ProcessSample total;
        for (const auto& node : m_target.nodes) {
            const auto s = bench::sampleProcess(node.pid);
            // One missing node voids the whole sample, since a sum over the rest would look like a
            // drop in memory or CPU.
            if (!s) return std::nullopt;
            total.cpuSeconds += s->cpuSeconds;
            total.rssBytes += s->rssBytes;
            total.peakRssBytes += s->peakRssBytes;
        }
        return total;
    }

    // The throwing form of sampleAll(). Within open() the exception becomes the target's failure;
    // during the rounds main() catches it and stops measuring that target.
    bench::ProcessSample sample() const {
        const auto s = sampleAll();
        if (!s) throw std::runtime_error("cannot read /proc of a process of " + m_target.label);
        return *s;
    }

    // Together with loginPortOf() this places the members. With three nodes, member 2 streams from
    // index 2 and logs in on index 0, and member 3 streams from 0 and logs in on 1. With one node
    // both come out the same.
    unsigned short streamPortOf(std::size_t i) const {
        return m_target.nodes.empty() ? m_target.streamPort : m_target.nodes[i % m_target.nodes.size()].port;
    }
    unsigned short loginPortOf(std::size_t i) const {
        return m_target.nodes.empty() ? m_target.listenPort : m_target.nodes[(i + 1) % m_target.nodes.size()].port;
    }

    // Every command logged from here on, so that the largest entry is the rounds' own.
    void resetRedisStats() {
        if (!m_target.redisPort) return;
        bench::RedisProbe redis(m_target.redisPort);
        // The order matters: the threshold of 0 and the long list come first, then the log is
        // emptied, and the counters are cleared last so that the set-up commands before it are not
        // in them.
        for (const std::vector<std::string>& command :
             {std::vector<std::string>{"CONFIG", "SET", "slowlog-log-slower-than", "0"},
              {"CONFIG", "SET", "slowlog-max-len", "1000000"}, {"SLOWLOG", "RESET"}, {"CONFIG", "RESETSTAT"}}) {
            const auto answer = redis.call(command);
            if (!answer || answer->type == bench::RespValue::Type::Error)
                throw std::runtime_error("Redis refused " + command[0] + " " + command[1]);
        }
    }

    void readRedisStats(TargetResult& result) {
        // Set for every target, with or without Redis. It is the divisor of the per-line Redis
        // rows and covers the accepted lines of all rounds.
        result.linesSent = sumOf(result.rate, [](const PhaseResult& p) { return static_cast<double>(p.linesSent); }) +
                           sumOf(result.full, [](const PhaseResult& p) { return static_cast<double>(p.linesSent); });
        if (!m_target.redisPort) return;
        bench::RedisProbe redis(m_target.redisPort);
        // Read before SLOWLOG GET, which would count itself.
        const auto info = redis.call({"INFO", "commandstats"});
        if (info && info->type == bench::RespValue::Type::Bulk) {
            if (const auto evalsha = bench::commandStat(info->text, "evalsha")) {
                result.evalshaCalls = evalsha->calls;
                result.evalshaUsecPerCall = evalsha->usecPerCall;
            }
            // Walks through every command in the reply. The prefix is 8 characters long, so
            // "cmdstat_evalsha:" yields the name evalsha, up to the colon. Adding 1 to the
            // position makes the next search go past the match just handled.
            for (std::size_t at = 0; (at = info->text.find("cmdstat_", at)) != std::string::npos; ++at) {
                const auto colon = info->text.find(':', at);
                const std::string name = info->text.substr(at + 8, colon - at - 8);
                if (const auto stat = bench::commandStat(info->text, name)) result.redisUsec += stat->usec;
            }
        }
        // The count -1 asks for all entries instead of the server's short default.
        const auto log = redis.call({"SLOWLOG", "GET", "-1"});
        if (!log || log->type != bench::RespValue::Type::Array) return;
        result.slowlogEntries = log->elements.size();
        // Each entry: id, when, microseconds, the command's words, ...
        for (const auto& entry : log->elements) {
            if (entry.elements.size() < 4 || entry.elements[2].type != bench::RespValue::Type::Integer) continue;
            const double usec = static_cast<double>(entry.elements[2].number);
            // Entries are in microseconds, so 1000 is one millisecond. This counts before the test
            // for the largest, which skips the rest of the loop.
            if (usec >= 1000) ++result.slowlogOverMs;
            // Equal entries are passed over too, so the command shown is the first one met with
            // the largest time.
            if (usec <= result.slowlogMaxUsec) continue;
            result.slowlogMaxUsec = usec;
            result.slowlogMaxCommand.clear();
            // Keeps at most three words of 40 characters each, which is enough to recognise a
            // command without printing its whole argument list.
            for (std::size_t w = 0; w < entry.elements[3].elements.size() && w < 3; ++w)
                result.slowlogMaxCommand += (w ? " " : "") + entry.elements[3].elements[w].text.substr(0, 40);
        }
    }

    static double secondsSince(std::chrono::steady_clock::time_point start) {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }

    // Unique per run, so that chatters of an earlier run still being removed cannot clash.
    std::string nameOf(std::size_t i) const { return "f" + std::to_string(::getpid() % 100000) + "x" + std::to_string(i); }

    // An empty result leaves the choice of source address to the system. With --addresses 4,
    // members 0 to 3 use the last octets 1 to 4 and member 4 starts again at 1.
    std::string sourceOf(std::size_t i) const {
        if (m_options.addresses <= 1) return {};
        return "127.0.0." + std::to_string(1 + i % static_cast<std::size_t>(m_options.addresses));
    }

    // Returns an empty string on failure, which openStreams() treats as the end of the target.
    // Reference and ngIRCd have no log-in step here and so get a fixed non-empty text. The control
    // pointer is set for the harness alone and is used in that branch alone.
    std::string newTag(ControlSayer* control, const std::string& name, std::size_t i) {
        switch (m_target.kind) {
            case Kind::Reference:
            case Kind::Ngircd: return "x";
            case Kind::Harness: return control->call("T\n");
            case Kind::Velorin:
            case Kind::VelorinEvents:
            case Kind::Site: {
                const std::string body = bench::formBody(
                    {{"action", "/login"}, {"user", name}, {"password", ""}, {"channel", m_options.room}, {"sex", ""}});
                // The log-in goes to loginPortOf(), which on a site is the node after the one that
                // will carry the stream. No answer in time and a page without a usertag both give
                // an empty tag.
                const auto page = bench::exchange(kHost, loginPortOf(i), bench::postRequest("/", body), 10s);
                if (!page) return {};
                return bench::findUsertag(*page).value_or("");
            }
        }
        return {};
    }

    bool openStreams(TargetResult& result) {
        std::unique_ptr<ControlSayer> control;
        // One control connection serves all the tag requests and closes when this function
        // returns.
        if (m_target.kind == Kind::Harness) control = std::make_unique<ControlSayer>(m_target.controlPort, "");
        const std::string path = m_target.kind == Kind::Reference       ? "/"
                                 : m_target.kind == Kind::VelorinEvents ? "/events"
                                                                        : "/push";
        const auto n = static_cast<std::size_t>(m_options.members);
        for (std::size_t i = 0; i < n; ++i) {
            const std::string name = nameOf(i);
            const std::string tag = newTag(control.get(), name, i);
            if (tag.empty()) {
                result.failure = "no usertag for chatter " + std::to_string(i);
                return false;
            }
            // Appended in member order, so m_tags[i] belongs to nameOf(i). makeSayer() relies on
            // that to speak as a member.
            m_tags.push_back(tag);
            const std::string query = bench::formBody(
                {{"usertag", tag}, {"channel", m_options.room}, {"user", name}, {"password", ""}, {"sex", ""}});
            // An IRC member registers and joins; the first one makes the channel and opens it to
            // the publishers, who are not members (-n).
            const std::string opening =
                m_target.kind == Kind::Ngircd
                    ? "NICK " + name + "\r\nUSER " + name + " 0 * :" + name + "\r\nJOIN " + channel() + "\r\n" +
                          (i == 0 ? "MODE " + channel() + " -n\r\n" : "")
                    : bench::getRequest(path + "?" + query);
            const int fd = bench::connectTo(kHost, streamPortOf(i), sourceOf(i));
            if (fd < 0 || !bench::sendAll(fd, opening)) {
                bench::closeQuietly(fd);
                result.failure = "cannot open stream " + std::to_string(i);
                return false;
            }
            m_reader.add(fd);
            // The first chatter makes the room, and a room being made refuses an address that
            // already has two streams open: nobody else may be opening meanwhile.
            const std::size_t ahead = i == 0 ? 1 : kOpeningAhead;
            const auto deadline = std::chrono::steady_clock::now() + 30s;
            // The left side is the number of streams that were opened but have neither started nor
            // closed. With 100 added, 30 started and 6 closed, 64 are pending and the loop waits.
            // For the first member the limit is 1, so nothing else opens until that one is
            // settled.
            while (m_reader.size() - m_reader.initCount() - m_reader.closedCount() >= ahead) {
                if (std::chrono::steady_clock::now() > deadline) {
                    result.failure = "streams do not start" + firstRefusal();
                    return false;
                }
                std::this_thread::sleep_for(200us);
            }
        }
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        // Closed streams count as settled, so refusals do not hold the loop for the full minute;
        // the check below then reports them.
        while (m_reader.initCount() + m_reader.closedCount() < n && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(1ms);
        if (m_reader.initCount() < n) {
            result.failure = std::to_string(n - m_reader.initCount()) + " of " + std::to_string(n) +
                             " streams were refused or did not start" + firstRefusal();
            return false;
        }
        return true;
    }

    // What the server answered instead of a stream, for the failure line.
    std::string firstRefusal() {
        // The reader is stopped for good, so this may be called just where the target is being
        // given up, as both callers do. Stopping it first lets the streams' state be read.
        m_reader.stop();
        for (std::size_t i = 0; i < m_reader.size(); ++i) {
            const auto& stream = m_reader.stream(i);
            // Picks the lowest-numbered stream that never started. Where there is none, the text
            // stays empty and the failure line ends without a reason.
            if (!stream.initSeen) {
                return "; the first (chatter " + std::to_string(i) + ", " + std::to_string(stream.bytes) +
                       " bytes): " + bench::refusalReason(stream.framer.refusal());
            }
        }
        return {};
    }

    // Waits until no push line has arrived for `quiet` (or `limit` passes).
    void waitQuiet(std::chrono::milliseconds quiet, std::chrono::seconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        // Every change in the line count restarts the quiet period. With 500 ms asked for, the
        // function returns about 500 to 520 ms after the last arrival, as it looks every 20 ms.
        // Running into the limit is not an error; the caller goes on with what it has.
        auto lines = m_reader.pushLines();
        auto lastChange = std::chrono::steady_clock::now();
        while (std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(20ms);
            const auto now = m_reader.pushLines();
            if (now != lines) {
                lines = now;
                lastChange = std::chrono::steady_clock::now();
            } else if (std::chrono::steady_clock::now() - lastChange >= quiet) {
                return;
            }
        }
    }

    // An IRC channel name starts with a hash sign, so the room's name gets one in front.
    std::string channel() const { return "#" + m_options.room; }

    // The index chooses the member whose name and tag the lines carry, and on a site also the node
    // they are posted to. Senders 0 to 3 on three nodes therefore post to nodes 0, 1, 2 and 0. The
    // index must be below the number of opened streams; for ngIRCd it is not used.
    std::unique_ptr<Sayer> makeSayer(std::size_t chatter) {
        if (m_target.kind == Kind::Ngircd) {
            // A nick of its own for each publisher ever made: one of an earlier phase may not have gone yet.
            static std::atomic<int> publishers{0};
            return std::make_unique<IrcSayer>(m_target.streamPort, channel(),
                                              "p" + std::to_string(::getpid() % 100000) + "x" + std::to_string(publishers++));
        }
        const std::string name = nameOf(chatter);
        const std::string& tag = m_tags[chatter];
        if (m_target.kind == Kind::Velorin || m_target.kind == Kind::VelorinEvents || m_target.kind == Kind::Site)
            return std::make_unique<MsgSayer>(streamPortOf(chatter), m_options.room, tag);
        // The fields of a B line are separated by tabs, and the prefix ends with one, so say() can
        // append the text directly.
        return std::make_unique<ControlSayer>(m_target.controlPort, "B " + m_options.room + "\t" + name + "\t" + tag + "\t");
    }

    // Closed streams are left out, so that waiting does not hang on members who can get nothing
    // more. lostLines() does count them, so a server that drops streams still shows lost lines.
    std::size_t liveMembers() const { return m_reader.size() - m_reader.closedCount(); }

    // Waits until every live member has every line that was sent, or progress stops.
    void drain(int phase, std::uint64_t sentOk) {
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        auto delivered = m_reader.deliveries(phase);
        auto lastChange = std::chrono::steady_clock::now();
        while (std::chrono::steady_clock::now() < deadline) {
            // The goal is accepted lines times live members: 500 lines to 1000 members are 500,000
            // deliveries. The product is worked out anew on each pass, so a stream that closes
            // meanwhile lowers it.
            if (m_reader.deliveries(phase) >= sentOk * liveMembers()) return;
            std::this_thread::sleep_for(5ms);
            if (m_reader.deliveries(phase) != delivered) {
                delivered = m_reader.deliveries(phase);
                lastChange = std::chrono::steady_clock::now();
            } else if (std::chrono::steady_clock::now() - lastChange > 2s) {
                return;
            }
        }
    }

    static double ownCpu() {
        // User and system time of the whole process, so the reader threads and the sender threads
        // are both in it.
        rusage usage{};
        ::getrusage(RUSAGE_SELF, &usage);
        const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
        return seconds(usage.ru_utime) + seconds(usage.ru_stime);
    }

    void finishPhase(int phase, PhaseResult& result, std::int64_t firstSend, std::int64_t lastSend,
                     double cpuBefore, double ownCpuBefore) {
        // Called after drain(), so the server's work on the last deliveries is included, and so is
        // the time drain() spent waiting.
        result.serverCpu = sample().cpuSeconds - cpuBefore;
        result.clientCpu = ownCpu() - ownCpuBefore;
        result.deliveries = m_reader.deliveries(phase);
        // Taking the later of the two keeps the duration from becoming negative when nothing
        // arrived in this phase.
        const std::int64_t last = std::max(m_reader.lastArrivalNs(phase), lastSend);
        result.seconds = static_cast<double>(last - firstSend) / 1e9;
        result.sendSeconds = static_cast<double>(lastSend - firstSend) / 1e9;
        LatencyHistogram latencies;
        m_reader.mergeLatencies(phase, latencies);
        // The histogram holds nanoseconds; dividing by 1e6 gives the milliseconds that the rows
        // print.
        result.min = static_cast<double>(latencies.quantile(0.0)) / 1e6;
        result.p50 = static_cast<double>(latencies.quantile(0.50)) / 1e6;
        result.p99 = static_cast<double>(latencies.quantile(0.99)) / 1e6;
        result.p999 = static_cast<double>(latencies.quantile(0.999)) / 1e6;
        result.max = static_cast<double>(latencies.max()) / 1e6;
    }

    // One line first: a server that takes lines but never delivers them has nothing to measure.
    bool probe(TargetResult& result) {
        auto sayer = makeSayer(0);
        const std::uint64_t seq = m_nextSeq++;
        // The mark carries the phase, the sequence number and the send time. The reader takes
        // these from the received text to count deliveries by phase and to work out each latency.
        if (!sayer->say(bench::markText({kProbePhase, seq, bench::steadyNanoseconds()}))) {
            result.failure = "the server refused a public line";
            return false;
        }
        drain(kProbePhase, 1);
        // Compares with the live members at this moment. One line is enough to tell a server that
        // accepts lines without passing them on, before any round is spent on it.
        if (m_reader.deliveries(kProbePhase) < liveMembers()) {
            result.failure = "a public line reached " + std::to_string(m_reader.deliveries(kProbePhase)) + " of " +
                             std::to_string(liveMembers()) + " chatters";
            return false;
        }
        return true;
    }

    PhaseResult atFixedRate(int phase) {
        PhaseResult result;
        SeqRange& range = m_ranges[phase];
        auto sayer = makeSayer(0);
        // Sampled after the Sayer was made, so connecting and, for IRC, registering are not
        // charged to the phase.
        const double cpuBefore = sample().cpuSeconds;
        const double ownCpuBefore = ownCpu();
        range.first = m_nextSeq;
        // At 100 lines/s for 5 s this is 500 lines with a period of 10 ms. A rate of zero would
        // break the division below, and parse() refuses it.
        const auto count = static_cast<std::uint64_t>(std::llround(m_options.rate * m_options.rateSeconds));
        const auto period = std::chrono::nanoseconds(static_cast<std::int64_t>(1e9 / m_options.rate));
        const auto start = std::chrono::steady_clock::now();
        std::int64_t firstSend = 0;
        std::int64_t lastSend = 0;
        for (std::uint64_t i = 0; i < count; ++i) {
            // Each send time is counted from the start of the phase and not from the previous
            // line, so delays do not add up. If an answer takes 25 ms at a period of 10 ms, the
            // lines that are overdue go out back to back until the schedule is met again.
            std::this_thread::sleep_until(start + period * static_cast<std::int64_t>(i));
            const std::uint64_t seq = m_nextSeq++;
            // Stamped before the line is sent, so the latency includes the way to the server and
            // its handling of the request.
            lastSend = bench::steadyNanoseconds();
            if (i == 0) firstSend = lastSend;
            if (sayer->say(bench::markText({phase, seq, lastSend}))) {
                ++result.linesSent;
            } else {
                ++result.sendFailures;
                // The number is used up either way. Noting it here lets lostLines() leave it out.
                range.failed.push_back(seq);
            }
        }
        range.end = m_nextSeq;
        drain(phase, result.linesSent);
        finishPhase(phase, result, firstSend, lastSend, cpuBefore, ownCpuBefore);
        return result;
    }

    PhaseResult atFullSpeed(int phase) {
        PhaseResult result;
        SeqRange& range = m_ranges[phase];
        std::vector<std::unique_ptr<Sayer>> sayers;
        // Each sender speaks as a member of its own, so there cannot be more senders than members:
        // 4 senders with 2 members become 2. At least one is kept.
        const auto senders = static_cast<std::size_t>(std::max(1, std::min(m_options.senders, m_options.members)));
        for (std::size_t k = 0; k < senders; ++k) sayers.push_back(makeSayer(k));
        const double cpuBefore = sample().cpuSeconds;
        const double ownCpuBefore = ownCpu();
        range.first = m_nextSeq;
        // The threads draw numbers from this shared counter, and m_nextSeq takes over its value
        // after they have joined. Until then m_nextSeq is out of date.
        std::atomic<std::uint64_t> nextSeq{m_nextSeq};
        std::atomic<std::uint64_t> sentOk{0};
        std::atomic<std::int64_t> lastSend{0};
        std::mutex failedMutex;
        const std::int64_t firstSend = bench::steadyNanoseconds();
        const std::int64_t endNs = firstSend + static_cast<std::int64_t>(m_options.fullSeconds * 1e9);
        const auto window = static_cast<std::uint64_t>(std::max(1, m_options.window));
        const std::uint64_t first = range.first;

        std::vector<std::thread> threads;
        for (auto& sayer : sayers) {
            // The lambda holds a plain pointer to its Sayer. The vector owns the object and is not
            // touched until the threads have joined, so the pointer stays valid.
            threads.emplace_back([&, s = sayer.get()] {
                for (;;) {
                    // Lines in flight: sent, but not yet with every live member.
                    while (bench::steadyNanoseconds() < endNs) {
                        const std::uint64_t started = nextSeq.load() - first;
                        // At least 1, so that the division below also works when every stream has
                        // closed.
                        const std::size_t live = std::max<std::size_t>(liveMembers(), 1);
                        // Deliveries divided by live members is the average number of lines that
                        // have reached everybody. With a window of 256, 1000 members and 50,000
                        // deliveries that is 50 lines, so a sender may go on while fewer than 306
                        // have been started.
                        if (started < window + m_reader.deliveries(phase) / live) break;
                        std::this_thread::sleep_for(20us);
                    }
                    // The clock is read again because the wait above also ends when time is up.
                    // The same reading becomes the send time in the mark.
                    const std::int64_t now = bench::steadyNanoseconds();
                    if (now >= endNs) return;
                    const std::uint64_t seq = nextSeq++;
                    if (s->say(bench::markText({phase, seq, now}))) {
                        ++sentOk;
                    } else {
                        // The vector is shared by all senders and has no protection of its own.
                        // Failures are rare enough in a working run that the lock does not weigh
                        // on the speed.
                        std::scoped_lock lock(failedMutex);
                        range.failed.push_back(seq);
                    }
                    std::int64_t seen = lastSend.load();
                    // Raises lastSend to the largest time seen. Threads may get here out of order,
                    // so a plain store could put back an older time. When the exchange fails it
                    // loads the current value into seen, and the loop ends once that is not older
                    // than now.
                    while (seen < now && !lastSend.compare_exchange_weak(seen, now)) {
                    }
                }
            });
        }
        // All threads must have ended before range.failed is read without the lock and before the
        // counters are taken as final.
        for (auto& t : threads) t.join();
        m_nextSeq = nextSeq.load();
        range.end = m_nextSeq;
        result.linesSent = sentOk.load();
        result.sendFailures = range.failed.size();
        drain(phase, result.linesSent);
        finishPhase(phase, result, firstSend, lastSend.load(), cpuBefore, ownCpuBefore);
        return result;
    }

    // Lines that some chatter never got: every chatter counts, a closed stream too.
    std::uint64_t lostLines(const SeqRange& range) const {
        std::uint64_t lost = 0;
        for (std::size_t i = 0; i < m_reader.size(); ++i) {
            const auto& stream = m_reader.stream(i);
            // Walks every number of the phase for every stream, so 500 lines and 1000 members are
            // 500,000 lookups. This runs in finish(), outside the measured time.
            for (std::uint64_t seq = range.first; seq < range.end; ++seq)
                if (!stream.hasSeen(seq)) ++lost;
        }
        // The loop above also counted refused lines as missing, and this takes them back. With 3
        // chatters, 10 lines and one of them refused, it added 3 and these are removed again,
        // which leaves 0. A refused line that still reached a chatter was not counted for that
        // one, so it is not subtracted either.
        for (const std::uint64_t seq : range.failed)
            for (std::size_t i = 0; i < m_reader.size(); ++i)
                if (!m_reader.stream(i).hasSeen(seq)) --lost;  // never sent, so not lost
        return lost;
    }

    const Options& m_options;
    const Target& m_target;
    // Built from m_options and m_target, so it has to stay declared after them: members are
    // initialised in the order of their declaration.
    PushReader m_reader{m_options.readerThreads, m_target.kind == Kind::VelorinEvents ? bench::Framing::Events
                                                 : m_target.kind == Kind::Ngircd      ? bench::Framing::Irc
                                                                                       : bench::Framing::PushLines};
    std::vector<std::string> m_tags;
    // Runs on from the probe through all phases and does not start again, so a number stands for
    // one line within a target. The streams' records of seen numbers and duplicates depend on
    // that.
    std::uint64_t m_nextSeq = 0;
    // Indexed by phase number, with the entry for the probe left unused.
    SeqRange m_ranges[PushReader::kMaxPhases];
    std::int64_t m_rssBefore = 0;
};

// ---- report

std::string fixed(double value, int decimals) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

// One line of the table and of the summary file. The getter is a plain function pointer, so the
// lambdas in kRows cannot capture anything. The key is what a reader of the summary file looks
// for, so renaming one breaks comparison with older files.
struct Row {
    std::string name;
    std::string key;  // for the summary file
    int decimals;
    double (*get)(const TargetResult&);
};

double medianRate(const TargetResult& r, double (*get)(const PhaseResult&)) { return medianOf(r.rate, get); }
double medianFull(const TargetResult& r, double (*get)(const PhaseResult&)) { return medianOf(r.full, get); }
double lost(const TargetResult& r) {
    const auto get = [](const PhaseResult& p) { return static_cast<double>(p.lost); };
    return sumOf(r.rate, get) + sumOf(r.full, get);
}
// Adds unlike things, streams and repeated lines, which is enough for its use: the verdict asks
// whether the sum is zero.
double badStreams(const TargetResult& r) {
    return static_cast<double>(r.malformed + r.unfinished + r.refused + r.duplicates);
}

// Phase figures are medians over the rounds; counts of faults are totals.
const Row kRows[] = {
    {"streams opened in (s)", "open_s", 2, [](const TargetResult& r) { return r.openSeconds; }},
    {"memory per chatter, RSS growth (B)", "rss_per_chatter_B", 0, [](const TargetResult& r) { return r.rssPerChatter; }},
    {"memory per chatter, peak growth (B)", "peak_per_chatter_B", 0,
     [](const TargetResult& r) { return r.peakPerChatter; }},
    {"memory per chatter, heap in use (B)", "heap_per_chatter_B", 0,
     [](const TargetResult& r) { return r.heapPerChatter; }},
    {"memory per chatter at the end (B)", "rss_end_per_chatter_B", 0,
     [](const TargetResult& r) { return r.rssPerChatterAfterFull; }},
    {"rate: lines/s sent", "rate_lines_per_s", 1,
     [](const TargetResult& r) { return medianRate(r, [](const PhaseResult& p) { return p.linesPerSecond(); }); }},
    {"rate: latency min (ms)", "rate_min_ms", 3,
     [](const TargetResult& r) { return medianRate(r, [](const PhaseResult& p) { return p.min; }); }},
    {"rate: latency p50 (ms)", "rate_p50_ms", 3,
     [](const TargetResult& r) { return medianRate(r, [](const PhaseResult& p) { return p.p50; }); }},
    {"rate: latency p99 (ms)", "rate_p99_ms", 3,
     [](const TargetResult& r) { return medianRate(r, [](const PhaseResult& p) { return p.p99; }); }},
    {"rate: latency max (ms)", "rate_max_ms", 3,
     [](const TargetResult& r) { return medianRate(r, [](const PhaseResult& p) { return p.max; }); }},
    {"rate: server CPU per line (ms)", "rate_cpu_ms_per_line", 3, [](const TargetResult& r) {
         return medianRate(r, [](const PhaseResult& p) {
             // Two seconds of server CPU over 500 lines are 4 ms per line. A phase in which no
             // line was accepted gives 0.
             return p.linesSent ? p.serverCpu * 1e3 / static_cast<double>(p.linesSent) : 0;
         });
     }},
    {"full: lines/s sent", "full_lines_per_s", 0,
     [](const TargetResult& r) { return medianFull(r, [](const PhaseResult& p) { return p.linesPerSecond(); }); }},
    {"full: deliveries/s", "full_deliveries_per_s", 0,
     [](const TargetResult& r) { return medianFull(r, [](const PhaseResult& p) { return p.deliveriesPerSecond(); }); }},
    {"full: latency p50 (ms)", "full_p50_ms", 3,
     [](const TargetResult& r) { return medianFull(r, [](const PhaseResult& p) { return p.p50; }); }},
    {"full: latency p99 (ms)", "full_p99_ms", 3,
     [](const TargetResult& r) { return medianFull(r, [](const PhaseResult& p) { return p.p99; }); }},
    {"full: server CPU (cores)", "full_server_cores", 2, [](const TargetResult& r) {
         // CPU seconds over elapsed seconds: 6 s of CPU in 5 s are 1.20 cores, so a server with
         // several threads can go above 1.
         return medianFull(r, [](const PhaseResult& p) { return p.seconds > 0 ? p.serverCpu / p.seconds : 0; });
     }},
    {"full: server CPU per delivery (us)", "full_cpu_us_per_delivery", 3, [](const TargetResult& r) {
         return medianFull(r, [](const PhaseResult& p) { return p.cpuMicrosPerDelivery(); });
     }},
    {"full: client CPU (cores)", "full_client_cores", 2, [](const TargetResult& r) {
         return medianFull(r, [](const PhaseResult& p) { return p.seconds > 0 ? p.clientCpu / p.seconds : 0; });
     }},
    {"lost lines (all rounds)", "lost", 0, lost},
    {"send failures (all rounds)", "send_failures", 0,
     [](const TargetResult& r) {
         const auto get = [](const PhaseResult& p) { return static_cast<double>(p.sendFailures); };
         return sumOf(r.rate, get) + sumOf(r.full, get);
     }},
    {"streams closed by the server", "closed_by_server", 0,
     [](const TargetResult& r) { return static_cast<double>(r.closedByServer); }},
    {"streams malformed, cut, or duplicated lines", "malformed", 0, badStreams},
    // Zero where the target has no Redis.
    {"redis: evalsha calls per line", "redis_evalsha_per_line", 2,
     [](const TargetResult& r) { return r.linesSent ? static_cast<double>(r.evalshaCalls) / static_cast<double>(r.linesSent) : 0; }},
    {"redis: evalsha time per call (us)", "redis_evalsha_us_per_call", 2,
     [](const TargetResult& r) { return r.evalshaUsecPerCall; }},
    {"redis: every command's time per line (us)", "redis_us_per_line", 2,
     [](const TargetResult& r) { return r.linesSent ? r.redisUsec / static_cast<double>(r.linesSent) : 0; }},
    {"redis: largest SLOWLOG entry (us)", "redis_slowlog_max_us", 0, [](const TargetResult& r) { return r.slowlogMaxUsec; }},
};

// The results must be in the same order as options.targets, with the reference first, because
// names are looked up by index and each ratio is taken against the first result.
void report(const Options& options, const std::vector<TargetResult>& results) {
    std::printf("\nfanout: %d chatters in room \"%s\"; %d rounds of %g lines/s for %g s and full speed for %g s "
                "(%d senders, at most %d lines in flight); medians over the rounds\n",
                options.members, options.room.c_str(), options.rounds, options.rate, options.rateSeconds,
                options.fullSeconds, options.senders, options.window);
    std::printf("%-44s", "");
    for (const auto& target : options.targets) std::printf("%14s", target.label.c_str());
    // One ratio column for each target after the first, in the order in which the rows below fill
    // them.
    for (std::size_t t = 1; t < options.targets.size(); ++t)
        std::printf("%16s", (options.targets[t].label + "/ref").c_str());
    std::printf("\n");
    std::ofstream summary;
    if (!options.summaryFile.empty()) {
        // Opened for appending, so several runs can share one file. Each run starts with a labels
        // line that names the columns of the lines after it.
        summary.open(options.summaryFile, std::ios::app);
        summary << "fanout\t" << options.members << "\tlabels";
        for (const auto& target : options.targets) summary << '\t' << target.label;
        summary << '\n';
    }
    for (const Row& row : kRows) {
        std::printf("%-44s", row.name.c_str());
        for (const auto& result : results) std::printf("%14s", fixed(row.get(result), row.decimals).c_str());
        // The ratio is the target's value over the reference's. A latency of 2 ms against 4 ms
        // prints 0.50, so less than 1 is good for latency, CPU and memory, and bad for speed. A
        // reference value of zero prints a dash.
        const double base = row.get(results.front());
        for (std::size_t t = 1; t < results.size(); ++t) {
            const double value = row.get(results[t]);
            std::printf("%16s", base != 0 ? fixed(value / base, 2).c_str() : "-");
        }
        std::printf("\n");
        if (summary) {
            summary << "fanout\t" << options.members << '\t' << row.key;
            for (const auto& result : results) summary << '\t' << fixed(row.get(result), row.decimals);
            summary << '\n';
        }
    }
    std::printf("%-44s", "full: deliveries/s in each round");
    for (std::size_t t = 0; t < results.size(); ++t) {
        std::string each;
        // In thousands and without decimals: 1,234,567 deliveries/s print as 1235k. The rounds
        // stand in the order they were run, which shows a disturbed one that the median hides.
        for (const auto& p : results[t].full) each += " " + fixed(p.deliveriesPerSecond() / 1000, 0) + "k";
        std::printf("  %s:%s", options.targets[t].label.c_str(), each.c_str());
    }
    std::printf("\n");
    for (std::size_t t = 0; t < results.size(); ++t)
        if (!results[t].failure.empty())
            std::printf("%s: FAILED: %s\n", options.targets[t].label.c_str(), results[t].failure.c_str());

    // The product owner's targets, for each target measured against the reference.
    const auto deliveries = [](const TargetResult& r) {
        return medianFull(r, [](const PhaseResult& p) { return p.deliveriesPerSecond(); });
    };
    const auto p99 = [](const TargetResult& r) { return medianRate(r, [](const PhaseResult& p) { return p.p99; }); };
    const auto cpuPerDelivery = [](const TargetResult& r) {
        return medianFull(r, [](const PhaseResult& p) { return p.cpuMicrosPerDelivery(); });
    };
    const TargetResult& reference = results.front();
    // Found by its label, because its kind is Reference like that of the main one. A yardstick
    // that failed stays null, and the comparisons with it are then not printed.
    const TargetResult* coalescing = nullptr;
    for (std::size_t t = 1; t < results.size(); ++t)
        if (options.targets[t].label == "coalescing" && results[t].failure.empty()) coalescing = &results[t];
    const TargetResult* irc = nullptr;
    for (std::size_t t = 1; t < results.size(); ++t)
        if (options.targets[t].kind == Kind::Ngircd && results[t].failure.empty()) irc = &results[t];
    for (std::size_t t = 1; t < results.size(); ++t) {
        const TargetResult& r = results[t];
        // Failed targets and the yardsticks themselves get no verdicts. The coalescing reference
        // is left out here through its kind.
        if (!r.failure.empty() || options.targets[t].kind == Kind::Reference || options.targets[t].kind == Kind::Ngircd)
            continue;
        const char* who = options.targets[t].label.c_str();
        if (coalescing) {
            const double cpu = cpuPerDelivery(r), yardstick = cpuPerDelivery(*coalescing);
            std::printf("target %s: server CPU per delivery at most the coalescing reference's: %s (%.3f us vs %.3f us)\n",
                        who, cpu <= yardstick ? "met" : "MISSED", cpu, yardstick);
            // A yardstick without deliveries gives a ratio of 0, which prints as missed and not as
            // an endless speed-up.
            const double speed = deliveries(*coalescing) > 0 ? deliveries(r) / deliveries(*coalescing) : 0;
            std::printf("target %s: full-speed deliveries/s >= 1.5x the coalescing reference: %s (%.2fx)\n", who,
                        speed >= 1.5 ? "met" : "MISSED", speed);
        }
        if (irc) {
            const double cpu = cpuPerDelivery(r), yardstick = cpuPerDelivery(*irc);
            std::printf("target %s: server CPU per delivery at most ngIRCd's: %s (%.3f us vs %.3f us)\n", who,
                        cpu <= yardstick ? "met" : "MISSED", cpu, yardstick);
            const double speed = deliveries(*irc) > 0 ? deliveries(r) / deliveries(*irc) : 0;
            // The demand depends on the size of the room: twice ngIRCd's speed from 1000 members
            // on, and equal speed below that.
            const double wanted = options.members >= 1000 ? 2.0 : 1.0;
            std::printf("target %s: full-speed deliveries/s >= %.0fx ngIRCd's: %s (%.2fx)\n", who, wanted,
                        speed >= wanted ? "met" : "MISSED", speed);
        }
        const double ratio = deliveries(reference) > 0 ? deliveries(r) / deliveries(reference) : 0;
        std::printf("target %s: full-speed deliveries/s >= 3x reference: %s (%.2fx)\n", who,
                    ratio >= 3 ? "met" : "MISSED", ratio);
        std::printf("target %s: p99 at %g lines/s under 5 ms: %s (%.3f ms)\n", who, options.rate,
                    p99(r) < 5 ? "met" : "MISSED", p99(r));
        // Uses the growth measured after opening the streams, not the figure from the end of the
        // run.
        std::printf("target %s: memory per chatter under 4 KiB: %s (%.0f B)\n", who,
                    r.rssPerChatter < 4096 ? "met" : "MISSED", r.rssPerChatter);
        // Both values are whole counts held as doubles, so comparing their sum with zero is exact.
        std::printf("target %s: every chatter got every line, streams well-formed: %s\n", who,
                    lost(r) + badStreams(r) == 0 ? "yes" : "NO");
        // The remaining verdicts are for a site of nodes alone.
        if (options.targets[t].kind != Kind::Site) continue;
        for (std::size_t s = 0; s < results.size(); ++s) {
            // The extra hop is judged against the target labelled velorin in the same run; without
            // one that worked, no line is printed. A p99 of 3.5 ms on the site and 2.0 ms there is
            // 1.5 ms added, which meets the goal.
            if (options.targets[s].label != "velorin" || !results[s].failure.empty()) continue;
            const double added = p99(r) - p99(results[s]);
            std::printf("target %s: the hop's added p99 at %g lines/s at most 2 ms: %s (%.3f ms)\n", who, options.rate,
                        added <= 2 ? "met" : "MISSED", added);
        }
        std::printf("target %s: largest SLOWLOG entry under 1 ms: %s (%.0f us, %s; %llu of %llu entries 1 ms or more)\n",
                    who, r.slowlogMaxUsec < 1000 ? "met" : "MISSED", r.slowlogMaxUsec, r.slowlogMaxCommand.c_str(),
                    static_cast<unsigned long long>(r.slowlogOverMs), static_cast<unsigned long long>(r.slowlogEntries));
    }
}

// ---- arguments

std::vector<std::string> splitCommas(const std::string& text) {
    std::vector<std::string> parts;
    std::stringstream in(text);
    // An empty field between two commas is kept as an empty part, while a comma at the very end
    // adds none: "a,,b" gives three parts and "a,b," gives two.
    for (std::string part; std::getline(in, part, ',');) parts.push_back(part);
    return parts;
}

void usage() {
    std::cerr << "usage: fanout --n N [--room NAME] [--senders K] [--window W] [--seconds S] [--rate R]\n"
                 "              [--rate-seconds S] [--rounds R] [--threads T] [--addresses A] [--summary FILE]\n"
                 "              --reference PORT,CONTROL,PID [--coalescing PORT,CONTROL,PID]\n"
                 "              [--velorin LISTENPORT,PID] [--velorin-base LISTENPORT,PID] [--velorin-events LISTENPORT,PID]\n"
                 "              [--velorin-tls TLSCLIENTPORT,PID] [--harness LISTENPORT,CONTROL,PID] [--ngircd PORT,PID]\n"
                 "  The reference is measured first; every other target is reported beside it and as a ratio.\n"
                 "  --coalescing is the reference started with --coalesce: the yardstick for CPU per delivery.\n"
                 "  --velorin-base is another build of velorin, measured in the same rounds to compare two builds.\n"
                 "  --ngircd is an IRC server with a listener on PORT: members join one channel named after the room.\n"
                 "  --site LABEL,REDISPORT,PORT:PID[,PORT:PID...] is velorin on several nodes of one Redis: each member\n"
                 "         logs in on the next node after its stream's, senders round-robin; CPU and memory are summed.\n";
}

bool parse(int argc, char** argv, Options& options) {
    // Every option takes a value, so a name at the end of the line is refused. Numbers that cannot
    // be read make std::stoi or std::stod throw, and main() shows the usage text for both cases.
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (i + 1 >= argc) return false;
        const std::string value = argv[++i];
        if (arg == "--n") options.members = std::stoi(value);
        else if (arg == "--room") options.room = value;
        else if (arg == "--senders") options.senders = std::stoi(value);
        else if (arg == "--window") options.window = std::stoi(value);
        else if (arg == "--seconds") options.fullSeconds = std::stod(value);
        else if (arg == "--rate") options.rate = std::stod(value);
        else if (arg == "--rate-seconds") options.rateSeconds = std::stod(value);
        else if (arg == "--threads") options.readerThreads = std::stoi(value);
        else if (arg == "--rounds") options.rounds = std::clamp(std::stoi(value), 1, kMaxRounds);
        else if (arg == "--addresses") options.addresses = std::clamp(std::stoi(value), 1, 254);
        else if (arg == "--summary") options.summaryFile = value;
        else if (arg == "--site") {
            const auto parts = splitCommas(value);
            // A label, the Redis port and at least one node are needed.
            if (parts.size() < 3) return false;
            Target target;
            target.kind = Kind::Site;
            target.label = parts[0];
            target.redisPort = static_cast<unsigned short>(std::stoi(parts[1]));
            for (std::size_t p = 2; p < parts.size(); ++p) {
                const auto colon = parts[p].find(':');
                if (colon == std::string::npos) return false;
                target.nodes.push_back({static_cast<unsigned short>(std::stoi(parts[p].substr(0, colon))),
                                        static_cast<pid_t>(std::stoi(parts[p].substr(colon + 1)))});
            }
            // The single fields take the first node's values, but with nodes filled in, the port
            // lookups and the sampling go by the list.
            target.streamPort = target.listenPort = target.nodes.front().port;
            target.pid = target.nodes.front().pid;
            options.targets.push_back(target);
        }
        else if (arg == "--reference" || arg == "--coalescing" || arg == "--velorin" || arg == "--velorin-base" ||
                 arg == "--harness" || arg == "--velorin-events" || arg == "--velorin-tls" || arg == "--ngircd") {
            const auto parts = splitCommas(value);
            Target target;
            if (arg == "--velorin" || arg == "--velorin-base" || arg == "--velorin-events" || arg == "--velorin-tls" ||
                arg == "--ngircd") {
                if (parts.size() != 2) return false;
                // Over TLS the client speaks plain text to a local TLS client in between;
                // the CPU figures are the server's own, taken from its PID.
                target.kind = arg == "--ngircd"           ? Kind::Ngircd
                              : arg == "--velorin-events" ? Kind::VelorinEvents
                                                          : Kind::Velorin;
                target.label = arg == "--velorin"         ? "velorin"
                               : arg == "--velorin-base"  ? "base"
                               : arg == "--ngircd"        ? "ngircd"
                               : arg == "--velorin-tls"   ? "tls"
                                                          : "events";
                // Streams and requests use the same port for these kinds. For ngIRCd it is the
                // port that both members and publishers connect to.
                target.streamPort = target.listenPort = static_cast<unsigned short>(std::stoi(parts[0]));
                target.pid = std::stoi(parts[1]);
            } else {
                if (parts.size() != 3) return false;
                target.kind = arg == "--harness" ? Kind::Harness : Kind::Reference;
                target.label = arg == "--harness" ? "harness" : arg == "--reference" ? "reference" : "coalescing";
                target.streamPort = target.listenPort = static_cast<unsigned short>(std::stoi(parts[0]));
                target.controlPort = static_cast<unsigned short>(std::stoi(parts[1]));
                target.pid = std::stoi(parts[2]);
            }
            // Goes to the front wherever it stands on the command line; the others keep their
            // order. report() and the final check below both expect the reference at index 0.
            if (arg == "--reference") options.targets.insert(options.targets.begin(), target);
            else options.targets.push_back(target);
        } else {
            return false;
        }
    }
    return !options.targets.empty() && options.targets.front().label == "reference" && options.members > 0 &&
           options.rate > 0;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    try {
        if (!parse(argc, argv, options)) {
            usage();
            return 2;
        }
    } catch (const std::exception&) {
        usage();
        return 2;
    }
    // Without this, writing to a connection that the server has closed would end the whole
    // program. Now the write fails and is handled as a failed line or stream.
    signal(SIGPIPE, SIG_IGN);
    const long files = bench::raiseFileLimit();
    // The extra 256 leave room for descriptors other than the streams: 1000 members need a limit
    // of at least 1256. A result of zero or less skips the check.
    if (files > 0 && files < options.members + 256) {
        std::cerr << "fanout: the open-file limit (" << files << ") is too low for " << options.members
                  << " streams\n";
        return 2;
    }
    // Sized once, so results[t], options.targets[t], runs[t] and measured[t] belong to the same
    // target throughout.
    std::vector<TargetResult> results(options.targets.size());
    std::vector<std::unique_ptr<FanoutRun>> runs;
    std::vector<FanoutRun*> measured;
    for (std::size_t t = 0; t < options.targets.size(); ++t) {
        std::cerr << "fanout: " << options.targets[t].label << ", opening " << options.members << " streams...\n";
        runs.push_back(std::make_unique<FanoutRun>(options, options.targets[t]));
        // Null marks a target that is not to be measured. runs still owns its object, so streams
        // of a failed target are not torn down in the middle of another's rounds. Holding the runs
        // by pointer keeps the addresses in measured valid while the vector grows.
        measured.push_back(runs.back()->open(results[t]) ? runs.back().get() : nullptr);
    }
    for (int round = 0; round < options.rounds; ++round) {
        std::cerr << "fanout: round " << round + 1 << " of " << options.rounds << "\n";
        // All targets do the rate phase before any does full speed, so both kinds of measurement
        // lie close together in time between targets.
        for (const bool full : {false, true}) {
            for (std::size_t t = 0; t < runs.size(); ++t) {
                if (!measured[t]) continue;
                try {
                    if (full) measured[t]->atFullSpeed(round, results[t]);
                    else measured[t]->atFixedRate(round, results[t]);
                } catch (const std::exception& e) {
                    // The server went away (its /proc is gone): nothing more to measure on it.
                    results[t].failure = e.what();
                    // The target drops out of later rounds and of finish(). Its earlier rounds
                    // stay in the result, and the report marks it as failed.
                    measured[t] = nullptr;
                }
            }
        }
    }
    for (std::size_t t = 0; t < runs.size(); ++t)
        if (measured[t]) measured[t]->finish(results[t]);
    report(options, results);
    // The exit code tells whether every target could be measured. A missed goal or a lost line is
    // printed in the report but does not change it.
    for (const auto& r : results)
        if (!r.failure.empty()) return 1;
    return 0;
}
