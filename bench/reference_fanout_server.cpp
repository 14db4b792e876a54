// reference_fanout_server: the least a push server can do, as a yardstick for fan-out.
// One thread, one epoll set, blocking writes: every stream request gets the stream
// head at once and stays open; a line on a control connection is framed once and
// written to every stream with one write() each. No chat logic, no velorin code.
// With --coalesce, the lines of every control connection read in one turn of the loop
// go to each stream in one write, and are answered after it (as the best
// single-threaded servers pack what is queued for a client into one write).
//
//   reference_fanout_server [--port P] [--control-port C] [--bind ADDRESS] [--coalesce]
//
// Control lines (answers end in "\n"):
//   T                              -> a usertag (always the same; streams need none)
//   B room<TAB>nick<TAB>tag<TAB>text -> "K" once the line is written to every stream

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace {

// The stream header and page head, byte for byte as the chat server sends them (GBK).
constexpr std::string_view kStreamStart =
    "HTTP/1.0 200 OK\r\nServer: ORLU Server BY \xCE\xD6\xE1\xAF                  \r\nContent-Type: Text/html\r\n"
    "Expires:Fri, 18 Oct 1980 06:42:26 GMT\r\nPragma: no-cache\r\n\r\n"
    "<html><head>\r"
    "<meta http-equiv=\"content-type\" content=\"text/html; charset=gb2312\">\r"
    "<title>\xC3\xFC\xC1\xEE\xBF\xAA\xCA\xBC</title></head><body bgcolor=\"#eeeeee\">\r"
    "<!--\xD0\xC5\xCF\xA2\xB7\xA2\xCB\xCD\xBF\xAA\xCA\xBC-->\r";
// frame() puts this in the fixed field after the tag of each broadcast message.
constexpr std::string_view kEveryone = "\xB4\xF3\xBC\xD2";
// Every "T" gets this same answer, and frame() copies whatever tag a "B" line carries without
// comparing it to this one.
constexpr std::string_view kTag = "bcdefghijklmnopqrstuvwxy12345678";

// An accepted stream socket starts as Opening and becomes Stream once its request has been read
// and the head written; the other kinds never change.
enum class Kind { StreamListener, ControlListener, Signals, Opening, Stream, Control };

// What epoll hands back for a descriptor. memberIndex has meaning only while kind is Stream, and
// input is filled only for Control.
struct Connection {
    Connection(Kind k, int f) : kind(k), fd(f) {}
    Kind kind;
    int fd;
    std::size_t memberIndex = 0;
    std::string input;
};

// Wraps a message as a script call that passes it in a single-quoted JavaScript string. A quote,
// backslash or line break would end or alter that string, and a raw "<" could form a closing
// script tag, so each is escaped: it's<b> becomes it\'s\x3Cb>. The result is never empty, which
// lets frame() use an empty string for failure.
std::string pushLine(std::string_view message) {
    std::string line = "<script language=\"javascript\">top.praseaction('";
    for (const char c : message) {
        switch (c) {
            case '\\': line += "\\\\"; break;
            case '\'': line += "\\'"; break;
            case '\r': line += "\\r"; break;
            case '\n': line += "\\n"; break;
            case '<': line += "\\x3C"; break;
            default: line += c;
        }
    }
    line += "')</script>\r";
    return line;
}

// Local time in the markup that ends each broadcast text. The formatted time takes 8 characters
// and a terminator, so it fits the 16 bytes. Its "<" characters are still raw here and get escaped
// by pushLine().
std::string timeStamp() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[16];
    std::strftime(text, sizeof text, "%H:%M:%S", &local);
    return std::string("<font class=\"time\">(") + text + ")</font>";
}

// Sends everything or returns false. send() may take only part, so the view shrinks by what was
// taken and the loop goes on; an interrupted call is repeated. It relies on a blocking socket,
// because on a non-blocking one a full buffer would count as failure. Empty input succeeds without
// a call.
bool writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Takes a dotted IPv4 address, not a host name, and ends the process if parsing, binding or
// listening fails. Port 0 lets the kernel choose a free port, which portOf() then reads back.
int listenOn(const std::string& address, unsigned short port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(port);
    if (::inet_pton(AF_INET, address.c_str(), &local.sin_addr) != 1 ||
        ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 || ::listen(fd, 4096) != 0) {
        std::perror("reference_fanout_server: bind/listen");
        std::exit(1);
    }
    return fd;
}

unsigned short portOf(int fd) {
    sockaddr_in local{};
    socklen_t length = sizeof local;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length);
    return ntohs(local.sin_port);
}

// Runs everything on the thread that calls run(), so no state is locked. Each Connection is
// allocated for watch() and found again through the pointer stored in epoll. One that ends is
// closed at once but only parked in m_dropped, and it is freed after the batch of events.
class Server {
public:
    Server(int streamListener, int controlListener, int signals, bool coalesce)
        : m_epoll(::epoll_create1(EPOLL_CLOEXEC)), m_coalesce(coalesce) {
        watch(new Connection{Kind::StreamListener, streamListener});
        watch(new Connection{Kind::ControlListener, controlListener});
        watch(new Connection{Kind::Signals, signals});
    }

