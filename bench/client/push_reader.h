// Many push streams read at once by a few epoll threads. Every stream is checked to be
// the stream head followed by whole push lines only; the benchmark's own lines are
// counted by sequence number and timed from the send stamp they carry.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "client/latency_histogram.h"

namespace bench {

// The benchmark's mark inside a chat text: "fanout.<phase>.<seq>.<send ns>.". Letters,
// digits and dots only, so that no escaping on the way can change it.
struct Mark {
    int phase = 0;
    std::uint64_t seq = 0;
    std::int64_t sentNs = 0;
};
std::string markText(const Mark& mark);
std::optional<Mark> findMark(std::string_view message);

// How a stream frames its messages: push lines (the send port, /push), server-sent
// events (/events), or an IRC connection that has joined one channel (the yardstick).
enum class Framing { PushLines, Events, Irc };

// The framing of one stream, checked as its bytes arrive.
class StreamFramer {
public:
    enum class State { Header, Head, Lines, Refused, Malformed };

    explicit StreamFramer(Framing framing = Framing::PushLines) : m_framing(framing) {}

    // Calls onMessage(message) for each whole push line, with the message still escaped.
    template <typename OnMessage>
    void feed(std::string_view bytes, OnMessage&& onMessage);

    State state() const { return m_state; }
    bool streaming() const { return m_state == State::Lines; }
    // Bytes of a push line that has not ended yet.
    std::size_t unfinishedBytes() const { return m_pending.size(); }
    // The start of what came instead of a stream, for the report.
    const std::string& refusal() const { return m_refusal; }

private:
    // Consumes what it can from the front of text; returns the bytes used.
    template <typename OnMessage>
    std::size_t parse(std::string_view text, OnMessage& onMessage);

    template <typename OnMessage>
    std::size_t parseEvents(std::string_view text, OnMessage& onMessage);
    // The answer header at the front of rest: the bytes it took up to its blank line, after
    // which the state is `next`; 0 while more must come, or when the stream turned out
    // Refused (another status line) or Malformed (a header without end).
    std::size_t parseHeader(std::string_view rest, std::string_view statusLine, State next);

    template <typename OnMessage>
    std::size_t parseIrc(std::string_view text, OnMessage& onMessage);

    Framing m_framing;
    State m_state = State::Header;
    int m_headLine = 0;
    std::string m_pending;
    std::string m_refusal;
};

struct StreamState {
    explicit StreamState(Framing framing) : framer(framing) {}
    std::size_t index = 0;
    int fd = -1;
    StreamFramer framer;
    std::vector<std::uint64_t> seen;  // bitmap over sequence numbers
    std::uint64_t pushLines = 0;
    std::uint64_t bytes = 0;
    std::uint64_t marked = 0;  // distinct marked lines
    std::uint64_t duplicates = 0;
    // The marks' sequence numbers in arrival order, hashed: equal digests, equal orders.
    std::uint64_t markDigest = 14695981039346656037ull;
    std::atomic<bool> initSeen{false};
    std::atomic<bool> closed{false};

    bool hasSeen(std::uint64_t seq) const;
};

class PushReader {
public:
    static constexpr int kMaxPhases = 16;

    // Sees every whole message of stream `index`, on a reader thread.
    using Observer = std::function<void(std::size_t index, std::string_view message)>;

    explicit PushReader(int threads, Framing framing = Framing::PushLines, Observer observer = {});
    ~PushReader();
    PushReader(const PushReader&) = delete;
    PushReader& operator=(const PushReader&) = delete;

    // Takes over a connected socket whose opening request is sent; alreadyRead holds
    // bytes the caller read from it first (marks in them are not timed). Any thread.
    std::size_t add(int fd, std::string_view alreadyRead = {});
    std::size_t size() const { return m_streams.size(); }
    std::size_t initCount() const { return m_initCount.load(); }
    std::size_t closedCount() const { return m_closedCount.load(); }
    std::uint64_t pushLines() const { return m_pushLines.load(); }
    // Distinct marked lines of the phase received over all streams.
    std::uint64_t deliveries(int phase) const { return m_deliveries[phase].load(); }
    std::int64_t lastArrivalNs(int phase) const { return m_lastArrival[phase].load(); }
    void mergeLatencies(int phase, LatencyHistogram& into) const;

    // One stream while the threads run (any thread).
    bool streamInitSeen(std::size_t i) const;
    bool streamClosed(std::size_t i) const;
    // Ends the stream as a browser that goes away does; the reader closes it on the end.
    void shutdownStream(std::size_t i);

