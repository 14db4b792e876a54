// velorin-server as a child process on free loopback ports, in temporary folders.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace testing_support {

struct ServerProcessOptions {
    std::string binary = VELORIN_SERVER_BIN;
    // Copy the source tree's html/ into the program folder; without it the server must
    // find a template folder by itself.
    bool copyTemplates = true;
    std::vector<std::string> extraArgs;
    // Runs on the program folder before the first command.
    std::function<void(const std::filesystem::path&)> prepareHome{};
};

class ServerProcess {
public:
    explicit ServerProcess(ServerProcessOptions options);
    // Makes the program folder (html/ copied, orlu.asa by initdb), sets the ports, starts
    // the server and waits until it listens. Throws std::runtime_error when it does not.
    explicit ServerProcess(std::vector<std::string> extraArgs = {});
    ~ServerProcess();
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    unsigned short listenPort() const { return m_listenPort; }
    unsigned short sendPort() const { return m_sendPort; }
    const std::filesystem::path& home() const { return m_home.path(); }
    // Where the server's log files go (its working directory).
    std::filesystem::path workDir() const { return m_work.path(); }

    // SIGTERM, then waits; returns the exit status (or -1 when it had to be killed).
    int stop(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // SIGKILL, as a crash or a power cut ends it, and waits for the child.
    void kill();
    // Starts the server again in the same folders on the same ports after stop or kill.
    void start();
    // The arguments the next start() adds (a setting made with runTool first).
    void setExtraArgs(std::vector<std::string> args) { m_extraArgs = std::move(args); }
    pid_t pid() const { return m_pid; }
    std::string stderrText();
    // Runs velorin-server with these arguments in the same folders and returns its exit code.
    int runTool(const std::vector<std::string>& args, std::string* output = nullptr);

private:
    std::vector<std::string> environment() const;
    // Starts the server on the set ports and waits until it listens; false when it ended first.
    bool launch();

    std::string m_binary;
    std::vector<std::string> m_extraArgs;
    TempDir m_home;
    TempDir m_work;
    TempDir m_config;
    unsigned short m_listenPort = 0;
    unsigned short m_sendPort = 0;
    pid_t m_pid = -1;
    int m_stderr = -1;
    std::string m_stderrText;
};

// A port that was free a moment ago.
unsigned short freeLoopbackPort();

}  // namespace testing_support
