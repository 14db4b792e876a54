// soak: many chatters joining, leaving and talking for a long time, to see whether the
// server's memory and descriptors stay flat and whether lines go missing. Rooms made by
// chatters, each kept open by one chatter that never leaves; the others leave (close
// their stream) and come back (a new /login and stream) at a steady rate, while lines
// marked with a sequence number go to the rooms. Every marked line must reach every
// chatter whose stream was in the room from before the line was sent until well after.
//
//   soak --port LISTENPORT --pid SERVERPID [--chatters 2000] [--seconds 600] [--rooms 10]
//        [--churn 20] [--lines 40] [--sample-seconds 30] [--addresses 200]
//
// --churn: departures (each followed by a return) a second; --lines: lines a second.
// Prints one line per sample (server RSS, open descriptors, online streams) and at the
// end the lost lines of the first and of the last sample period.

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "client/net.h"
#include "client/proc_stats.h"
#include "client/push_reader.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const std::string kHost = "127.0.0.1";
// What may pass between a line's answer and its arrival on a stream that stays.
constexpr auto kGrace = 3s;

struct Options {
    unsigned short port = 0;
    pid_t pid = 0;
    int chatters = 2000;
    double seconds = 600;
    int rooms = 10;
    double churn = 20;
    double lines = 40;
    double sampleSeconds = 30;
    int addresses = 200;
};

bool parse(int argc, char** argv, Options& o) {
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string arg = argv[i];
        const std::string value = argv[i + 1];
        if (arg == "--port") o.port = static_cast<unsigned short>(std::stoi(value));
        else if (arg == "--pid") o.pid = static_cast<pid_t>(std::stoi(value));
        else if (arg == "--chatters") o.chatters = std::stoi(value);
        else if (arg == "--seconds") o.seconds = std::stod(value);
        else if (arg == "--rooms") o.rooms = std::stoi(value);
        else if (arg == "--churn") o.churn = std::stod(value);
        else if (arg == "--lines") o.lines = std::stod(value);
        else if (arg == "--sample-seconds") o.sampleSeconds = std::stod(value);
        else if (arg == "--addresses") o.addresses = std::stoi(value);
        else return false;
    }
    return o.port != 0 && o.pid > 0 && o.rooms > 0 && o.chatters > o.rooms && o.addresses > 0;
}

long openDescriptors(pid_t pid) {
    std::error_code ec;
    long n = 0;
    for (auto it = std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
        ++n;
    return ec ? -1 : n;
}

// One stay of a chatter in its room: a stream of the reader, open from `in` to `out`.
struct Stay {
    std::size_t stream = 0;
    Clock::time_point in{};
    Clock::time_point out = Clock::time_point::max();
};

struct Chatter {
    std::string name;
    std::string room;
    std::string source;
    std::string tag;
    bool anchor = false;
    std::vector<Stay> stays;
};

struct Sent {
    std::uint64_t seq;
    int room;
    Clock::time_point at;  // when its answer came: the line was queued on every stream by then
};

class Soak {
public:
    explicit Soak(Options options) : m_o(std::move(options)), m_reader(4) {}

    int run() {
        bench::raiseFileLimit();
        for (int i = 0; i < m_o.chatters; ++i) {
            Chatter c;
            c.name = "k" + std::to_string(::getpid() % 100000) + "x" + std::to_string(i);
            c.anchor = i < m_o.rooms;
            c.room = "soak" + std::to_string(i % m_o.rooms);
            // The anchors make the rooms, each from an address of its own: a room being made
            // refuses an address that already has two streams open.
            c.source = "127.0.0." + std::to_string(c.anchor ? 2 + i : 2 + m_o.rooms + i % m_o.addresses);
            m_chatters.push_back(std::move(c));
        }
        const auto started = Clock::now();
        for (std::size_t i = 0; i < m_chatters.size(); ++i) {
            if (!enter(m_chatters[i])) {
                std::cerr << "soak: chatter " << i << " could not enter: " << m_lastFailure << "\n";
                return 1;
            }
        }
        std::printf("soak: %d chatters in %d rooms after %.1f s\n", m_o.chatters, m_o.rooms,
                    std::chrono::duration<double>(Clock::now() - started).count());
        std::printf("%8s %8s %10s %8s %9s %9s %8s\n", "seconds", "online", "rss_kb", "fds", "lines", "churned", "fails");
        const auto begin = Clock::now();
        sample(begin);

        std::atomic<bool> stop{false};
        std::thread talker([&] { talk(stop); });
        std::thread churner([&] { churn(stop); });
        const auto end = begin + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(m_o.seconds));
        auto nextSample = begin + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(m_o.sampleSeconds));
        while (Clock::now() < end) {
            std::this_thread::sleep_for(100ms);
            if (Clock::now() >= nextSample) {
                sample(begin);
                nextSample += std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(m_o.sampleSeconds));
            }
        }
        stop = true;
        talker.join();
        churner.join();
        std::this_thread::sleep_for(kGrace);
        sample(begin);
        m_reader.stop();
        report(begin, end);
        m_reader.closeAll();
        return 0;
    }

