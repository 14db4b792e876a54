// tls_flood: whether a flood of TLS handshakes slows the chat of those already in. A
// server started with --tls-cert/--tls-key; one chatter logs in, opens its stream on the
// listen port's /push and sends /msg lines one after another, all over TLS, and the time
// from each line's post to its arrival on the stream is taken, first alone, then while
// --handshakes clients at once keep connecting and finishing a full handshake (and
// closing), from 100 other loopback addresses. The chatter's lines take turns: one on a
// connection that resumes the chatter's TLS session, as a returning browser's does, the
// next on a full handshake of its own, as a newcomer's first request.
//
//   tls_flood --port LISTENPORT [--pid PID] [--handshakes 500] [--quiet-seconds 2] [--flood-seconds 5]
//
// With --pid, the server's CPU per finished handshake during the flood is given too.

#include <netinet/in.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "client/latency_histogram.h"
#include "client/net.h"
#include "client/proc_stats.h"

namespace {

using namespace std::chrono_literals;
using bench::LatencyHistogram;

const std::string kHost = "127.0.0.1";
const std::string kRoom = "tlsprobe";
// The chatter and the flooders are machines of their own: one address's cap on
// connections still opening would otherwise close the chatter's among the flood's.
const std::string kChatter = "127.0.0.2";
std::string flooderAddress(int index) { return "127.0.0." + std::to_string(10 + index % 100); }

struct Options {
    unsigned short port = 0;
    pid_t pid = 0;
    int handshakes = 500;
    double quietSeconds = 2;
    double floodSeconds = 5;
};

// One blocking TLS connection (the certificate is not checked: loopback, the bench's own).
class Tls {
public:
    Tls(SSL_CTX* context, unsigned short port, const std::string& source, SSL_SESSION* resume = nullptr) {
        m_fd = bench::connectTo(kHost, port, source);
        if (m_fd < 0) return;
        m_ssl = SSL_new(context);
        SSL_set_fd(m_ssl, m_fd);
        if (resume) SSL_set_session(m_ssl, resume);
        m_ok = m_shaken = SSL_connect(m_ssl) == 1;
    }
    ~Tls() {
        // Dropped unshut, OpenSSL takes the session for a broken one, never to resume.
        if (m_shaken) SSL_set_shutdown(m_ssl, SSL_SENT_SHUTDOWN | SSL_RECEIVED_SHUTDOWN);
        if (m_ssl) SSL_free(m_ssl);
        bench::closeQuietly(m_fd);
    }
    bool ok() const { return m_ok; }
    bool send(const std::string& bytes) {
        return m_ok && SSL_write(m_ssl, bytes.data(), static_cast<int>(bytes.size())) == static_cast<int>(bytes.size());
    }
    // Reads until `text` is in what came, the close, or the time-out.
    bool readUntil(const std::string& text, std::chrono::milliseconds timeout) {
        const auto until = std::chrono::steady_clock::now() + timeout;
        while (m_ok && m_bytes.find(text, m_from) == std::string::npos) {
            if (SSL_pending(m_ssl) == 0) {
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
                pollfd ready{m_fd, POLLIN, 0};
                if (left.count() <= 0 || ::poll(&ready, 1, static_cast<int>(left.count())) <= 0) return false;
            }
            char buffer[16384];
            const int n = SSL_read(m_ssl, buffer, sizeof buffer);
            if (n > 0) m_bytes.append(buffer, static_cast<std::size_t>(n));
            else if (SSL_get_error(m_ssl, n) != SSL_ERROR_WANT_READ) m_ok = false;
        }
        const bool found = m_bytes.find(text, m_from) != std::string::npos;
        if (found) m_from = m_bytes.find(text, m_from) + text.size();
        return found;
    }
    const std::string& bytes() const { return m_bytes; }
    bool resumed() const { return m_ok && SSL_session_reused(m_ssl) == 1; }

private:
    int m_fd = -1;
    SSL* m_ssl = nullptr;
    bool m_ok = false;
    bool m_shaken = false;
    std::string m_bytes;
    std::size_t m_from = 0;
};

std::optional<std::string> postOverTls(SSL_CTX* context, unsigned short port,
                                       const std::vector<std::pair<std::string, std::string>>& fields) {
    Tls connection(context, port, kChatter);
    if (!connection.send(bench::postRequest("/", bench::formBody(fields)))) return std::nullopt;
    connection.readUntil("\x01never", 10s);  // to the close
    return connection.bytes();
}

bool parse(int argc, char** argv, Options& options) {
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        const std::string value = argv[i + 1];
        if (name == "--port") options.port = static_cast<unsigned short>(std::stoi(value));
        else if (name == "--pid") options.pid = static_cast<pid_t>(std::stoi(value));
        else if (name == "--handshakes") options.handshakes = std::stoi(value);
        else if (name == "--quiet-seconds") options.quietSeconds = std::stod(value);
        else if (name == "--flood-seconds") options.floodSeconds = std::stod(value);
        else return false;
    }
    return options.port != 0 && options.handshakes > 0 && options.handshakes <= 2000 && options.quietSeconds > 0 &&
           options.quietSeconds <= 60 && options.floodSeconds > 0 && options.floodSeconds <= 60;
}

