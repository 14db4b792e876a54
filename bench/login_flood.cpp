// login_flood: whether a flood of stream openings that each pay a password hash slows
// the chat of those already in. One registered name; many browsers at once keep opening
// push streams for it with a wrong password (each opening checks the hash, then enters
// as a guest), while one chatter already in sends /msg lines one after another. Its
// answer times are compared with the same chatter's without the flood.
//
//   login_flood --port LISTENPORT [--streams 128] [--quiet-seconds 2] [--flood-seconds 5]
//               [--room NAME] [--password WORD] [--password-on both|login|stream]
//               [--addresses N] [--fill yes [--send-port SENDPORT]]
//
// --password "" floods without a password: the same openings and database lookups, no
// hash, to tell what the hash costs the others from what the openings themselves do.
// --password-on says where the flooders send it: to /login and on the stream (both, an
// old page), to /login only (the shipped page), or on the stream only (a client that
// skips the check at /login). A /login refused as too frequent counts as refused.
// --addresses N spreads the flooders over 127.0.0.10 and up (a spread of guessing
// machines, each within its own password budget). --fill makes them one address
// (127.0.0.5) that tries to take every place instead: a third keep guest streams open,
// a third hold connections that send nothing (on the send port, when given), a third
// only log in.
// In both phases a registered chatter from 127.0.0.3 logs in with the right password
// and opens its stream, four times a second: the time to its verified "init" is the
// log-in a flood must not take away.

#include <poll.h>
#include <sys/socket.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "client/latency_histogram.h"
#include "client/net.h"
#include "client/push_reader.h"

namespace {

using namespace std::chrono_literals;
using bench::LatencyHistogram;

const std::string kHost = "127.0.0.1";
// The room initdb makes, 大厅 in GBK: every permission on, so many streams from one address may enter.
const std::string kFloodRoom = "\xB4\xF3\xCC\xFC";
constexpr int kQuietPhase = 0;
constexpr int kFloodPhase = 1;

struct Options {
    unsigned short port = 0;
    int streams = 128;
    double quietSeconds = 2;
    double floodSeconds = 5;
    std::string room = "floodprobe";
    std::string password = "wrong";
    bool passwordAtLogin = true;
    bool passwordOnStream = true;
    int addresses = 1;
    bool fill = false;
    unsigned short sendPort = 0;
};

struct Phase {
    LatencyHistogram answer;  // /msg sent to its whole answer read
    int failures = 0;
    LatencyHistogram verifiedLogin;  // /login sent to the verified "init" read
    int loginFailures = 0;
};

struct Flood {
    std::atomic<bool> stop{false};
    std::atomic<int> opening{0};  // flooders with a /push sent and no answer yet
    std::atomic<int> admitted{0};
    std::atomic<int> verified{0};  // must stay 0: the password is wrong
    std::atomic<int> refused{0};
    std::atomic<int> failed{0};
    std::atomic<int> held{0};  // --fill: streams and idle connections kept open now
    std::atomic<int> mostHeld{0};
    std::mutex lock;
    LatencyHistogram toInit;  // /login sent to "init" read
};

void noteHeld(Flood& state, int change) {
    const int now = state.held += change;
    for (int most = state.mostHeld; now > most && !state.mostHeld.compare_exchange_weak(most, now);) {
    }
}

double ms(std::int64_t ns) { return static_cast<double>(ns) / 1e6; }

std::optional<std::string> post(unsigned short port, const std::vector<std::pair<std::string, std::string>>& fields,
                                const std::string& source = {}) {
    return bench::exchange(kHost, port, bench::postRequest("/", bench::formBody(fields)), 10s, source);
}

std::optional<std::string> logIn(unsigned short port, const std::string& user, const std::string& password,
                                 const std::string& room, const std::string& source) {
    const auto page = post(port, {{"action", "/login"}, {"user", user}, {"password", password}, {"channel", room}, {"sex", ""}},
                           source);
    return page ? bench::findUsertag(*page) : std::nullopt;
}

int openStream(unsigned short port, const std::string& tag, const std::string& user, const std::string& password,
               const std::string& room, const std::string& source) {
    const int fd = bench::connectTo(kHost, port, source);
    const std::string query = bench::formBody(
        {{"usertag", tag}, {"channel", room}, {"user", user}, {"password", password}, {"sex", ""}});
    if (fd < 0 || !bench::sendAll(fd, bench::getRequest("/push?" + query))) {
        bench::closeQuietly(fd);
        return -1;
    }
    return fd;
}

// Reads the stream until its "init", its close or its refusal, or the deadline; the init.
std::string readInit(int fd, const std::atomic<bool>& stop, bench::StreamFramer& framer,
                     std::chrono::steady_clock::duration within = 10s) {
    char buffer[16384];
    std::string init;
    const auto deadline = std::chrono::steady_clock::now() + within;
    while (init.empty() && !stop && std::chrono::steady_clock::now() < deadline) {
        pollfd waiting{fd, POLLIN, 0};
        if (::poll(&waiting, 1, 50) <= 0) continue;
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) break;
        framer.feed(std::string_view(buffer, static_cast<std::size_t>(n)), [&](std::string_view message) {
            if (init.empty() && message.substr(0, 5) == "init|") init = message;
        });
        if (framer.state() == bench::StreamFramer::State::Refused) break;
    }
    return init;
}

