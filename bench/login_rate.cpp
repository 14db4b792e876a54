// login_rate: how fast chatters get in. Many browsers at once each post /login, take
// the usertag from the chat page and open their push stream; a log-in counts when the
// stream's "init" line arrives. First as guests, then as registered users (registered
// here first), whose stream opening checks the password hash. Streams stay open, read
// to the end by a few epoll threads, so the room fills as it would.
//
//   login_rate --port LISTENPORT --pid PID [--total N] [--verified N] [--concurrency C]
//              [--threads T] [--addresses A] [--summary FILE]
//
// --addresses A spreads the guests over 127.0.0.1 ... 127.0.0.A, as a site's guests come
// from many addresses (one address has only a few openings handled at a time); the
// registered users log in from the address after those.

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "client/latency_histogram.h"
#include "client/net.h"
#include "client/proc_stats.h"
#include "client/push_reader.h"

namespace {

using namespace std::chrono_literals;
using bench::LatencyHistogram;

const std::string kHost = "127.0.0.1";

struct Options {
    unsigned short port = 0;
    pid_t pid = 0;
    int total = 2000;
    int verified = 2000;
    int concurrency = 64;
    int readerThreads = 2;
    int addresses = 1;
    std::string summaryFile;
};

std::string loopbackAddress(int i) { return "127.0.0." + std::to_string(i); }

struct Result {
    int attempted = 0;
    int failures = 0;
    std::string firstFailure;
    double seconds = 0;
    double firstSeconds = 0;  // the lone first log-in (it makes the room), part of `seconds`
    double serverCpu = 0;
    LatencyHistogram answer;  // request sent to the whole answer read
    LatencyHistogram toInit;  // /login sent to "init" read (log-ins only)
    double perSecond() const { return seconds > 0 ? (attempted - failures) / seconds : 0; }
    double restPerSecond() const {
        if (firstSeconds == 0) return perSecond();
        return seconds > firstSeconds ? (attempted - failures - 1) / (seconds - firstSeconds) : 0;
    }
};

double ms(std::int64_t ns) { return static_cast<double>(ns) / 1e6; }

class LoginRun {
public:
    explicit LoginRun(const Options& options) : m_options(options), m_reader(options.readerThreads) {}

    // Registers names prefix0 ... with passwords; the answer page says whether it worked.
    Result registerUsers(const std::string& prefix, int count) {
        Result result;
        runMany(result, count, [&](int i, std::mutex& lock) {
            const std::string action = "/register " + prefix + std::to_string(i) + " " + passwordOf(i);
            const std::int64_t start = bench::steadyNanoseconds();
            const auto page = bench::exchange(kHost, m_options.port,
                                              bench::postRequest("/", bench::formBody({{"action", action}})), 60s);
            const std::int64_t end = bench::steadyNanoseconds();
            // The success alert sends the browser back to "/"; every refusal goes back a page.
            if (!page || page->find("window.location.href=\"/\"") == std::string::npos)
                return fail(result, lock, "registration of " + prefix + std::to_string(i) + " refused");
            std::scoped_lock guard(lock);
            result.answer.record(end - start);
        });
        return result;
    }

    // Log-ins into `room`; with a password when registered, the i-th from 127.0.0.(first + i % addresses).
    Result logIn(const std::string& prefix, int count, const std::string& room, bool registered, int first,
                 int addresses) {
        const auto source = [&](int i) { return loopbackAddress(first + i % addresses); };
        // A room being made refuses an address with two streams open: its first chatter goes alone.
        Result result;
        runMany(result, 1, [&](int i, std::mutex& lock) { logInOne(prefix, i, room, registered, source(i), result, lock); });
        result.firstSeconds = result.seconds;
        if (result.failures) return result;
        runMany(result, count - 1, [&](int i, std::mutex& lock) {
            logInOne(prefix, i + 1, room, registered, source(i + 1), result, lock);
        });
        return result;
    }

    std::size_t openStreams() const { return m_reader.size() - m_reader.closedCount(); }

private:
    static std::string passwordOf(int i) { return "pw" + std::to_string(i * 7919 % 100000); }

    static void fail(Result& result, std::mutex& lock, const std::string& why) {
        std::scoped_lock guard(lock);
        if (result.failures++ == 0) result.firstFailure = why;
    }