    void run() {
        epoll_event events[256];
        while (!m_stopping) {
            const int n = ::epoll_wait(m_epoll, events, 256, -1);
            if (n < 0 && errno == EINTR) continue;
            // A stop signal ends the batch early, yet lines already collected in this turn are
            // still written below before the outer loop ends.
            for (int i = 0; i < n && !m_stopping; ++i) {
                auto* connection = static_cast<Connection*>(events[i].data.ptr);
                // A broadcast earlier in this batch may have dropped it.
                if (m_dropped.count(connection)) continue;
                handle(*connection);
            }
            // This has to come before the deletions: m_answersOwed may point to control
            // connections dropped during the batch, and writeTurn() recognises them by looking in
            // m_dropped.
            if (!m_turnLines.empty()) writeTurn();
            for (Connection* dead : m_dropped) delete dead;
            m_dropped.clear();
        }
    }

private:
    void watch(Connection* connection) {
        epoll_event event{};
        // Level-triggered: a descriptor with input left over is reported again by the next wait.
        // That is why handle() can do a single accept or read per event.
        event.events = EPOLLIN;
        event.data.ptr = connection;
        ::epoll_ctl(m_epoll, EPOLL_CTL_ADD, connection->fd, &event);
    }

    void drop(Connection& connection) {
        if (connection.kind == Kind::Stream) {
            // The last member takes the place of the one leaving.
            Connection* last = m_members.back();
            // With members A, B, C and A leaving, C moves to slot 0 and its memberIndex becomes 0,
            // then the tail is popped. Removal costs the same at any size, but the order of
            // members is not kept. If the leaving one is itself last, the assignments change
            // nothing.
            m_members[connection.memberIndex] = last;
            last->memberIndex = connection.memberIndex;
            m_members.pop_back();
        }
        ::close(connection.fd);
        // Closing took the descriptor out of the epoll set. The object must outlive the batch,
        // since a later event may still carry its pointer, and a new Connection must not get the
        // same address while m_dropped lists it.
        m_dropped.insert(&connection);
    }

    void handle(Connection& connection) {
        switch (connection.kind) {
            case Kind::StreamListener:
            case Kind::ControlListener: {
                const int fd = ::accept4(connection.fd, nullptr, nullptr, SOCK_CLOEXEC);
                if (fd < 0) return;
                // Sends small writes at once instead of holding them back to be merged with later
                // ones.
                const int one = 1;
                ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
                watch(new Connection{connection.kind == Kind::StreamListener ? Kind::Opening : Kind::Control, fd});
                return;
            }
            // The signal is not read from its descriptor; its arrival is enough.
            case Kind::Signals: m_stopping = true; return;
            case Kind::Opening: {
                // Whatever the request says, the stream starts.
                char request[16384];
                const ssize_t n = ::read(connection.fd, request, sizeof request);
                // Head and first push line go out in one write. The connection joins m_members
                // only afterwards, so no broadcast can reach a stream ahead of its head.
                if (n <= 0 || !writeAll(connection.fd, std::string(kStreamStart) + pushLine("init|reference"))) {
                    ::close(connection.fd);
                    m_dropped.insert(&connection);
                    return;
                }
                connection.kind = Kind::Stream;
                connection.memberIndex = m_members.size();
                m_members.push_back(&connection);
                return;
            }
            case Kind::Stream: {
                // Input on an open stream has no meaning, but it must be read: otherwise epoll
                // would keep reporting it, and the client's closing would go unnoticed.
                char ignored[4096];
                const ssize_t n = ::read(connection.fd, ignored, sizeof ignored);
                if (n <= 0) drop(connection);
                return;
            }
            case Kind::Control: {
                char input[65536];
                const ssize_t n = ::read(connection.fd, input, sizeof input);
                if (n <= 0) {
                    ::close(connection.fd);
                    m_dropped.insert(&connection);
                    return;
                }
                // A read may end in the middle of a line or hold several. The unfinished rest
                // stays in input until a later read brings its "\n".
                connection.input.append(input, static_cast<std::size_t>(n));
                std::size_t end;
                while ((end = connection.input.find('\n')) != std::string::npos) {
                    const std::string line = connection.input.substr(0, end);
                    connection.input.erase(0, end + 1);
                    // Only well-formed "B" lines wait for the end of the turn. A malformed one
                    // falls through to command(), which answers "E". Those answers and the one to
                    // "T" go out at once, ahead of any "K" still owed.
                    if (m_coalesce && line.rfind("B ", 0) == 0) {
                        const std::string framed = frame(line);
                        if (!framed.empty()) {
                            m_turnLines += framed;
                            m_answersOwed.push_back(&connection);
                            continue;
                        }
                    }
                    if (!writeAll(connection.fd, command(line))) {
                        ::close(connection.fd);
                        m_dropped.insert(&connection);
                        return;
                    }
                }
                return;
            }
        }
    }