// Whether the server has closed the connection; what it sent meanwhile is read and dropped.
bool closedByServer(int fd) {
    char buffer[16384];
    for (;;) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n > 0) continue;
        return n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
    }
}

// One address trying to take every place: guest streams kept open, idle connections on
// the send port, or /login alone, as fast as the server answers.
void fill(const Options& options, int index, unsigned short sendPort, Flood& state) {
    const std::string from = "127.0.0.5";
    std::vector<int> held;
    auto dropClosed = [&] {
        for (std::size_t i = 0; i < held.size();) {
            if (!closedByServer(held[i])) {
                ++i;
                continue;
            }
            bench::closeQuietly(held[i]);
            held[i] = held.back();
            held.pop_back();
            noteHeld(state, -1);
        }
    };
    while (!state.stop) {
        const int kind = index % 3;
        if (kind == 1) {
            const int fd = bench::connectTo(kHost, sendPort, from);
            if (fd < 0) {
                ++state.failed;
                std::this_thread::sleep_for(10ms);
                continue;
            }
            held.push_back(fd);
            noteHeld(state, 1);
            std::this_thread::sleep_for(5ms);
            dropClosed();
            continue;
        }
        const auto page = post(options.port, {{"action", "/login"}, {"user", "filler"}, {"password", ""},
                                              {"channel", kFloodRoom}, {"sex", ""}},
                               from);
        const auto tag = page ? bench::findUsertag(*page) : std::nullopt;
        if (!tag) {
            ++state.refused;
            std::this_thread::sleep_for(10ms);
            continue;
        }
        if (kind == 2) continue;
        const int fd = openStream(options.port, *tag, "filler", "", kFloodRoom, from);
        if (fd < 0) {
            ++state.failed;
            continue;
        }
        bench::StreamFramer framer;
        if (readInit(fd, state.stop, framer).empty()) {
            ++state.refused;
            bench::closeQuietly(fd);
            std::this_thread::sleep_for(10ms);
            continue;
        }
        ++state.admitted;
        held.push_back(fd);
        noteHeld(state, 1);
        dropClosed();
    }
    for (int fd : held) bench::closeQuietly(fd);
    noteHeld(state, -static_cast<int>(held.size()));
}