    // Runs one(i, lock) for i below count on `concurrency` threads; adds to result.
    template <typename One>
    void runMany(Result& result, int count, One one) {
        if (count <= 0) return;
        result.attempted += count;
        std::mutex lock;
        std::atomic<int> next{0};
        const auto cpuBefore = cpu();
        const auto start = std::chrono::steady_clock::now();
        std::vector<std::thread> workers;
        for (int w = 0; w < std::min(m_options.concurrency, count); ++w) {
            workers.emplace_back([&] {
                for (int i; (i = next++) < count;) one(i, lock);
            });
        }
        for (auto& t : workers) t.join();
        result.seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        result.serverCpu += cpu() - cpuBefore;
    }

    double cpu() const {
        const auto sample = bench::sampleProcess(m_options.pid);
        if (!sample) throw std::runtime_error("cannot read /proc of pid " + std::to_string(m_options.pid));
        return sample->cpuSeconds;
    }

    void logInOne(const std::string& prefix, int i, const std::string& room, bool registered,
                  const std::string& source, Result& result, std::mutex& lock) {
        const std::string name = prefix + std::to_string(i);
        const std::string password = registered ? passwordOf(i) : "";
        const std::int64_t start = bench::steadyNanoseconds();
        const auto page = bench::exchange(
            kHost, m_options.port,
            bench::postRequest("/", bench::formBody({{"action", "/login"},
                                                     {"user", name},
                                                     {"password", password},
                                                     {"channel", room},
                                                     {"sex", ""}})),
            30s, source);
        const std::int64_t answered = bench::steadyNanoseconds();
        const auto tag = page ? bench::findUsertag(*page) : std::nullopt;
        if (!tag) return fail(result, lock, "/login of " + name + " gave no usertag");

        const int fd = bench::connectTo(kHost, m_options.port, source);
        const std::string query = bench::formBody(
            {{"usertag", *tag}, {"channel", room}, {"user", name}, {"password", password}, {"sex", ""}});
        if (fd < 0 || !bench::sendAll(fd, bench::getRequest("/push?" + query))) {
            bench::closeQuietly(fd);
            return fail(result, lock, "stream of " + name + " did not open");
        }
        // Read until "init"; what else came is handed to the reader with the stream.
        std::string bytes;
        std::string init;
        bench::StreamFramer framer;
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        char buffer[65536];
        while (init.empty() && std::chrono::steady_clock::now() < deadline) {
            pollfd waiting{fd, POLLIN, 0};
            if (::poll(&waiting, 1, 100) <= 0) continue;
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n <= 0) break;
            bytes.append(buffer, static_cast<std::size_t>(n));
            framer.feed(std::string_view(buffer, static_cast<std::size_t>(n)), [&](std::string_view message) {
                if (init.empty() && message.substr(0, 5) == "init|") init = message;
            });
        }
        const std::int64_t end = bench::steadyNanoseconds();
        if (init.empty()) {
            bench::closeQuietly(fd);
            const std::string why = framer.state() == bench::StreamFramer::State::Refused
                                        ? ": " + bench::refusalReason(framer.refusal())
                                        : "";
            return fail(result, lock, "no \"init\" for " + name + why);
        }
        // "init|name|yes|..." for a chatter whose password was accepted.
        if (registered && init.rfind("init|" + name + "|yes|", 0) != 0) {
            m_reader.add(fd, bytes);
            return fail(result, lock, name + " entered unverified: " + bench::gbkToUtf8(init.substr(0, 80)));
        }
        m_reader.add(fd, bytes);
        std::scoped_lock guard(lock);
        result.answer.record(answered - start);
        result.toInit.record(end - start);
    }

    const Options& m_options;
    bench::PushReader m_reader;
};

void printRow(const char* name, const std::vector<double>& values, int decimals) {
    std::printf("%-34s", name);
    for (const double v : values) std::printf("%14.*f", decimals, v);
    std::printf("\n");
}

