/*
 * Runs the server binary as a child process and follows it from outside: launch() forks and execs
 * it, then reads its stderr through a pipe until it reports that it listens. The constructor first
 * prepares the folder with short tool runs, each waited for, and launches only after the ports are
 * set. m_pid is the shared state: negative means no child is held, which stop(), kill() and
 * start() check before they act. The read end in m_stderr outlives the child, so its last words
 * can still be read after it ended.
 */
#include "support/server_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include <string_view>
#include <thread>
#include <utility>

extern char** environ;

namespace testing_support {
namespace {

// The pointers lead into the strings of args, so args must stay alive and unchanged until execve
// has used them. The closing null is how execve finds the end of the list.
std::vector<char*> argvOf(std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    return argv;
}

// The server's port-taken message on stderr (UTF-8).
constexpr std::string_view kPortTaken = "端口被占用";

}  // namespace

// The port in the zeroed address is 0, which asks the kernel for any free port; getsockname then
// reads back which one it gave. The socket is closed again so that the server can bind the port,
// which leaves a gap in which another process may take it.
unsigned short freeLoopbackPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

// Passes on the test's own environment without its VELORIN_ entries, so settings of the calling
// shell do not reach the child: PATH=/bin stays, VELORIN_TEST_PG=x is dropped.
std::vector<std::string> ServerProcess::environment() const {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        if (entry.rfind("VELORIN_", 0) == 0) continue;
        env.push_back(entry);
    }
    // A folder that does not exist yet: the first command runs the first-run set-up.
    env.push_back("VELORIN_CONFIG_DIR=" + (m_config.path() / "velorin").string());
    return env;
}

