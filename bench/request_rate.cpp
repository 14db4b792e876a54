// Load generator: many concurrent clients fetch one file of the template folder, one
// request per connection, from the listen port (in this process) and from nginx serving
// the same file with keep-alive off (all its workers, sendfile on), in alternating
// rounds. Prints requests/s, latency percentiles, the server's CPU per request and the
// ratios of the two. The listen port's CPU is this process's less the load clients'
// own threads; nginx's is its master's and every worker's, from /proc.
//
// With --velorin (and --base), running servers are measured instead of the in-process
// port, their CPU read from /proc; --path asks them for another target (say a /login),
// whose answer is then only checked for its status line.
//
//   request_rate [--clients N] [--seconds S] [--io N] [--workers N] [--nginx-workers N|auto]
//                [--file PATH | --bytes N] [--rounds N] [--only velorin|nginx] [--accept drain|single]
//                [--velorin PORT,PID] [--base PORT,PID] [--path PATH-AND-QUERY]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <asio.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <sstream>
#include <string_view>
#include <thread>
#include <vector>

#include "client/proc_stats.h"
#include "http/listen_connection.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Options {
    int clients = 64;
    double seconds = 3.0;
    int ioThreads = std::max(2u, std::thread::hardware_concurrency());
    int workers = std::max(8u, 4 * std::thread::hardware_concurrency());
    std::string nginxWorkers = "auto";
    std::size_t fileBytes = 2048;
    std::string file;  // a real file to serve (style.css) instead of a made-up one of fileBytes
    std::string only;  // "velorin" or "nginx": run one side alone
    int rounds = 3;
    bool drainAccepts = true;  // --accept single: one accept per trip through the loop
    unsigned short velorinPort = 0;  // a running server instead of the in-process port
    pid_t velorinPid = 0;
    unsigned short basePort = 0;  // another build, measured in the same rounds
    pid_t basePid = 0;
    std::string path;  // what the running servers are asked for; default: the file
};

// "PORT,PID"
void parseTarget(const char* value, unsigned short& port, pid_t& pid) {
    port = static_cast<unsigned short>(std::atoi(value));
    if (const char* comma = std::strchr(value, ',')) pid = static_cast<pid_t>(std::atoi(comma + 1));
}

struct Result {
    double rate = 0;
    double serverCpu = 0;  // seconds over the measured time
    double cpuMicrosPerRequest() const { return ok ? serverCpu * 1e6 / static_cast<double>(ok) : 0; }
    double p50us = 0;
    double p99us = 0;
    long ok = 0;
    long failed = 0;
};

// One request on a fresh connection; true when the whole answer came.
bool fetchOnce(unsigned short port, const std::string& request, std::size_t expectedTail, const std::string& tail,
               std::string& buffer) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
              ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size());
    buffer.clear();
    char chunk[8192];
    while (ok) {
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            ok = false;
            break;
        }
        buffer.append(chunk, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return ok && buffer.starts_with("HTTP/1.1 200 OK") && buffer.size() >= expectedTail && buffer.size() > 64 &&
           std::memcmp(buffer.data() + buffer.size() - expectedTail, tail.data(), expectedTail) == 0;
}

