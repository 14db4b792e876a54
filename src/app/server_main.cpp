// velorin-server: the chat server without a window.

#include <pthread.h>
#include <signal.h>

#include <charconv>
#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <iostream>
#include <string>
#include <vector>

#include "app/allocator_tuning.h"
#include "app/chat_service.h"
#include "app/shared_site.h"
#include "app/stderr_view.h"
#include "base/paths.h"
#include "http/metrics_port.h"
#include "cli/admin_command.h"
#include "cli/config_command.h"
#include "cli/initdb_command.h"

namespace {

// The stream is the caller's choice: stdout when help was asked for, stderr when an argument was
// refused.
void usage(std::ostream& out) {
    out << "usage: velorin-server [--home DIR] [--max-online N] [--bind ADDRESS] [--queue-cap BYTES]\n"
           "                     [--password-rate N] [--password-queue N] [--login-rate N]\n"
           "                     [--max-streams-per-address N] [--max-pending-per-address N]\n"
           "                     [--max-unadmitted-per-address N] [--tag-lifetime SECONDS] [--metrics ADDRESS:PORT]\n"
           "                     [--resume-grace SECONDS] [--redis HOST:PORT --node NAME]\n"
           "                     [--trusted-proxy CIDR[,CIDR...]]... [--proxy-protocol] [--tls-cert PEM --tls-key PEM]\n"
           "       velorin-server [--home DIR] config show | set FIELD VALUE | set-link-string TEXT\n"
           "       velorin-server [--home DIR] initdb [--force] | initdb --link-string TEXT\n"
           "       velorin-server [--home DIR] room list | show NAME | add NAME --topic T [--ops \"a#b#\"]\n"
           "                                   | set NAME FIELD VALUE | delete NAME\n"
           "       velorin-server [--home DIR] user list | show NAME | add NAME [--sysop] | passwd NAME | delete NAME\n"
           "       velorin-server [--home DIR] sysop list | add NAME | remove NAME\n";
}

// from_chars skips no blanks and stops at the first character that is no digit, so the end must be
// compared as well: "12x" stops at the x and is refused. Empty text and a number too large for int
// come back as an error code.
bool parseInt(const std::string& text, int& value) {
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && end == text.data() + text.size();
}

// The options that take a whole number: its least value and the setting it changes.
// A value below it, or no number, is no such option (the argument is taken as the rest).
struct NumberOption {
    std::string_view name;
    int least;
    // A plain function pointer: the lambdas in the table capture nothing, so they convert to it
    // and the table can be constexpr.
    void (*set)(net::ServerOptions&, int);
};

// No least value is negative, so the casts to std::size_t cannot turn a negative number into a
// huge one. An option added here is parsed without a change to main, but its line in usage is
// written by hand.
constexpr NumberOption kNumberOptions[] = {
    {"--max-online", 1, [](net::ServerOptions& o, int n) { o.maxOnline = n; }},
    {"--password-rate", 1, [](net::ServerOptions& o, int n) { o.passwordRate = n; }},
    {"--password-queue", 1, [](net::ServerOptions& o, int n) { o.passwordQueue = static_cast<std::size_t>(n); }},
    {"--login-rate", 0, [](net::ServerOptions& o, int n) { o.perAddress.loginsPerSecond = n; }},
    {"--max-streams-per-address", 0, [](net::ServerOptions& o, int n) { o.perAddress.streams = n; }},
    {"--max-pending-per-address", 0, [](net::ServerOptions& o, int n) { o.perAddress.pendingTags = n; }},
    {"--max-unadmitted-per-address", 0, [](net::ServerOptions& o, int n) { o.perAddress.unadmitted = n; }},
    {"--tag-lifetime", 1, [](net::ServerOptions& o, int n) { o.perAddress.tagLifetime = std::chrono::seconds(n); }},
    {"--housekeeping-ms", 1, [](net::ServerOptions& o, int n) { o.housekeepingMs = n; }},
    {"--resume-grace", 0, [](net::ServerOptions& o, int n) { o.resumeGraceSeconds = n; }},
    {"--queue-cap", 4096, [](net::ServerOptions& o, int n) { o.streamQueueCap = static_cast<std::size_t>(n); }},
};

// Sets the option that arg names from value; false when arg is none of them or the value
// does not fit.
bool setNumberOption(net::ServerOptions& options, const std::string& arg, const std::string& value) {
    for (const NumberOption& option : kNumberOptions) {
        if (arg != option.name) continue;
        int number = 0;
        // "--max-online 0" is below the least value 1, so this returns false. No other branch in
        // main takes the word, the loop stops on it, and it is reported as an unknown argument
        // with exit code 2.
        if (!parseInt(value, number) || number < option.least) return false;
        option.set(options, number);
        return true;
    }
    return false;
}

}  // namespace