// Blocks until the tool ends, with its stdout and stderr merged into one text. Returns 126 when
// the work folder cannot be entered, 127 when the exec fails, and -1 when there is no pipe or a
// signal ended the tool.
int ServerProcess::runTool(const std::vector<std::string>& args, std::string* output) {
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) return -1;
    std::vector<std::string> argv = {m_binary, "--home", m_home.path().string()};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<std::string> env = environment();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(pipeFds[1], 1);
        ::dup2(pipeFds[1], 2);
        ::close(pipeFds[0]);
        if (::chdir(m_work.path().c_str()) != 0) ::_exit(126);
        ::execve(argv[0].c_str(), argvOf(argv).data(), argvOf(env).data());
        ::_exit(127);
    }
    ::close(pipeFds[1]);
    // Reads to the end before waiting: a child with more output than the pipe holds would
    // otherwise block while the parent waits for it. The end only comes because the parent closed
    // its own write end above.
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
    ::close(pipeFds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (output) *output = text;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

ServerProcess::ServerProcess(std::vector<std::string> extraArgs)
    : ServerProcess(ServerProcessOptions{VELORIN_SERVER_BIN, true, std::move(extraArgs), {}}) {}

ServerProcess::ServerProcess(ServerProcessOptions options)
    : m_binary(std::move(options.binary)), m_extraArgs(std::move(options.extraArgs)) {
    if (options.copyTemplates)
        std::filesystem::copy(std::filesystem::path(VELORIN_SOURCE_DIR) / "html", m_home.path() / "html",
                              std::filesystem::copy_options::recursive);
    // After the copy, so the callback can change the copied templates, and before initdb, which
    // then runs on the folder as prepared.
    if (options.prepareHome) options.prepareHome(m_home.path());
    std::string out;
    if (runTool({"initdb"}, &out) != 0) throw std::runtime_error("initdb failed: " + out);
    // A free port can be taken by a parallel test before the server binds it: the server
    // then ends with its port-taken message, and the start goes again on new ports.
    for (int attempt = 1;; ++attempt) {
        m_listenPort = freeLoopbackPort();
        // The first probe socket is closed by now, so the kernel may hand out the same number
        // again; the two ports must differ.
        do m_sendPort = freeLoopbackPort();
        while (m_sendPort == m_listenPort);
        // launch() passes no ports on the command line, so they have to be set through the tool
        // before it.
        if (runTool({"config", "set", "LsnPort", std::to_string(m_listenPort)}, &out) != 0 ||
            runTool({"config", "set", "SndPort", std::to_string(m_sendPort)}, &out) != 0)
            throw std::runtime_error("config set failed: " + out);
        if (launch()) return;
        // Only a taken port is worth another try: attempts 1 and 2 go round again, the third
        // throws, as does any other early end at once.
        if (stderrText().find(kPortTaken) == std::string::npos || attempt == 3)
            throw std::runtime_error("the server ended at start: " + stderrText());
        // The logs of a start that never served are no part of the test's run.
        for (const auto& entry : std::filesystem::directory_iterator(m_work.path()))
            std::filesystem::remove_all(entry.path());
    }
}

void ServerProcess::start() {
    // A second launch would overwrite m_pid, and the running child could no longer be stopped or
    // waited for.
    if (m_pid >= 0) throw std::logic_error("the server is running");
    if (!launch()) throw std::runtime_error("the server ended at start: " + stderrText());
}

// Returns true once the server listens, false when it ended first, and throws when neither happens
// in time. The stderr text of an earlier run is cleared first, or its old listening line would end
// the wait at once.
bool ServerProcess::launch() {
    if (m_stderr >= 0) ::close(m_stderr);
    m_stderr = -1;
    m_stderrText.clear();
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) throw std::runtime_error("pipe failed");
    std::vector<std::string> argv = {m_binary, "--home", m_home.path().string(), "--bind", "127.0.0.1"};
    argv.insert(argv.end(), m_extraArgs.begin(), m_extraArgs.end());
    std::vector<std::string> env = environment();
    m_pid = ::fork();
    if (m_pid == 0) {
        ::dup2(pipeFds[1], 2);
        ::close(pipeFds[0]);
        const int devNull = ::open("/dev/null", O_RDWR);
        ::dup2(devNull, 0);
        ::dup2(devNull, 1);
        if (::chdir(m_work.path().c_str()) != 0) ::_exit(126);
        ::execve(argv[0].c_str(), argvOf(argv).data(), argvOf(env).data());
        ::_exit(127);
    }
    ::close(pipeFds[1]);
    m_stderr = pipeFds[0];
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    // Each round drains the pipe and then looks whether the child has ended, every 20 ms for up to
    // 15 s.
    while (stderrText().find("listening on port") == std::string::npos) {
        int status = 0;
        if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
            // The child has been reaped and its PID may be used again by the system, so it must
            // not be signalled later.
            m_pid = -1;
            stderrText();
            return false;
        }
        if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("the server did not start");
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// Collects what is there without waiting and returns all text since the last launch, not just the
// new part.
std::string ServerProcess::stderrText() {
    if (m_stderr >= 0) {
        pollfd p{m_stderr, POLLIN, 0};
        char buffer[4096];
        while (::poll(&p, 1, 0) > 0) {
            const ssize_t n = ::read(m_stderr, buffer, sizeof buffer);
            // At the end of the pipe poll keeps reporting it as ready and read gives 0; without
            // this break the loop would never end.
            if (n <= 0) break;
            m_stderrText.append(buffer, static_cast<std::size_t>(n));
        }
    }
    return m_stderrText;
}

// Returns -1 also when no child is held or when a signal ended it, so only a server that exits by
// itself within the timeout gives its own status.
int ServerProcess::stop(std::chrono::milliseconds timeout) {
    if (m_pid < 0) return -1;
    ::kill(m_pid, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    int status = 0;
    while (::waitpid(m_pid, &status, WNOHANG) != m_pid) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, &status, 0);
            m_pid = -1;
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    m_pid = -1;
    stderrText();
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void ServerProcess::kill() {
    if (m_pid < 0) return;
    ::kill(m_pid, SIGKILL);
    int status = 0;
    ::waitpid(m_pid, &status, 0);
    m_pid = -1;
    stderrText();
}

ServerProcess::~ServerProcess() {
    // Returns at once when the server is already down. It still drains the pipe, so the pipe is
    // closed after it.
    stop();
    if (m_stderr >= 0) ::close(m_stderr);
}

}  // namespace testing_support