    // Stops the threads; the streams stay open until closeAll or the destructor.
    void stop();
    void closeAll();
    // Only after stop().
    const StreamState& stream(std::size_t i) const { return *m_streams[i]; }

private:
    struct Worker {
        int epoll = -1;
        std::thread thread;
        std::unique_ptr<LatencyHistogram[]> latencies;
    };
    void run(Worker& worker);
    void drain(Worker& worker, StreamState& stream, char* buffer, std::size_t size);
    void markClosed(StreamState& stream);

    Framing m_framing;
    Observer m_observer;
    std::vector<std::unique_ptr<Worker>> m_workers;
    mutable std::mutex m_addMutex;
    std::vector<std::unique_ptr<StreamState>> m_streams;
    std::atomic<bool> m_stop{false};
    std::atomic<std::size_t> m_initCount{0};
    std::atomic<std::size_t> m_closedCount{0};
    std::atomic<std::uint64_t> m_pushLines{0};
    std::atomic<std::uint64_t> m_deliveries[kMaxPhases]{};
    std::atomic<std::int64_t> m_lastArrival[kMaxPhases]{};
};

// ---- framing, inline because the message callback is a template

namespace detail {

inline constexpr std::string_view kStatusLine = "HTTP/1.0 200 OK\r\n";
inline constexpr std::string_view kEventsStatusLine = "HTTP/1.1 200 OK\r\n";
// The four lines of page head that follow the stream header (GBK bytes).
inline constexpr std::string_view kHeadLines[] = {
    "<html><head>\r",
    "<meta http-equiv=\"content-type\" content=\"text/html; charset=gb2312\">\r",
    "<title>\xC3\xFC\xC1\xEE\xBF\xAA\xCA\xBC</title></head><body bgcolor=\"#eeeeee\">\r",
    "<!--\xD0\xC5\xCF\xA2\xB7\xA2\xCB\xCD\xBF\xAA\xCA\xBC-->\r",
};
inline constexpr std::string_view kLineStart = "<script language=\"javascript\">top.praseaction('";
inline constexpr std::string_view kLineEnd = "')</script>\r";
// A push line longer than this is taken for a stream that never ends its line.
inline constexpr std::size_t kLongestLine = 1 << 20;
inline constexpr std::size_t kLongestHeader = 16 << 10;

// Whether text may still grow into expected (it is a prefix of it).
inline bool mayBecome(std::string_view text, std::string_view expected) {
    return text.size() < expected.size() && expected.substr(0, text.size()) == text;
}

}  // namespace detail

template <typename OnMessage>
void StreamFramer::feed(std::string_view bytes, OnMessage&& onMessage) {
    if (m_state == State::Malformed) return;
    if (m_state == State::Refused) {
        if (m_refusal.size() < detail::kLongestHeader) m_refusal.append(bytes.substr(0, detail::kLongestHeader));
        return;
    }
    if (m_pending.empty()) {
        const std::size_t used = parse(bytes, onMessage);
        if (used < bytes.size()) m_pending.assign(bytes.substr(used));
    } else {
        m_pending.append(bytes);
        m_pending.erase(0, parse(m_pending, onMessage));
    }
    if (m_state == State::Refused || m_state == State::Malformed) m_pending.clear();
}

template <typename OnMessage>
std::size_t StreamFramer::parse(std::string_view text, OnMessage& onMessage) {
    using namespace detail;
    if (m_framing == Framing::Events) return parseEvents(text, onMessage);
    if (m_framing == Framing::Irc) return parseIrc(text, onMessage);
    std::size_t at = 0;
    for (;;) {
        const std::string_view rest = text.substr(at);
        switch (m_state) {
            case State::Header: {
                const std::size_t used = parseHeader(rest, kStatusLine, State::Head);
                if (used == 0) return m_state == State::Header ? at : text.size();
                at += used;
                break;
            }
            case State::Head: {
                const std::string_view expected = kHeadLines[m_headLine];
                if (mayBecome(rest, expected)) return at;
                if (rest.substr(0, expected.size()) != expected) {
                    m_state = State::Malformed;
                    return text.size();
                }
                at += expected.size();
                if (++m_headLine == 4) m_state = State::Lines;
                break;
            }
            case State::Lines: {
                if (rest.empty() || mayBecome(rest, kLineStart)) return at;
                if (rest.substr(0, kLineStart.size()) != kLineStart) {
                    m_state = State::Malformed;
                    return text.size();
                }
                const std::size_t end = rest.find(kLineEnd, kLineStart.size());
                if (end == std::string_view::npos) {
                    if (rest.size() > kLongestLine) m_state = State::Malformed;
                    return m_state == State::Malformed ? text.size() : at;
                }
                onMessage(rest.substr(kLineStart.size(), end - kLineStart.size()));
                at += end + kLineEnd.size();
                break;
            }
            case State::Refused:
            case State::Malformed: return text.size();
        }
    }
}

// An event stream: the answer header, then blocks ended by a blank line; each "data:"
// line is one message (the benchmark's messages have no line breaks).
inline std::size_t StreamFramer::parseHeader(std::string_view rest, std::string_view statusLine, State next) {
    using namespace detail;
    if (mayBecome(rest, statusLine)) return 0;
    if (rest.substr(0, statusLine.size()) != statusLine) {
        m_refusal.assign(rest.substr(0, kLongestHeader));
        m_state = State::Refused;
        return 0;
    }
    const std::size_t end = rest.find("\r\n\r\n");
    if (end == std::string_view::npos) {
        if (rest.size() > kLongestHeader) m_state = State::Malformed;
        return 0;
    }
    m_state = next;
    return end + 4;
}

template <typename OnMessage>
std::size_t StreamFramer::parseEvents(std::string_view text, OnMessage& onMessage) {
    using namespace detail;
    std::size_t at = 0;
    for (;;) {
        const std::string_view rest = text.substr(at);
        if (m_state == State::Header) {
            const std::size_t used = parseHeader(rest, kEventsStatusLine, State::Lines);
            if (used == 0) return m_state == State::Header ? at : text.size();
            at += used;
            continue;
        }
        if (m_state != State::Lines) return text.size();
        const std::size_t end = rest.find("\n\n");
        if (end == std::string_view::npos) {
            if (rest.size() > kLongestLine) m_state = State::Malformed;
            return m_state == State::Malformed ? text.size() : at;
        }
        std::string_view block = rest.substr(0, end + 1);
        at += end + 2;
        while (!block.empty()) {
            const std::size_t eol = block.find('\n');
            const std::string_view line = block.substr(0, eol);
            block.remove_prefix(eol + 1);
            if (line.substr(0, 6) == "data: ") {
                onMessage(line.substr(6));
            } else if (line.substr(0, 14) == "event: refused") {
                m_refusal.assign(line);
                m_state = State::Refused;
                return text.size();
            } else if (!line.empty() && line[0] != ':' && line.substr(0, 3) != "id:" && line.substr(0, 6) != "retry:") {
                m_state = State::Malformed;
                return text.size();
            }
        }
    }
}

namespace detail {

// One IRC line without its "\r\n": the command word, with the prefix skipped.
inline std::string_view ircCommand(std::string_view line, std::string_view& params) {
    if (!line.empty() && line[0] == ':') {
        const std::size_t space = line.find(' ');
        line = space == std::string_view::npos ? std::string_view() : line.substr(space + 1);
    }
    const std::size_t space = line.find(' ');
    params = space == std::string_view::npos ? std::string_view() : line.substr(space + 1);
    return line.substr(0, space);
}

}  // namespace detail

// An IRC connection: until the end of the names list that answers its JOIN (366) it is
// still registering, and an ERROR or an error numeric then is a refusal; that 366 is
// handed on as an "init|" message, the moment the member is in. Then the text of each
// PRIVMSG is a message, and every other line (JOIN, PING...) an empty one, so that it
// counts as a line but carries no mark.
template <typename OnMessage>
std::size_t StreamFramer::parseIrc(std::string_view text, OnMessage& onMessage) {
    using namespace detail;
    std::size_t at = 0;
    for (;;) {
        const std::string_view rest = text.substr(at);
        const std::size_t end = rest.find("\r\n");
        if (end == std::string_view::npos) {
            if (rest.size() > kLongestLine) m_state = State::Malformed;
            return m_state == State::Malformed ? text.size() : at;
        }
        const std::string_view line = rest.substr(0, end);
        at += end + 2;
        std::string_view params;
        const std::string_view command = ircCommand(line, params);
        if (m_state == State::Header) {
            const bool errorNumeric = command.size() == 3 && (command[0] == '4' || command[0] == '5') &&
                                      command != "422";  // no message of the day: harmless
            if (command == "ERROR" || errorNumeric) {
                m_refusal.assign(line.substr(0, kLongestHeader));
                m_state = State::Refused;
                return text.size();
            }
            if (command == "366") {
                m_state = State::Lines;
                onMessage(std::string_view("init|"));
            }
            continue;
        }
        if (command != "PRIVMSG") {
            onMessage(std::string_view());
            continue;
        }
        // "<target> :<text>"; a text of one word may come without its colon.
        const std::size_t space = params.find(' ');
        if (space == std::string_view::npos) {
            m_state = State::Malformed;
            return text.size();
        }
        std::string_view message = params.substr(space + 1);
        if (!message.empty() && message[0] == ':') message.remove_prefix(1);
        onMessage(message);
    }
}

}  // namespace bench