private:
    bool enter(Chatter& c) {
        const std::string body = bench::formBody(
            {{"action", "/login"}, {"user", c.name}, {"password", ""}, {"channel", c.room}, {"sex", ""}});
        const auto page = bench::exchange(kHost, m_o.port, bench::postRequest("/", body), 10s, c.source);
        const auto tag = page ? bench::findUsertag(*page) : std::nullopt;
        if (!tag) {
            m_lastFailure = page ? bench::refusalReason(*page) : "no answer to /login";
            return false;
        }
        c.tag = *tag;
        const std::string query =
            bench::formBody({{"usertag", c.tag}, {"channel", c.room}, {"user", c.name}, {"password", ""}, {"sex", ""}});
        const int fd = bench::connectTo(kHost, m_o.port, c.source);
        if (fd < 0 || !bench::sendAll(fd, bench::getRequest("/push?" + query))) {
            bench::closeQuietly(fd);
            m_lastFailure = "cannot open the stream";
            return false;
        }
        const std::size_t index = m_reader.add(fd);
        const auto deadline = Clock::now() + 10s;
        // In the room once "init" came: lines sent from then on are owed to it.
        while (!m_reader.streamInitSeen(index)) {
            if (m_reader.streamClosed(index) || Clock::now() > deadline) {
                m_lastFailure = "the stream brought no init";
                return false;
            }
            std::this_thread::sleep_for(200us);
        }
        std::scoped_lock lock(m_mutex);
        c.stays.push_back({index, Clock::now()});
        return true;
    }

    void leave(Chatter& c) {
        std::size_t stream;
        {
            std::scoped_lock lock(m_mutex);
            Stay& stay = c.stays.back();
            stay.out = Clock::now();
            stream = stay.stream;
        }
        // The reader closes the descriptor once it sees the end.
        m_reader.shutdownStream(stream);
    }

    void talk(const std::atomic<bool>& stop) {
        const auto gap = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / m_o.lines));
        auto next = Clock::now();
        std::uint64_t seq = 0;
        while (!stop) {
            std::this_thread::sleep_until(next);
            next += gap;
            // An anchor speaks: it is always in its room.
            const int room = static_cast<int>(seq % static_cast<std::uint64_t>(m_o.rooms));
            const Chatter& from = m_chatters[static_cast<std::size_t>(room)];
            const std::string text = bench::markText({0, seq, bench::steadyNanoseconds()});
            const std::string body = bench::formBody(
                {{"action", "/msg " + text}, {"usertag", from.tag}, {"channel", from.room}, {"tousertag", ""},
                 {"whisper", "no"}, {"color", ""}, {"act", ""}, {"face", ""}});
            const auto answer = bench::exchange(kHost, m_o.port, bench::postRequest("/", body), 10s);
            if (!answer) {
                ++m_failures;
            } else {
                std::scoped_lock lock(m_mutex);
                m_sent.push_back({seq, room, Clock::now()});
            }
            ++seq;
        }
    }

    void churn(const std::atomic<bool>& stop) {
        std::mt19937 random(12345);
        std::uniform_int_distribution<std::size_t> pick(static_cast<std::size_t>(m_o.rooms), m_chatters.size() - 1);
        const auto gap = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / m_o.churn));
        auto next = Clock::now();
        while (!stop) {
            std::this_thread::sleep_until(next);
            next += gap;
            Chatter& c = m_chatters[pick(random)];
            leave(c);
            if (enter(c)) ++m_churned;
            else ++m_failures;
        }
    }

    void sample(Clock::time_point begin) {
        const auto process = bench::sampleProcess(m_o.pid);
        const std::size_t online = m_reader.initCount() - m_reader.closedCount();
        std::size_t sent;
        {
            std::scoped_lock lock(m_mutex);
            sent = m_sent.size();
        }
        m_samples.push_back({std::chrono::duration<double>(Clock::now() - begin).count(),
                             process ? process->rssBytes / 1024 : -1, openDescriptors(m_o.pid)});
        std::printf("%8.0f %8zu %10lld %8ld %9zu %9d %8d\n", m_samples.back().seconds, online,
                    static_cast<long long>(m_samples.back().rssKb), m_samples.back().fds, sent, m_churned.load(),
                    m_failures.load());
        std::fflush(stdout);
    }

    // Lines sent in [from, to) and the deliveries owed for them that never came.
    std::pair<std::uint64_t, std::uint64_t> lostBetween(Clock::time_point from, Clock::time_point to) const {
        std::uint64_t owed = 0;
        std::uint64_t lost = 0;
        for (const Sent& line : m_sent) {
            if (line.at < from || line.at >= to) continue;
            for (std::size_t i = static_cast<std::size_t>(line.room); i < m_chatters.size();
                 i += static_cast<std::size_t>(m_o.rooms)) {
                for (const Stay& stay : m_chatters[i].stays) {
                    if (stay.in >= line.at - kGrace || stay.out < line.at + kGrace) continue;
                    ++owed;
                    if (!m_reader.stream(stay.stream).hasSeen(line.seq)) ++lost;
                }
            }
        }
        return {owed, lost};
    }

    void report(Clock::time_point begin, Clock::time_point end) const {
        const auto period = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(m_o.sampleSeconds));
        const auto [firstOwed, firstLost] = lostBetween(begin, begin + period);
        const auto [lastOwed, lastLost] = lostBetween(end - period - kGrace, end - kGrace);
        const auto [allOwed, allLost] = lostBetween(begin, end);
        const Sample& first = m_samples.front();
        const Sample& last = m_samples.back();
        std::printf("soak: start rss %lld KiB, %ld descriptors; end rss %lld KiB, %ld descriptors\n",
                    static_cast<long long>(first.rssKb), first.fds, static_cast<long long>(last.rssKb), last.fds);
        std::printf("soak: lost lines: first %.0f s %llu of %llu, last %.0f s %llu of %llu, whole run %llu of %llu\n",
                    m_o.sampleSeconds, static_cast<unsigned long long>(firstLost),
                    static_cast<unsigned long long>(firstOwed), m_o.sampleSeconds,
                    static_cast<unsigned long long>(lastLost), static_cast<unsigned long long>(lastOwed),
                    static_cast<unsigned long long>(allLost), static_cast<unsigned long long>(allOwed));
        std::printf("soak: %d departures and returns, %d failed requests\n", m_churned.load(), m_failures.load());
    }

    struct Sample {
        double seconds;
        long long rssKb;
        long fds;
    };

    Options m_o;
    bench::PushReader m_reader;
    std::vector<Chatter> m_chatters;
    std::vector<Sent> m_sent;
    std::vector<Sample> m_samples;
    mutable std::mutex m_mutex;
    std::atomic<int> m_churned{0};
    std::atomic<int> m_failures{0};
    std::string m_lastFailure;
};

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!parse(argc, argv, options)) {
        std::cerr << "usage: soak --port LISTENPORT --pid SERVERPID [--chatters 2000] [--seconds 600] [--rooms 10]\n"
                     "            [--churn 20] [--lines 40] [--sample-seconds 30] [--addresses 200]\n";
        return 2;
    }
    return Soak(options).run();
}
