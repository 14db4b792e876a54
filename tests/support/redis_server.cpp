/*
 * Runs a real redis-server as a child process on a loopback port, with its files in a temporary
 * folder. launch forks it and returns once the server on that port reports the child's own PID;
 * the constructor tries new ports, while start keeps the old one so that endpoint() stays valid.
 * m_pid is -1 while no child runs, and together with m_paused it decides which of stop, start,
 * pause and resume act.
 */
#include "support/redis_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <vector>

namespace testing_support {
namespace {

constexpr unsigned short kFixedPortsFrom = 10000;
constexpr unsigned short kFixedPortsTo = 19999;  // the ephemeral range begins above

// The usual system folders are searched after PATH, so a test run with a bare environment still
// finds the binary. Empty PATH entries are skipped.
std::optional<std::string> findRedisServer() {
    std::string path = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
    path += ":/usr/bin:/usr/sbin:/usr/local/bin";
    std::stringstream dirs(path);
    for (std::string dir; std::getline(dirs, dir, ':');) {
        if (dir.empty()) continue;
        const std::string candidate = dir + "/redis-server";
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return std::nullopt;
}

// Whether the Redis on the port is the process of that PID: a parallel test's server may
// hold the port, and it answers as well as ours would have.
bool answersAs(unsigned short port, pid_t pid) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Limits each read to a second, so a server that accepts and then stays silent cannot hang the
    // check.
    timeval wait{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    std::string reply;
    // Redis takes a plain text line as an inline command, so the request needs no protocol
    // framing.
    constexpr std::string_view kRequest = "INFO server\r\n";
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::write(fd, kRequest.data(), kRequest.size()) == static_cast<ssize_t>(kRequest.size())) {
        // The reply may come in pieces; reading stops only when the line with the PID has its line
        // end, so a half-received number is not judged.
        const auto complete = [&reply] {
            const std::size_t at = reply.find("process_id:");
            return at != std::string::npos && reply.find("\r\n", at) != std::string::npos;
        };
        char buffer[4096];
        while (!complete()) {
            const ssize_t got = ::read(fd, buffer, sizeof buffer);
            if (got <= 0) break;
            reply.append(buffer, static_cast<std::size_t>(got));
        }
    }
    ::close(fd);
    // The line end is part of the match, or PID 123 would also match a server with PID 1234.
    return reply.find("process_id:" + std::to_string(pid) + "\r\n") != std::string::npos;
}

}  // namespace

// A port from the ephemeral range could be given to some outgoing connection while the server is
// stopped, and start needs the same one again. The probe's bind holds the port only until its
// close, so a caller must be ready to lose it.
unsigned short freeFixedLoopbackPort() {
    static std::mt19937 random(std::random_device{}());
    std::uniform_int_distribution<int> pick(kFixedPortsFrom, kFixedPortsTo);
    for (int attempt = 0; attempt < 200; ++attempt) {
        const auto port = static_cast<unsigned short>(pick(random));
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const bool free = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        ::close(fd);
        if (free) return port;
    }
    throw std::runtime_error("no free loopback port below the ephemeral range");
}

std::optional<std::string> RedisServer::unavailable() {
    if (findRedisServer()) return std::nullopt;
    return std::string("redis-server is not installed (scripts/setup test installs it)");
}

RedisServer::RedisServer() {
    // A parallel test may take the port between the check and the server's bind.
    for (int attempt = 1;; ++attempt) {
        m_port = freeFixedLoopbackPort();
        if (launch()) return;
        // launch returns false whenever the child ends early, whatever the cause, so the third
        // failure reports the server's log.
        if (attempt == 3) throw std::runtime_error("redis-server did not start: " + log());
    }
}

RedisServer::~RedisServer() {
    // SIGKILL also ends a paused process, so no resume is needed; waitpid then clears the zombie.
    if (m_pid < 0) return;
    ::kill(m_pid, SIGKILL);
    ::waitpid(m_pid, nullptr, 0);
}

std::string RedisServer::endpoint() const { return "127.0.0.1:" + std::to_string(m_port); }

bool RedisServer::launch() {
    const auto binary = findRedisServer();
    if (!binary) throw std::runtime_error(*unavailable());
    std::vector<std::string> args = {*binary,      "--port",       std::to_string(m_port), "--bind", "127.0.0.1",
                                     "--save",     "",             "--appendonly",         "no",     "--daemonize",
                                     "no",         "--dir",        m_dir.path().string(),  "--logfile",
                                     (m_dir.path() / "redis.log").string()};
    // Points into the strings of args, which must not change from here on. Built before the fork,
    // because the child of a process with several threads should not allocate memory.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t parent = ::getpid();
    m_pid = ::fork();
    if (m_pid < 0) throw std::runtime_error("fork failed");
    if (m_pid == 0) {
        // Gone with the test, even when the test is killed.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // If the test died before prctl took effect, no death signal would follow; a changed
        // parent PID shows that case.
        if (::getppid() != parent) ::_exit(125);
        const int devNull = ::open("/dev/null", O_RDWR);
        ::dup2(devNull, 0);
        ::dup2(devNull, 1);
        ::dup2(devNull, 2);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    m_paused = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!answersAs(m_port, m_pid)) {
        // A child that has ended, for example because the port was taken, is reaped here. With
        // m_pid back at -1 the destructor will not signal a PID that may since belong to another
        // process.
        if (::waitpid(m_pid, nullptr, WNOHANG) == m_pid) {
            m_pid = -1;
            return false;
        }
        if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("redis-server did not answer PING: " + log());
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

void RedisServer::stop() {
    if (m_pid < 0) return;
    // A stopped process does not act on SIGTERM until it continues, so without this the waitpid
    // below would block for good.
    if (m_paused) resume();
    ::kill(m_pid, SIGTERM);
    ::waitpid(m_pid, nullptr, 0);
    m_pid = -1;
}

// Keeps the port and does not try another. Snapshots and the append-only file are both off, so the
// server comes back without its earlier data.
void RedisServer::start() {
    if (m_pid >= 0) throw std::logic_error("redis-server is running");
    if (!launch()) throw std::runtime_error("redis-server did not start again on port " + std::to_string(m_port) + ": " + log());
}

// The kernel still completes connections and keeps the open ones while the process is stopped, so
// clients meet a server that hangs, not one that is gone.
void RedisServer::pause() {
    if (m_pid < 0 || m_paused) return;
    ::kill(m_pid, SIGSTOP);
    m_paused = true;
}

void RedisServer::resume() {
    if (m_pid < 0 || !m_paused) return;
    ::kill(m_pid, SIGCONT);
    m_paused = false;
}

// Empty when the server has not yet made its log file.
std::string RedisServer::log() const {
    std::ifstream in(m_dir.path() / "redis.log");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace testing_support