// The chatter's newest session, from the tickets its connections were given.
SSL_SESSION* g_session = nullptr;
int keepSession(SSL*, SSL_SESSION* session) {
    if (g_session) SSL_SESSION_free(g_session);
    g_session = session;
    return 1;  // kept: OpenSSL hands its reference over
}

struct Lines {
    LatencyHistogram line;       // /msg connection opened to the line read on the stream
    LatencyHistogram handshake;  // of that, the /msg connection's own handshake
    LatencyHistogram delivery;   // the rest: request sent to the line read on the open stream
    int failures = 0;
    int resumed = 0;
};

struct Phase {
    Lines returning;  // the connection resumes the chatter's session
    Lines newcomer;   // a full handshake
};

void talk(SSL_CTX* chatter, SSL_CTX* fresh, const Options& options, const std::string& tag, Tls& stream, double seconds,
          Phase& phase) {
    static int seq = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < until) {
        const bool returning = ++seq % 2 == 0;
        Lines& into = returning ? phase.returning : phase.newcomer;
        const std::string text = "probe" + std::to_string(seq) + "x";
        const std::int64_t start = bench::steadyNanoseconds();
        Tls post(returning ? chatter : fresh, options.port, kChatter, returning ? g_session : nullptr);
        const std::int64_t shaken = bench::steadyNanoseconds();
        into.resumed += post.resumed() ? 1 : 0;
        const bool sent = post.send(bench::postRequest(
            "/", bench::formBody({{"action", "/msg " + text}, {"usertag", tag}, {"channel", kRoom},
                                  {"color", ""}, {"act", ""}, {"face", ""}})));
        if (!sent || !stream.readUntil(text, 10s)) {
            ++into.failures;
            continue;
        }
        const std::int64_t end = bench::steadyNanoseconds();
        // As a browser does: the answer brings the tickets that the next line resumes.
        post.readUntil("\x01never", 2s);
        into.line.record(end - start);
        into.handshake.record(shaken - start);
        into.delivery.record(end - shaken);
    }
}