    // Returns the answer to one line, its "\n" already removed. For a valid "B" line the broadcast
    // happens first, so "K" means the write to the streams has been done.
    std::string command(const std::string& line) {
        if (line == "T") return std::string(kTag) + "\n";
        if (line.rfind("B ", 0) != 0) return "E\n";
        const std::string framed = frame(line);
        if (framed.empty()) return "E\n";
        writeToMembers(framed);
        return "K\n";
    }

    // The lines of this turn, in one write per stream; then each line's answer.
    void writeTurn() {
        writeToMembers(m_turnLines);
        m_turnLines.clear();
        // A control connection appears once per line it sent, so three lines earn three "K"
        // answers. If one answer fails, the connection enters m_dropped and its remaining entries
        // are skipped.
        for (Connection* control : m_answersOwed) {
            if (m_dropped.count(control)) continue;
            if (!writeAll(control->fd, "K\n")) {
                ::close(control->fd);
                m_dropped.insert(control);
            }
        }
        m_answersOwed.clear();
        for (Connection* dead : m_dropped) delete dead;
        m_dropped.clear();
    }

    // The push line of a "B" control line, or nothing when it is not one.
    static std::string frame(const std::string& line) {
        std::vector<std::string_view> fields;
        // Skips "B ", which callers have already checked for. The views point into line, so it
        // must outlive them.
        std::string_view rest = std::string_view(line).substr(2);
        for (std::size_t tab; (tab = rest.find('\t')) != std::string_view::npos; rest.remove_prefix(tab + 1))
            fields.push_back(rest.substr(0, tab));
        fields.push_back(rest);
        // Exactly three tabs are needed; a tab inside the text makes a fifth field and the line is
        // refused. The first field, the room, must be present but is not used: every stream gets
        // the message.
        if (fields.size() != 4) return {};
        std::string message = "public|";
        message.append(fields[1]).append("|").append(fields[2]).append("|").append(kEveryone).append("||||");
        message.append(fields[3]).append(timeStamp());
        return pushLine(message);
    }

    void writeToMembers(const std::string& framed) {
        // The index advances only after a full write. After a drop, slot i holds the former last
        // member, which has not been served yet, so the same index is tried again.
        for (std::size_t i = 0; i < m_members.size();) {
            Connection* member = m_members[i];
            const ssize_t n = ::send(member->fd, framed.data(), framed.size(), MSG_NOSIGNAL);
            // A partial write also ends the stream, because the unsent rest is not kept anywhere.
            if (n == static_cast<ssize_t>(framed.size())) {
                ++i;
                continue;
            }
            drop(*member);  // moves the last member to i
        }
    }

    int m_epoll;
    bool m_coalesce;
    bool m_stopping = false;
    std::string m_turnLines;                  // coalescing: this turn's lines, framed
    std::vector<Connection*> m_answersOwed;   // one entry per line of m_turnLines
    std::vector<Connection*> m_members;
    std::unordered_set<Connection*> m_dropped;
};

}  // namespace

int main(int argc, char** argv) {
    std::string bind = "127.0.0.1";
    unsigned short port = 0;
    unsigned short controlPort = 0;
    bool coalesce = false;
    for (int i = 1; i < argc; i += 2) {
        const std::string_view arg = argv[i];
        if (arg == "--coalesce") {
            coalesce = true;
            // This flag has no value, so stepping back one makes the loop's step of two land on
            // the next argument.
            --i;
            continue;
        }
        if (i + 1 >= argc) {
            std::fprintf(stderr, "usage: reference_fanout_server [--port P] [--control-port C] [--bind ADDRESS] [--coalesce]\n");
            return 2;
        }
        if (arg == "--port") port = static_cast<unsigned short>(std::atoi(argv[i + 1]));
        else if (arg == "--control-port") controlPort = static_cast<unsigned short>(std::atoi(argv[i + 1]));
        else if (arg == "--bind") bind = argv[i + 1];
        else {
            std::fprintf(stderr, "usage: reference_fanout_server [--port P] [--control-port C] [--bind ADDRESS] [--coalesce]\n");
            return 2;
        }
    }
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    // Blocked signals stay pending for the signalfd to report; unblocked, SIGINT or SIGTERM would
    // end the process by default before run() could see it.
    sigprocmask(SIG_BLOCK, &stopSignals, nullptr);
    signal(SIGPIPE, SIG_IGN);
    const int signals = ::signalfd(-1, &stopSignals, SFD_CLOEXEC);

    const int streams = listenOn(bind, port);
    const int control = listenOn(bind, controlPort);
    // Prints the ports really bound, which matters when 0 was asked for.
    std::fprintf(stderr, "reference_fanout_server: listening on port %u, control port %u\n", portOf(streams),
                 portOf(control));
    Server server(streams, control, signals, coalesce);
    server.run();
    std::fprintf(stderr, "reference_fanout_server: stopping\n");
    return 0;
}