// One flooder: log in, open the stream with the wrong password, wait for its "init",
// close it, again, until told to stop.
void flood(const Options& options, const std::string& name, int index, Flood& state) {
    char buffer[16384];
    // One address, as before, or a spread of them.
    const std::string from =
        options.addresses <= 1 ? std::string("127.0.0.1") : "127.0.0." + std::to_string(10 + index % options.addresses);
    while (!state.stop) {
        const std::int64_t start = bench::steadyNanoseconds();
        const auto page = post(options.port, {{"action", "/login"}, {"user", name},
                                              {"password", options.passwordAtLogin ? options.password : ""},
                                              {"channel", kFloodRoom}, {"sex", ""}},
                               from);
        const auto tag = page ? bench::findUsertag(*page) : std::nullopt;
        if (page && !tag && page->find("\xB5\xC7\xC2\xBC\xB3\xA2\xCA\xD4") != std::string::npos) {
            ++state.refused;  // 登录尝试: past the address's budget
            std::this_thread::sleep_for(10ms);
            continue;
        }
        const int fd = tag ? openStream(options.port, *tag, name, options.passwordOnStream ? options.password : "",
                                        kFloodRoom, from)
                           : -1;
        if (fd < 0) {
            ++state.failed;
            std::this_thread::sleep_for(10ms);
            continue;
        }
        ++state.opening;
        bench::StreamFramer framer;
        std::string init;
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        bool closed = false;
        while (init.empty() && !closed && !state.stop && std::chrono::steady_clock::now() < deadline) {
            pollfd waiting{fd, POLLIN, 0};
            if (::poll(&waiting, 1, 50) <= 0) continue;
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n <= 0) {
                closed = true;
                break;
            }
            framer.feed(std::string_view(buffer, static_cast<std::size_t>(n)), [&](std::string_view message) {
                if (init.empty() && message.substr(0, 5) == "init|") init = message;
            });
            if (framer.state() == bench::StreamFramer::State::Refused) closed = true;
        }
        --state.opening;
        const std::int64_t end = bench::steadyNanoseconds();
        bench::closeQuietly(fd);
        if (!init.empty()) {
            ++state.admitted;
            if (init.rfind("init|" + name + "|yes|", 0) == 0) ++state.verified;
            std::scoped_lock guard(state.lock);
            state.toInit.record(end - start);
        } else if (framer.state() == bench::StreamFramer::State::Refused) {
            ++state.refused;
            // A refusal comes back at once: without a pause the flooders would spin and
            // measure the machine's spare cores, not the server.
            std::this_thread::sleep_for(10ms);
        } else if (!state.stop) {
            ++state.failed;
        }
    }
}

bool parse(int argc, char** argv, Options& options) {
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string arg = argv[i];
        const std::string value = argv[i + 1];
        if (arg == "--port") options.port = static_cast<unsigned short>(std::stoi(value));
        else if (arg == "--streams") options.streams = std::stoi(value);
        else if (arg == "--quiet-seconds") options.quietSeconds = std::stod(value);
        else if (arg == "--flood-seconds") options.floodSeconds = std::stod(value);
        else if (arg == "--room") options.room = value;
        else if (arg == "--password") options.password = value;
        else if (arg == "--addresses") options.addresses = std::stoi(value);
        else if (arg == "--fill") options.fill = value == "yes";
        else if (arg == "--send-port") options.sendPort = static_cast<unsigned short>(std::stoi(value));
        else if (arg == "--password-on" && (value == "both" || value == "login" || value == "stream")) {
            options.passwordAtLogin = value != "stream";
            options.passwordOnStream = value != "login";
        } else return false;
    }
    return argc % 2 == 1 && options.port > 0 && options.streams > 0 && options.streams <= 1000 &&
           options.addresses >= 1 && options.addresses <= 240 &&
           options.quietSeconds > 0 && options.quietSeconds <= 60 && options.floodSeconds > 0 &&
           options.floodSeconds <= 60;
}

class Sayer {
public:
    Sayer(const Options& options, std::string tag) : m_options(options), m_tag(std::move(tag)) {}

    // Lines one after another for the given time; the answer time of each.
    void talk(int phase, double seconds, Phase& into) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < until) {
            const std::int64_t start = bench::steadyNanoseconds();
            const std::string text = bench::markText({phase, m_seq++, start});
            const auto answer = post(m_options.port, {{"action", "/msg " + text},
                                                      {"usertag", m_tag},
                                                      {"channel", m_options.room},
                                                      {"color", ""},
                                                      {"act", ""},
                                                      {"face", ""}},
                                     "127.0.0.2");
            const std::int64_t end = bench::steadyNanoseconds();
            // The short header alone; an error page behind it means the line was refused.
            if (!answer || answer->rfind("HTTP/1.1 200", 0) != 0 || answer->find('<') != std::string::npos)
                ++into.failures;
            else
                into.answer.record(end - start);
        }
    }

private:
    const Options& m_options;
    std::string m_tag;
    std::uint64_t m_seq = 0;
};

// A registered chatter from its own address logging in and entering, again and again:
// the time from its /login to its verified "init".
class VerifiedProbe {
public:
    VerifiedProbe(const Options& options, std::string name, std::string password)
        : m_options(options), m_name(std::move(name)), m_password(std::move(password)) {}