double ms(std::int64_t ns) { return static_cast<double>(ns) / 1e6; }

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!parse(argc, argv, options)) {
        std::cerr << "usage: tls_flood --port LISTENPORT [--pid PID] [--handshakes 500] [--quiet-seconds 2] [--flood-seconds 5]\n";
        return 2;
    }
    bench::raiseFileLimit();
    signal(SIGPIPE, SIG_IGN);  // a handshake the server closed is counted, not fatal
    SSL_CTX* context = SSL_CTX_new(TLS_client_method());
    SSL_CTX* chatter = SSL_CTX_new(TLS_client_method());
    SSL_CTX_set_session_cache_mode(chatter, SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
    SSL_CTX_sess_set_new_cb(chatter, &keepSession);

    const auto page = postOverTls(chatter, options.port,
                                  {{"action", "/login"}, {"user", "probe"}, {"password", ""}, {"channel", kRoom}, {"sex", ""}});
    const auto tag = page ? bench::findUsertag(*page) : std::nullopt;
    if (!tag) {
        std::cerr << "tls_flood: no log-in over TLS on port " << options.port << "\n";
        return 1;
    }
    Tls stream(chatter, options.port, kChatter);
    stream.send(bench::getRequest("/push?" + bench::formBody({{"usertag", *tag}, {"channel", kRoom}, {"user", "probe"},
                                                              {"password", ""}, {"sex", ""}})));
    if (!stream.readUntil("init|", 10s)) {
        std::cerr << "tls_flood: the stream gave no init\n";
        return 1;
    }

    Phase quiet;
    Phase flooded;
    std::cerr << "tls_flood: " << options.quietSeconds << " s of lines alone...\n";
    talk(chatter, context, options, *tag, stream, options.quietSeconds, quiet);

    std::atomic<bool> stop{false};
    std::atomic<long> finished{0};
    std::atomic<long> failed{0};
    std::vector<std::thread> flooders;
    for (int i = 0; i < options.handshakes; ++i)
        flooders.emplace_back([&, from = flooderAddress(i)] {
            while (!stop) {
                Tls handshake(context, options.port, from);
                ++(handshake.ok() ? finished : failed);
            }
        });
    std::this_thread::sleep_for(300ms);  // every flooder at it
    const long before = finished;
    const auto cpuBefore = options.pid ? bench::sampleProcess(options.pid) : std::nullopt;
    std::cerr << "tls_flood: " << options.floodSeconds << " s of lines during " << options.handshakes
              << " handshakes at once...\n";
    const auto floodStart = std::chrono::steady_clock::now();
    talk(chatter, context, options, *tag, stream, options.floodSeconds, flooded);
    const double floodFor = std::chrono::duration<double>(std::chrono::steady_clock::now() - floodStart).count();
    const long during = finished - before;
    const auto cpuAfter = options.pid ? bench::sampleProcess(options.pid) : std::nullopt;
    stop = true;
    for (auto& thread : flooders) thread.join();
    SSL_CTX_free(context);
    SSL_CTX_free(chatter);
    if (g_session) SSL_SESSION_free(g_session);

    std::printf("\ntls_flood: one chatter's lines (/msg connection opened to the line read on its stream, all over TLS),\n"
                "alone and during %d full TLS handshakes at once\n", options.handshakes);
    auto table = [&](const char* title, Lines Phase::*lines) {
        const Lines& a = quiet.*lines;
        const Lines& b = flooded.*lines;
        std::printf("\n%-28s %12s %12s\n", title, "alone", "flood");
        auto row = [&](const char* name, auto value) { std::printf("%-28s %12.2f %12.2f\n", name, value(a), value(b)); };
        row("lines", [](const Lines& l) { return static_cast<double>(l.line.count()); });
        row("  of which resumed", [](const Lines& l) { return static_cast<double>(l.resumed); });
        row("failures", [](const Lines& l) { return static_cast<double>(l.failures); });
        row("line p50 (ms)", [](const Lines& l) { return ms(l.line.quantile(0.5)); });
        row("line p99 (ms)", [](const Lines& l) { return ms(l.line.quantile(0.99)); });
        row("line max (ms)", [](const Lines& l) { return ms(l.line.max()); });
        row("  its handshake p50 (ms)", [](const Lines& l) { return ms(l.handshake.quantile(0.5)); });
        row("  its handshake p99 (ms)", [](const Lines& l) { return ms(l.handshake.quantile(0.99)); });
        row("  then delivery p50 (ms)", [](const Lines& l) { return ms(l.delivery.quantile(0.5)); });
        row("  then delivery p99 (ms)", [](const Lines& l) { return ms(l.delivery.quantile(0.99)); });
    };
    table("returning (session resumed)", &Phase::returning);
    table("newcomer (full handshake)", &Phase::newcomer);
    std::printf("\n%-28s %12s %12.0f\n", "handshakes finished / s", "", during / floodFor);
    std::printf("%-28s %12s %12ld\n", "handshakes failed", "", failed.load());
    if (cpuBefore && cpuAfter && during > 0) {
        const double cpu = cpuAfter->cpuSeconds - cpuBefore->cpuSeconds;
        std::printf("%-28s %12s %12.2f\n", "server cores in the flood", "", cpu / floodFor);
        std::printf("%-28s %12s %12.0f\n", "server CPU per handshake (us)", "", 1e6 * cpu / static_cast<double>(during));
    }
    const int failures = quiet.returning.failures + quiet.newcomer.failures + flooded.returning.failures +
                         flooded.newcomer.failures;
    return failures == 0 ? 0 : 1;
}