double threadCpuSeconds() {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

double ownCpuSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// A process and its children (nginx's master and workers).
double treeCpuSeconds(pid_t pid) {
    double total = 0;
    if (const auto s = bench::sampleProcess(pid)) total += s->cpuSeconds;
    std::ifstream children("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
    for (pid_t child; children >> child;) total += treeCpuSeconds(child);
    return total;
}

// Where the server's CPU is read: nginx's tree, or this process, whose load clients'
// threads are then taken off (they count their own as they end).
struct ServerCpu {
    pid_t pid = 0;  // 0: this process
    double seconds() const { return pid ? treeCpuSeconds(pid) : ownCpuSeconds(); }
};

Result runLoad(unsigned short port, const std::string& path, const std::string& content, const Options& options,
               const ServerCpu& serverCpu) {
    const std::string request = "GET " + path +
                                " HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: request_rate\r\nAccept: */*\r\n"
                                "Connection: close\r\n\r\n";
    std::atomic<int> phase{0};  // 0 warm-up, 1 measuring, 2 stop
    std::vector<std::vector<double>> latencies(options.clients);
    std::vector<long> failures(options.clients, 0);
    std::vector<double> clientCpu(options.clients, 0);
    std::vector<std::thread> threads;
    for (int i = 0; i < options.clients; ++i) {
        threads.emplace_back([&, i] {
            std::string buffer;
            auto& mine = latencies[i];
            mine.reserve(200000);
            double cpuAtStart = -1;
            for (int p; (p = phase.load(std::memory_order_relaxed)) != 2;) {
                if (p == 1 && cpuAtStart < 0) cpuAtStart = threadCpuSeconds();
                const auto begin = Clock::now();
                const bool ok = fetchOnce(port, request, content.size(), content, buffer);
                const auto end = Clock::now();
                if (phase.load(std::memory_order_relaxed) != 1 || p != 1) continue;
                if (ok)
                    mine.push_back(std::chrono::duration<double, std::micro>(end - begin).count());
                else
                    ++failures[i];
            }
            if (cpuAtStart >= 0) clientCpu[i] = threadCpuSeconds() - cpuAtStart;
        });
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const double cpuBefore = serverCpu.seconds();
    phase = 1;
    const auto start = Clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(options.seconds));
    phase = 2;
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    const double cpuAfter = serverCpu.seconds();
    for (auto& t : threads) t.join();
    double clients = 0;
    for (const double c : clientCpu) clients += c;

    std::vector<double> all;
    Result result;
    for (int i = 0; i < options.clients; ++i) {
        all.insert(all.end(), latencies[i].begin(), latencies[i].end());
        result.failed += failures[i];
    }
    std::sort(all.begin(), all.end());
    result.ok = static_cast<long>(all.size());
    result.rate = static_cast<double>(all.size()) / elapsed;
    result.serverCpu = cpuAfter - cpuBefore - (serverCpu.pid ? 0 : clients);
    if (!all.empty()) {
        result.p50us = all[all.size() / 2];
        result.p99us = all[std::min(all.size() - 1, all.size() * 99 / 100)];
    }
    return result;
}

void print(const char* name, const Result& r) {
    std::printf("%-8s %10.0f req/s   p50 %8.0f us   p99 %8.0f us   server CPU %6.1f us/request   ok %8ld   failed %ld\n",
                name, r.rate, r.p50us, r.p99us, r.cpuMicrosPerRequest(), r.ok, r.failed);
}

unsigned short freePort() {
    asio::io_context io;
    asio::ip::tcp::acceptor probe(io, asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    return probe.local_endpoint().port();
}

bool waitListening(unsigned short port) {
    for (int i = 0; i < 100; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const bool up = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        ::close(fd);
        if (up) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

// nginx in the foreground as our child, stopped by its process id.
class Nginx {
public:
    Nginx(const fs::path& dir, unsigned short port, const std::string& workers) {
        const fs::path conf = dir / "nginx.conf";
        std::ofstream(conf) << "worker_processes " << workers << ";\n"
                            << "pid " << (dir / "nginx.pid").string() << ";\n"
                            << "error_log " << (dir / "error.log").string() << ";\n"
                            << "events { worker_connections 8192; }\n"
                            << "http {\n  access_log off;\n  keepalive_timeout 0;\n  sendfile on;\n  tcp_nopush on;\n"
                            << "  client_body_temp_path " << (dir / "body").string() << ";\n"
                            << "  proxy_temp_path " << (dir / "proxy").string() << ";\n"
                            << "  fastcgi_temp_path " << (dir / "fastcgi").string() << ";\n"
                            << "  uwsgi_temp_path " << (dir / "uwsgi").string() << ";\n"
                            << "  scgi_temp_path " << (dir / "scgi").string() << ";\n"
                            << "  server { listen 127.0.0.1:" << port << " backlog=4096; root "
                            << (dir / "html").string() << "; }\n}\n";
        const std::string prefix = dir.string(), confText = conf.string(), log = (dir / "error.log").string();
        std::vector<std::string> args = {"nginx", "-p", prefix, "-c", confText, "-e", log, "-g", "daemon off;"};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawnp(&m_pid, "nginx", nullptr, nullptr, argv.data(), environ) != 0) m_pid = -1;
    }
    ~Nginx() {
        if (m_pid <= 0) return;
        ::kill(m_pid, SIGTERM);
        int status = 0;
        ::waitpid(m_pid, &status, 0);
    }
    bool started() const { return m_pid > 0; }
    pid_t pid() const { return m_pid; }

private:
    pid_t m_pid = -1;
};

Options parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string flag = argv[i];
        const char* value = argv[i + 1];
        if (flag == "--clients") o.clients = std::atoi(value);
        else if (flag == "--seconds") o.seconds = std::atof(value);
        else if (flag == "--io") o.ioThreads = std::atoi(value);
        else if (flag == "--workers") o.workers = std::atoi(value);
        else if (flag == "--nginx-workers") o.nginxWorkers = value;
        else if (flag == "--file") o.file = value;
        else if (flag == "--bytes") o.fileBytes = static_cast<std::size_t>(std::atol(value));
        else if (flag == "--only") o.only = value;
        else if (flag == "--rounds") o.rounds = std::max(1, std::atoi(value));
        else if (flag == "--accept") o.drainAccepts = std::string_view(value) != "single";
        else if (flag == "--velorin") parseTarget(value, o.velorinPort, o.velorinPid);
        else if (flag == "--base") parseTarget(value, o.basePort, o.basePid);
        else if (flag == "--path") o.path = value;
    }
    return o;
}

}  // namespace

int main(int argc, char** argv) {
    const Options options = parse(argc, argv);
    ::signal(SIGPIPE, SIG_IGN);

    std::string pattern = (fs::temp_directory_path() / "velorin-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) return 1;
    const fs::path dir = pattern;
    fs::create_directory(dir / "html");
    std::string content;
    std::string name = "small.htm";
    if (!options.file.empty()) {
        std::ifstream in(options.file, std::ios::binary);
        std::ostringstream bytes;
        bytes << in.rdbuf();
        content = bytes.str();
        name = fs::path(options.file).filename().string();
        if (!in || content.empty()) {
            std::fprintf(stderr, "request_rate: cannot read %s\n", options.file.c_str());
            return 2;
        }
    } else {
        while (content.size() < options.fileBytes) content += "<p>velorin request rate</p>\r\n";
        content.resize(options.fileBytes);
    }
    std::ofstream(dir / "html" / name, std::ios::binary) << content;
    const std::string path = "/" + name;
    // nginx's workers run as an unprivileged user and must read the folder.
    fs::permissions(dir, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                             fs::perms::others_read | fs::perms::others_exec);

    std::printf("%d clients, %.1f s each, %s of %zu bytes; listen port: %d I/O threads, %d workers, %s accepts; "
                "nginx: %s workers, sendfile on\n",
                options.clients, options.seconds, path.c_str(), content.size(), options.ioThreads, options.workers,
                options.drainAccepts ? "drained" : "single", options.nginxWorkers.c_str());

    // The listen port as the server runs it: accepted on I/O threads, answered on workers.
    asio::io_context io;
    asio::thread_pool workers(static_cast<std::size_t>(options.workers));
    http::ListenPort listen(workers);
    listen.setTemplateFolder([folder = dir / "html"] { return folder; });
    asio::ip::tcp::acceptor acceptor(io, asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    acceptor.non_blocking(true);
    std::function<void()> acceptNext = [&] {
        acceptor.async_accept([&](asio::error_code ec, asio::ip::tcp::socket socket) {
            if (ec) return;
            listen.accept(std::move(socket));
            // Take every connection already waiting before going back to the loop.
            while (options.drainAccepts) {
                asio::ip::tcp::socket next(io);
                acceptor.accept(next, ec);
                if (ec) break;
                listen.accept(std::move(next));
            }
            acceptNext();
        });
    };
    acceptNext();
    std::vector<std::thread> ioThreads;
    for (int i = 0; i < options.ioThreads; ++i) ioThreads.emplace_back([&] { io.run(); });
    const unsigned short ourPort = options.velorinPort ? options.velorinPort : acceptor.local_endpoint().port();
    const ServerCpu ourCpu{options.velorinPort ? options.velorinPid : 0};
    // A running server is asked for the path given, else for the file it serves from its
    // own folder as /<name>; only a file's answer can be checked to its last byte.
    const std::string ourPath = options.velorinPort && !options.path.empty() ? options.path : path;
    const std::string ourContent = ourPath == path ? content : std::string();

    const unsigned short nginxPort = freePort();
    std::unique_ptr<Nginx> nginx;
    if (options.only != "velorin") {
        nginx = std::make_unique<Nginx>(dir, nginxPort, options.nginxWorkers);
        if (!nginx->started() || !waitListening(nginxPort)) {
            std::printf("nginx did not start; see %s\n", (dir / "error.log").c_str());
            return 1;
        }
    }

    // Rounds alternate between the two, so that a busy moment of the machine does not
    // fall on one side only; the ratio is the median of the rounds' ratios.
    std::vector<double> ratios, cpuRatios;
    for (int round = 1; round <= options.rounds; ++round) {
        Result ours, theirs;
        if (options.basePort && options.only != "nginx")
            print("base", runLoad(options.basePort, ourPath, ourContent, options, ServerCpu{options.basePid}));
        if (options.only != "nginx") {
            ours = runLoad(ourPort, ourPath, ourContent, options, ourCpu);
            print("velorin", ours);
        }
        if (nginx) {
            theirs = runLoad(nginxPort, path, content, options, ServerCpu{nginx->pid()});
            print("nginx", theirs);
        }
        if (ours.rate > 0 && theirs.rate > 0) {
            ratios.push_back(ours.rate / theirs.rate);
            const double cpu = theirs.cpuMicrosPerRequest() > 0 ? ours.cpuMicrosPerRequest() / theirs.cpuMicrosPerRequest() : 0;
            cpuRatios.push_back(cpu);
            std::printf("round %d  rate ratio %.2f  CPU per request ratio %.2f\n", round, ratios.back(), cpu);
        }
    }
    nginx.reset();
    asio::post(io, [&] { acceptor.close(); });
    io.stop();
    for (auto& t : ioThreads) t.join();
    workers.join();

    if (!ratios.empty()) {
        std::sort(ratios.begin(), ratios.end());
        std::sort(cpuRatios.begin(), cpuRatios.end());
        const double rate = ratios[ratios.size() / 2], cpu = cpuRatios[cpuRatios.size() / 2];
        std::printf("target: requests/s at least nginx's: %s (median ratio %.2f)\n", rate >= 1 ? "met" : "MISSED", rate);
        std::printf("target: server CPU per request at most nginx's: %s (median ratio %.2f)\n",
                    cpu > 0 && cpu <= 1 ? "met" : "MISSED", cpu);
    }

    std::error_code ec;
    fs::remove_all(dir, ec);
    return 0;
}