    void start(Phase& into) {
        m_stop = false;
        m_thread = std::thread([this, &into] {
            while (!m_stop) {
                const auto next = std::chrono::steady_clock::now() + 250ms;
                const std::int64_t begin = bench::steadyNanoseconds();
                const auto tag = logIn(m_options.port, m_name, m_password, m_options.room, kFrom);
                const int fd = tag ? openStream(m_options.port, *tag, m_name, "", m_options.room, kFrom) : -1;
                bench::StreamFramer framer;
                const std::string init = fd < 0 ? std::string() : readInit(fd, m_stop, framer);
                const std::int64_t end = bench::steadyNanoseconds();
                bench::closeQuietly(fd);
                if (init.rfind("init|" + m_name + "|yes|", 0) == 0)
                    into.verifiedLogin.record(end - begin);
                else if (!m_stop)
                    ++into.loginFailures;
                std::this_thread::sleep_until(next);
            }
        });
    }
    void stop() {
        m_stop = true;
        if (m_thread.joinable()) m_thread.join();
    }

private:
    static constexpr const char* kFrom = "127.0.0.3";
    const Options& m_options;
    std::string m_name;
    std::string m_password;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

}  // namespace

int main(int argc, char** argv) {
    Options options;
    try {
        if (!parse(argc, argv, options)) throw std::invalid_argument("usage");
    } catch (const std::exception&) {
        std::cerr << "usage: login_flood --port LISTENPORT [--streams N] [--quiet-seconds S] [--flood-seconds S]\n"
                     "                   [--room NAME] [--password WORD] [--password-on both|login|stream]\n"
                     "                   [--addresses N] [--fill yes [--send-port SENDPORT]]\n";
        return 2;
    }
    signal(SIGPIPE, SIG_IGN);
    bench::raiseFileLimit();
    const std::string run = std::to_string(::getpid() % 100000);
    const std::string name = "flood" + run;

    const auto registered = post(options.port, {{"action", "/register " + name + " right" + run}});
    // The success alert sends the browser back to "/"; every refusal goes back a page.
    if (!registered || registered->find("window.location.href=\"/\"") == std::string::npos) {
        std::cerr << "login_flood: registration of " << name << " refused\n";
        return 1;
    }

    // The chatter who talks: a guest in a room of its own, from another address, so that
    // its lines cost the same with and without the flood.
    bench::PushReader reader(1);
    const std::string sayerName = "say" + run;
    const auto tag = logIn(options.port, sayerName, "", options.room, "127.0.0.2");
    const int fd = tag ? openStream(options.port, *tag, sayerName, "", options.room, "127.0.0.2") : -1;
    if (fd < 0) {
        std::cerr << "login_flood: the talking chatter cannot open its stream\n";
        return 1;
    }
    reader.add(fd);
    for (const auto deadline = std::chrono::steady_clock::now() + 10s;
         reader.initCount() == 0 && reader.closedCount() == 0 && std::chrono::steady_clock::now() < deadline;)
        std::this_thread::sleep_for(1ms);
    if (reader.initCount() == 0) {
        std::cerr << "login_flood: the talking chatter did not get in\n";
        return 1;
    }

    // The filler's idle connections go to the send port when it is given, else to the listen port.
    const unsigned short sendPort = options.sendPort ? options.sendPort : options.port;

    Sayer sayer(options, *tag);
    VerifiedProbe probe(options, name, "right" + run);
    Phase quiet;
    std::cerr << "login_flood: " << options.quietSeconds << " s of /msg without the flood...\n";
    probe.start(quiet);
    sayer.talk(kQuietPhase, options.quietSeconds, quiet);
    probe.stop();

    Flood state;
    std::vector<std::thread> flooders;
    const auto floodStart = std::chrono::steady_clock::now();
    for (int i = 0; i < options.streams; ++i)
        flooders.emplace_back([&, i] {
            if (options.fill)
                fill(options, i, sendPort, state);
            else
                flood(options, name, i, state);
        });
    // Measure once every flooder has its first opening waiting on the server (or, when
    // filling, once the filler has had a second to take what it can).
    for (const auto deadline = floodStart + (options.fill ? 1s : 2s);
         (options.fill || state.opening < options.streams) && std::chrono::steady_clock::now() < deadline;)
        std::this_thread::sleep_for(1ms);
    const int openingAtStart = state.opening;
    Phase flooded;
    std::cerr << "login_flood: " << options.floodSeconds << " s of /msg during " << options.streams
              << " openings at once...\n";
    probe.start(flooded);
    sayer.talk(kFloodPhase, options.floodSeconds, flooded);
    probe.stop();
    const int admittedDuring = state.admitted;
    const double floodSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - floodStart).count();
    state.stop = true;
    for (auto& t : flooders) t.join();
    std::this_thread::sleep_for(100ms);  // the last lines reach the talking chatter
    reader.stop();

    LatencyHistogram arrival[2];
    reader.mergeLatencies(kQuietPhase, arrival[0]);
    reader.mergeLatencies(kFloodPhase, arrival[1]);

    if (options.fill)
        std::printf("\nlogin_flood: one chatter's /msg lines and a verified log-in, alone and while %d threads of "
                    "127.0.0.5 try to fill the site\n",
                    options.streams);
    else
    std::printf("\nlogin_flood: one chatter's /msg lines, alone and during %d stream openings at once from %d "
                "address(es) (%s, %s)\n",
                options.streams, options.addresses, options.password.empty() ? "no password" : "wrong password",
                options.passwordAtLogin && options.passwordOnStream ? "at /login and on the stream"
                : options.passwordAtLogin                           ? "at /login only"
                                                                    : "on the stream only");
    std::printf("%-34s%14s%14s\n", "", "no flood", "flood");
    const Phase* phases[] = {&quiet, &flooded};
    const auto row = [&](const char* label, int decimals, auto get) {
        std::printf("%-34s", label);
        for (int p = 0; p < 2; ++p) std::printf("%14.*f", decimals, static_cast<double>(get(*phases[p], arrival[p])));
        std::printf("\n");
    };
    row("/msg lines answered", 0, [](const Phase& p, const LatencyHistogram&) { return p.answer.count(); });
    row("/msg failures", 0, [](const Phase& p, const LatencyHistogram&) { return p.failures; });
    row("/msg answer p50 (ms)", 2, [](const Phase& p, const LatencyHistogram&) { return ms(p.answer.quantile(0.5)); });
    row("/msg answer p99 (ms)", 2, [](const Phase& p, const LatencyHistogram&) { return ms(p.answer.quantile(0.99)); });
    row("/msg answer max (ms)", 2, [](const Phase& p, const LatencyHistogram&) { return ms(p.answer.max()); });
    row("line arrival p50 (ms)", 2, [](const Phase&, const LatencyHistogram& a) { return ms(a.quantile(0.5)); });
    row("line arrival max (ms)", 2, [](const Phase&, const LatencyHistogram& a) { return ms(a.max()); });
    row("verified log-ins", 0, [](const Phase& p, const LatencyHistogram&) { return p.verifiedLogin.count(); });
    row("verified log-in failures", 0, [](const Phase& p, const LatencyHistogram&) { return p.loginFailures; });
    row("verified log-in p50 (ms)", 2,
        [](const Phase& p, const LatencyHistogram&) { return ms(p.verifiedLogin.quantile(0.5)); });
    row("verified log-in max (ms)", 2, [](const Phase& p, const LatencyHistogram&) { return ms(p.verifiedLogin.max()); });
    if (options.fill)
        std::printf("fill: %d streams entered, at most %d streams and idle connections held at once, %d refused, "
                    "%d failed\n",
                    state.admitted.load(), state.mostHeld.load(), state.refused.load(), state.failed.load());
    std::printf("flood: %d openings waiting when measuring began; %d entered while measuring, %d in all "
                "(%.1f/s over %.1f s); /login to init p50 %.1f ms, max %.1f ms; %d refused, %d failed, %d verified\n",
                openingAtStart, admittedDuring, state.admitted.load(), state.admitted / floodSeconds, floodSeconds,
                ms(state.toInit.quantile(0.5)), ms(state.toInit.max()), state.refused.load(), state.failed.load(),
                state.verified.load());
    const bool ok = quiet.failures == 0 && flooded.failures == 0 && state.verified == 0 &&
                    state.admitted + state.refused > 0 && reader.closedCount() == 0;
    if (reader.closedCount()) std::printf("the talking chatter's stream was closed\n");
    return ok ? 0 : 1;
}
