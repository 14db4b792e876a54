// velorin_harness: velorin's server, wired exactly as velorin-server wires it, plus a
// loopback control port that stands in for /login and /msg. It issues usertags and
// broadcasts public lines through the engine itself, so that the fan-out of push lines
// is measured apart from the command path, with the same control lines as the
// reference server.
//
//   velorin_harness [--home DIR] [--max-online N] [--bind ADDRESS] [--control-port C]
//
// Control lines (answers end in "\n"):
//   T                              -> a fresh usertag, pending as /login leaves it
//   B room<TAB>nick<TAB>tag<TAB>text -> "K" once the public line is queued on every stream
//   M                              -> the bytes malloc has handed out and not had back, over
//                                     all arenas: live memory, apart from what the allocator keeps

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <malloc.h>

#include <cerrno>
#include <charconv>
#include <string>
#include <thread>
#include <vector>

#include "app/allocator_tuning.h"
#include "app/chat_service.h"
#include "app/stderr_view.h"
#include "client/net.h"
#include "base/paths.h"
#include "commands/push_texts.h"
#include "engine/push_line.h"

namespace {

std::string answer(net::Server& server, const std::string& line) {
    if (line == "T") {
        return server.state().issueTag() + "\n";
    }
    if (line == "M") {
        const struct mallinfo2 info = mallinfo2();
        return std::to_string(info.uordblks + info.hblkhd) + "\n";
    }
    if (line.rfind("B ", 0) != 0) return "E\n";
    std::vector<std::string> fields;
    std::string_view rest = std::string_view(line).substr(2);
    for (std::size_t tab; (tab = rest.find('\t')) != std::string_view::npos; rest.remove_prefix(tab + 1))
        fields.emplace_back(rest.substr(0, tab));
    fields.emplace_back(rest);
    if (fields.size() != 4) return "E\n";
    const commands::ChatLook look{};
    server.membership().BroadCasetMsg(fields[0],
                                      engine::MakePushLine(commands::pushPublicToAll(fields[1], fields[2], look, fields[3])));
    return "K\n";
}

void serveControl(net::Server& server, int fd) {
    std::string input;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        input.append(buffer, static_cast<std::size_t>(n));
        std::size_t end;
        bool open = true;
        while (open && (end = input.find('\n')) != std::string::npos) {
            const std::string line = input.substr(0, end);
            input.erase(0, end + 1);
            open = bench::sendAll(fd, answer(server, line));
        }
        if (!open) break;
    }
    ::close(fd);
}

int listenOn(unsigned short port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(port);
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 || ::listen(fd, 64) != 0) return -1;
    return fd;
}

unsigned short portOf(int fd) {
    sockaddr_in local{};
    socklen_t length = sizeof local;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length);
    return ntohs(local.sin_port);
}

bool parseInt(const std::string& text, int& value) {
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && end == text.data() + text.size();
}

}  // namespace

int main(int argc, char** argv) {
    app::tuneAllocator();
    net::ServerOptions options;
    // Every load client connects from 127.0.0.1: the caps of one address are lifted.
    options.perAddress = {.streams = 0, .pendingTags = 0, .unadmitted = 0, .loginsPerSecond = 0};
    int controlPort = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        int number = 0;
        if (arg == "--home" && hasValue) {
            base::setProgramDir(argv[++i]);
        } else if (arg == "--max-online" && hasValue && parseInt(argv[i + 1], number) && number > 0) {
            options.maxOnline = number;
            ++i;
        } else if (arg == "--bind" && hasValue) {
            options.bindAddress = argv[++i];
        } else if (arg == "--control-port" && hasValue && parseInt(argv[i + 1], number) && number >= 0) {
            controlPort = number;
            ++i;
        } else {
            std::cerr << "usage: velorin_harness [--home DIR] [--max-online N] [--bind ADDRESS] [--control-port C]\n";
            return 2;
        }
    }

    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    signal(SIGPIPE, SIG_IGN);

    app::StderrView view;
    app::ChatService service(options, view);
    net::Server& server = service.server();
    server.startButton();
    server.waitControlIdle();
    if (!server.state().isRunning()) {
        view.print("velorin_harness: the server did not start");
        return 1;
    }
    const int control = listenOn(static_cast<unsigned short>(controlPort));
    if (control < 0) {
        view.print("velorin_harness: cannot open the control port");
        return 1;
    }
    // Control connections live as long as the process; the bench opens a handful.
    std::thread([&server, control] {
        for (;;) {
            const int fd = ::accept4(control, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) {
                if (errno == EINTR || errno == ECONNABORTED) continue;
                return;
            }
            const int one = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            std::thread(serveControl, std::ref(server), fd).detach();
        }
    }).detach();
    view.print("velorin_harness: listening on port " + std::to_string(server.listenPort()) + ", push streams on port " +
               std::to_string(server.sendPort()) + ", control port " + std::to_string(portOf(control)));

    int received = 0;
    sigwait(&stopSignals, &received);
    view.print("velorin_harness: stopping");
    ::shutdown(control, SHUT_RDWR);
    server.postControl([&server] { server.StopServer(); });
    server.waitControlIdle();
    std::_Exit(0);  // detached control threads may still hold the server
}