bool parse(int argc, char** argv, Options& options) {
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string arg = argv[i];
        const std::string value = argv[i + 1];
        if (arg == "--port") options.port = static_cast<unsigned short>(std::stoi(value));
        else if (arg == "--pid") options.pid = std::stoi(value);
        else if (arg == "--total") options.total = std::stoi(value);
        else if (arg == "--verified") options.verified = std::stoi(value);
        else if (arg == "--concurrency") options.concurrency = std::max(1, std::stoi(value));
        else if (arg == "--threads") options.readerThreads = std::max(1, std::stoi(value));
        else if (arg == "--addresses") options.addresses = std::clamp(std::stoi(value), 1, 253);
        else if (arg == "--summary") options.summaryFile = value;
        else return false;
    }
    return argc % 2 == 1 && options.port > 0 && options.pid > 0 && options.total > 0;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    try {
        if (!parse(argc, argv, options)) throw std::invalid_argument("usage");
    } catch (const std::exception&) {
        std::cerr << "usage: login_rate --port LISTENPORT --pid PID [--total N] [--verified N] [--concurrency C]\n"
                     "                  [--threads T] [--addresses A] [--summary FILE]\n";
        return 2;
    }
    signal(SIGPIPE, SIG_IGN);
    bench::raiseFileLimit();
    // Unique per run, so that a second run against the same server registers new names.
    const std::string run = std::to_string(::getpid() % 100000);
    LoginRun login(options);
    std::cerr << "login_rate: " << options.total << " guests...\n";
    const Result guests = login.logIn("g" + run + "x", options.total, "loginguest", false, 1, options.addresses);
    Result registration;
    Result users;
    if (options.verified > 0) {
        std::cerr << "login_rate: registering " << options.verified << " users...\n";
        registration = login.registerUsers("u" + run + "x", options.verified);
        std::cerr << "login_rate: " << options.verified << " registered users...\n";
        // Another address: the guests' room holds many streams from the first.
        users = login.logIn("u" + run + "x", options.verified, "loginuser", true, options.addresses + 1, 1);
    }

    std::printf("\nlogin_rate: %d at once; guests from %d address(es), then registered users (password checked when the "
                "stream opens)\n",
                options.concurrency, options.addresses);
    std::printf("%-34s%14s%14s%14s\n", "", "guests", "register", "verified");
    const Result* all[] = {&guests, &registration, &users};
    const auto row = [&](const char* name, int decimals, auto get) {
        std::vector<double> values;
        for (const Result* r : all) values.push_back(get(*r));
        printRow(name, values, decimals);
    };
    row("done", 0, [](const Result& r) { return static_cast<double>(r.attempted - r.failures); });
    row("failures", 0, [](const Result& r) { return static_cast<double>(r.failures); });
    row("per second", 1, [](const Result& r) { return r.perSecond(); });
    row("first log-in, alone (ms)", 2, [](const Result& r) { return r.firstSeconds * 1e3; });
    row("after the first, per second", 1, [](const Result& r) { return r.restPerSecond(); });
    row("answer p50 (ms)", 2, [](const Result& r) { return ms(r.answer.quantile(0.5)); });
    row("answer p99 (ms)", 2, [](const Result& r) { return ms(r.answer.quantile(0.99)); });
    row("/login to init p50 (ms)", 2, [](const Result& r) { return ms(r.toInit.quantile(0.5)); });
    row("/login to init p99 (ms)", 2, [](const Result& r) { return ms(r.toInit.quantile(0.99)); });
    row("/login to init max (ms)", 2, [](const Result& r) { return ms(r.toInit.max()); });
    row("server CPU (s)", 2, [](const Result& r) { return r.serverCpu; });
    row("server CPU per request (ms)", 3, [](const Result& r) {
        return r.attempted ? r.serverCpu * 1e3 / r.attempted : 0.0;
    });
    std::printf("streams open at the end: %zu\n", login.openStreams());
    for (const Result* r : all)
        if (r->failures) std::printf("first failure: %s\n", r->firstFailure.c_str());

    if (!options.summaryFile.empty()) {
        std::ofstream summary(options.summaryFile, std::ios::app);
        const auto put = [&](const char* key, double value) { summary << "login\t" << key << '\t' << value << '\n'; };
        put("guest log-ins/s", guests.perSecond());
        put("guest /login to init p99 (ms)", ms(guests.toInit.quantile(0.99)));
        put("registrations/s", registration.perSecond());
        put("verified log-ins/s", users.perSecond());
        put("verified /login to init p99 (ms)", ms(users.toInit.quantile(0.99)));
        put("failures", guests.failures + registration.failures + users.failures);
    }
    return guests.failures + registration.failures + users.failures == 0 ? 0 : 1;
}
