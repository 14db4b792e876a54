/*
 * Speaks just enough HTTP over a loopback socket to follow an event stream. There is no reader
 * thread: the waitFor methods drive readSome in the caller's thread, which appends to m_bytes and
 * lets parse turn finished blocks into m_events. The accessors therefore show only what an earlier
 * wait has read. Call open before waiting, since the server has no request to answer until then.
 */
#include "support/event_client.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "base/gbk.h"
#include "support/push_client.h"

namespace testing_support {

EventClient::EventClient(unsigned short port, const char* sourceAddress)
    : m_fd(connectLoopback(port, sourceAddress)) {}

EventClient::~EventClient() {
    if (m_fd >= 0) ::close(m_fd);
}

// True means only that the request was sent; the answer's header is picked up by a later wait. The
// query goes into the request line as given, so it must already be encoded.
bool EventClient::open(const std::string& query, std::optional<std::uint64_t> lastEventId) {
    std::string request = "GET /events?" + query + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: text/event-stream\r\n";
    if (lastEventId) request += "Last-Event-ID: " + std::to_string(*lastEventId) + "\r\n";
    request += "\r\n";
    return sendAll(m_fd, request);
}

void EventClient::reset() {
    if (m_fd < 0) return;
    // Lingering switched on with a time of zero makes close() discard unsent data and send a reset
    // instead of the normal end of stream.
    linger hard{1, 0};
    ::setsockopt(m_fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    ::close(m_fd);
    // Clearing the descriptor keeps the destructor from closing it a second time, and m_closed
    // ends any later wait at once.
    m_fd = -1;
    m_closed = true;
}

bool EventClient::readSome(std::chrono::milliseconds timeout) {
    if (m_fd < 0 || m_closed) return false;
    pollfd p{m_fd, POLLIN, 0};
    // A timeout or a failed poll leaves m_closed alone, so the caller may try again until its own
    // deadline.
    if (::poll(&p, 1, static_cast<int>(timeout.count())) <= 0) return false;
    char buffer[16384];
    const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
    // Zero is the peer's orderly end and a negative value an error such as a reset; both count as
    // closed.
    if (n <= 0) {
        m_closed = true;
        return false;
    }
    m_bytes.append(buffer, static_cast<std::size_t>(n));
    parse();
    return true;
}

// Works on whatever has arrived so far. An unfinished header or block stays in m_bytes, and the
// next call starts again from m_parsed, so it doesn't matter where recv split the data.
void EventClient::parse() {
    if (!m_headDone) {
        const std::size_t end = m_bytes.find("\r\n\r\n");
        if (end == std::string::npos) return;
        m_head = m_bytes.substr(0, end);
        m_parsed = end + 4;
        m_headDone = true;
    }
    // One block per event, ended by a blank line.
    for (;;) {
        const std::size_t end = m_bytes.find("\n\n", m_parsed);
        if (end == std::string::npos) return;
        // Keeps the last line's newline, so the find for '\n' below succeeds on every line. For
        // "id: 7\ndata: a\n\n" the match is at 13, the block is 14 bytes long and the next one
        // starts at 15.
        const std::string block = m_bytes.substr(m_parsed, end + 1 - m_parsed);
        m_parsed = end + 2;
        ServerEvent event;
        event.type = "message";
        bool hasData = false;
        bool onlyComments = true;
        for (std::size_t at = 0; at < block.size();) {
            const std::size_t eol = block.find('\n', at);
            const std::string line = block.substr(at, eol - at);
            at = eol + 1;
            if (line.empty()) continue;
            if (line[0] == ':') {
                ++m_comments;
                continue;
            }
            onlyComments = false;
            const std::size_t colon = line.find(':');
            const std::string field = line.substr(0, colon);
            // A line without a colon is a field name with an empty value.
            std::string value = colon == std::string::npos ? std::string() : line.substr(colon + 1);
            // Only one space belongs to the syntax: "data:  x" keeps its second space.
            if (!value.empty() && value[0] == ' ') value.erase(0, 1);
            if (field == "id") event.id = std::stoull(value);
            if (field == "event") event.type = value;
            if (field == "retry") m_retry = std::stoi(value);
            if (field == "data") {
                // Tests hasData and not event.data, so an empty first data line still counts:
                // "data:" followed by "data: x" gives "\nx".
                if (hasData) event.data += '\n';
                event.data += value;
                hasData = true;
            }
        }
        // A block without a data line makes no event, though a retry field in it has already been
        // stored.
        if (!onlyComments && hasData) m_events.push_back(std::move(event));
    }
}

// The deadline is fixed once and each read gets only the time left, so a trickle of keep-alives
// cannot prolong the wait. The condition is tested before closed(), so events that came ahead of
// the close still satisfy it. The reader comes in as a member pointer because readSome is private
// to the class.
template <typename Done>
static bool readUntil(EventClient& client, std::chrono::milliseconds timeout, Done done,
                      bool (EventClient::*read)(std::chrono::milliseconds)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || client.closed()) return done();
        (client.*read)(left);
    }
    return true;
}

// Counts from the start of the connection, not from the previous wait: to see two more events
// after three, ask for five.
bool EventClient::waitForEvents(std::size_t count, std::chrono::milliseconds timeout) {
    return readUntil(*this, timeout, [&] { return m_events.size() >= count; }, &EventClient::readSome);
}

// Earlier messages are searched too, so a text that has already arrived succeeds without reading.
bool EventClient::waitForMessage(const std::string& gbkText, std::chrono::milliseconds timeout) {
    return readUntil(
        *this, timeout,
        [&] {
            for (const std::string& message : messages())
                if (message.find(gbkText) != std::string::npos) return true;
            return false;
        },
        &EventClient::readSome);
}

bool EventClient::waitForClose(std::chrono::milliseconds timeout) {
    readUntil(*this, timeout, [&] { return m_closed; }, &EventClient::readSome);
    return m_closed;
}

std::vector<std::string> EventClient::messages() const {
    std::vector<std::string> out;
    for (const ServerEvent& event : m_events)
        if (event.type == "message") out.push_back(base::utf8ToGbk(event.data));
    return out;
}

// Searches from the newest event backwards and skips those without an id.
std::optional<std::uint64_t> EventClient::lastId() const {
    for (auto it = m_events.rbegin(); it != m_events.rend(); ++it)
        if (it->id) return it->id;
    return std::nullopt;
}

}  // namespace testing_support