// Options are read first; what follows them is either a command, whose exit code becomes the
// program's, or nothing, and then the server runs until a signal stops it. For the server itself 2
// means refused arguments, 1 a failed start and 0 an ordinary stop.
int main(int argc, char** argv) {
    app::tuneAllocator();
    std::vector<std::string> args(argv + 1, argv + argc);
    net::ServerOptions options;
    std::optional<asio::ip::tcp::endpoint> metricsAddress;
    std::optional<app::SharedSite> site;
    // Declared outside the loop because its final value marks where the command begins.
    std::size_t i = 0;
    // The loop ends at the first word it does not take, so the options come before the command;
    // words after that belong to the command. An option with a value moves i one step further
    // itself.
    for (; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // An option that needs a value but stands last matches no branch and ends up as an unknown
        // argument.
        const bool hasValue = i + 1 < args.size();
        if (arg == "--home" && hasValue) {
            // Takes effect at once, before a command runs or the settings are read.
            base::setProgramDir(args[++i]);
        } else if (hasValue && setNumberOption(options, arg, args[i + 1])) {
            // The value was only looked at through args[i + 1]; i moves once it is accepted, so a
            // refused option is still the word that i points at.
            ++i;
        } else if (arg == "--bind" && hasValue) {
            options.bindAddress = args[++i];
        } else if (arg == "--trusted-proxy" && hasValue) {
            std::string error;
            // The option may be repeated: each one adds to the same list.
            if (!options.trustedProxies.add(args[++i], &error)) {
                std::cerr << "velorin-server: --trusted-proxy: " << error << "\n";
                return 2;
            }
        } else if ((arg == "--tls-cert" || arg == "--tls-key") && hasValue) {
            // Either half creates the pair, in any order. Whether both were given can be told only
            // after the loop.
            if (!options.tls) options.tls.emplace();
            (arg == "--tls-cert" ? options.tls->certificate : options.tls->key) = args[++i];
        } else if ((arg == "--redis" || arg == "--node") && hasValue) {
            // Made by whichever of the two comes first; a missing half is refused later, when the
            // site is joined.
            if (!site) site.emplace();
            (arg == "--redis" ? site->endpoint : site->node) = args[++i];
        } else if (arg == "--proxy-protocol") {
            options.proxyProtocol = true;
        } else if (arg == "--metrics" && hasValue) {
            metricsAddress = http::parseMetricsAddress(args[++i]);
            if (!metricsAddress) {
                std::cerr << "velorin-server: --metrics wants ADDRESS:PORT, such as 127.0.0.1:9108\n";
                return 2;
            }
        } else if (arg == "--help" || arg == "-h") {
            usage(std::cout);
            return 0;
        } else {
            break;
        }
    }
    if (options.tls && (options.tls->certificate.empty() || options.tls->key.empty())) {
        std::cerr << "velorin-server: --tls-cert and --tls-key go together\n";
        return 2;
    }
    if (options.proxyProtocol && options.trustedProxies.empty()) {
        std::cerr << "velorin-server: --proxy-protocol needs --trusted-proxy: whose headers would be believed?\n";
        return 2;
    }
    // With "--home /srv room list" the loop stops at i = 2, and rest is "room", "list".
    const std::vector<std::string> rest(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
    if (!rest.empty() && rest[0] == "config")
        return cli::runConfigCommand({rest.begin() + 1, rest.end()}, std::cin, std::cout, std::cerr);
    // config and initdb get the words after their own name. The admin commands below get the whole
    // of rest, because there the first word still has to tell room, user and sysop apart.
    if (!rest.empty() && rest[0] == "initdb") return cli::runInitDb({rest.begin() + 1, rest.end()}, std::cout, std::cerr);
    if (!rest.empty() && cli::isAdminCommand(rest[0]))
        return cli::runAdminCommand(rest, std::cin, std::cout, std::cerr);
    if (!rest.empty()) {
        std::cerr << "velorin-server: unknown argument: " << rest[0] << "\n";
        usage(std::cerr);
        return 2;
    }

    // Signals are taken by sigwait below, never by the server's threads.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGHUP);  // the TLS certificate read again
    // A new thread inherits the mask of the thread that starts it, so the block must stand before
    // the service creates its pools. A thread started earlier would leave these signals
    // deliverable, and SIGTERM would end the process without the orderly stop below.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    signal(SIGPIPE, SIG_IGN);

    // Declared before the service, which reports to it, and therefore destroyed after it.
    app::StderrView view;
    std::unique_ptr<app::ChatService> made;
    try {
        if (site) {
            if (site->endpoint.empty()) throw std::runtime_error("--node belongs to a node of a site: --redis HOST:PORT");
            app::joinSharedSite(options, *site, store::userSettings());
        }
        made = std::make_unique<app::ChatService>(options, view);
    } catch (const std::exception& e) {
        view.print(std::string("velorin-server: ") + e.what());
        return 1;
    }
    app::ChatService& service = *made;
    net::Server& server = service.server();
    server.startButton();
    // The start gives no result here: its outcome is read from isRunning once the control work is
    // done.
    server.waitControlIdle();
    if (!server.rooms().isRunning()) {
        view.print("velorin-server: the server did not start");
        return 1;
    }
    // Opened only after the start, since the check compares with the ports the server really
    // listens on.
    if (metricsAddress) {
        const unsigned short port = metricsAddress->port();
        try {
            // The chat ports face the world; the figures are for the operator only.
            if (port == server.listenPort() || port == server.sendPort())
                throw std::runtime_error("the metrics port must not be a chat port");
            service.openMetrics(*metricsAddress);
        } catch (const std::exception& e) {
            view.print(std::string("velorin-server: ") + e.what());
            // The server is already running at this point, so a failure with the metrics has to
            // stop it before leaving.
            server.postControl([&server] { server.StopServer(); });
            server.waitControlIdle();
            return 1;
        }
        view.print("velorin-server: metrics on " + metricsAddress->address().to_string() + ":" +
                   std::to_string(service.metricsPort()));
    }
    view.print("velorin-server: listening on port " + std::to_string(server.listenPort()) + ", push streams on port " +
               std::to_string(server.sendPort()) + " (program folder " + base::programDir().string() + ")");

    int received = 0;
    // SIGHUP keeps the loop going, while SIGINT, SIGTERM or a failing sigwait ends it. A reload
    // that fails is only reported, and the server goes on with the certificate it had; without
    // TLS, each SIGHUP prints that reason.
    while (sigwait(&stopSignals, &received) == 0 && received == SIGHUP) {
        std::string error;
        if (service.reloadTls(error))
            view.print("velorin-server: TLS certificate and key read again");
        else
            view.print("velorin-server: TLS certificate not read again: " + error);
    }
    view.print("velorin-server: stopping");
    server.postControl([&server] { server.StopServer(); });
    // The stop runs as control work, so main waits for it before the service is destroyed.
    server.waitControlIdle();
    return 0;
}
