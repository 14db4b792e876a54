#include "net/event_stream.h"

#include <algorithm>

#include "base/gbk.h"
#include "base/metrics.h"
#include "engine/engine_messages.h"
#include "engine/push_line.h"

namespace net {
namespace {

// What the browser waits before it comes back, in milliseconds.
constexpr std::string_view kRetry = "retry: 1000\n\n";
constexpr std::string_view kComment = ":\n\n";
// Bytes of events already written that a reconnect can still be given again.
// Kept small: a big room's user list would otherwise sit in every member's window.
constexpr std::size_t kReplayWindow = 16 << 10;

const engine::PushLine& commentLine() {
    static const engine::PushLine line = std::make_shared<const std::string>(kComment);
    return line;
}

std::string idLine(std::uint64_t id) { return "id: " + std::to_string(id) + "\n"; }

// The length of idLine(id), counted without making it: the ring's accounting asks for it
// on every event of every member.
std::size_t idLineSize(std::uint64_t id) {
    std::size_t digits = 1;
    for (; id >= 10; id /= 10) ++digits;
    return 5 + digits;
}

// "data: " lines of one message, UTF-8; CR, LF and CRLF each end a line of the text.
std::string dataLines(std::string_view gbkMessage) {
    const std::string text = base::gbkToUtf8(gbkMessage);
    std::string out;
    out.reserve(text.size() + 8);
    out += "data: ";
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c != '\r' && c != '\n') {
            out += c;
            continue;
        }
        if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
        out += "\ndata: ";
    }
    out += '\n';
    return out;
}

}  // namespace

const std::vector<engine::PushLine>& eventDataOf(const engine::PushLine& line) {
    // A broadcast hands every member the same line on one thread: the last line seen is
    // the one asked for next, so each is converted once, however many event streams take it.
    thread_local engine::PushLine lastLine;
    thread_local std::vector<engine::PushLine> lastData;
    if (lastLine != line) {
        lastData.clear();
        if (line)
            for (const std::string& message : engine::decodePushLines(*line))
                lastData.push_back(message == engine::kNop ? nullptr
                                                           : std::make_shared<const std::string>(dataLines(message) + "\n"));
        lastLine = line;
    }
    return lastData;
}

const std::string& eventStreamHeader() {
    static const std::string header =
        "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream; charset=utf-8\r\nCache-Control: no-cache\r\n"
        "X-Accel-Buffering: no\r\nConnection: close\r\n\r\n" +
        std::string(kRetry);
    return header;
}

std::string refusedEvent(const std::string& gbkText) {
    return eventStreamHeader() + "event: refused\n" + dataLines(gbkText) + "\n";
}

EventStream::EventStream(asio::any_io_executor executor, Options options, std::string ip, std::uint64_t handle)
    : m_strand(asio::make_strand(executor)),
      m_options(options),
      m_ip(std::move(ip)),
      m_handle(handle),
      m_keepAliveTimer(m_strand) {
    base::metrics().eventStreamsOpen.add();
    base::metrics().streamChanges.add();
}

EventStream::~EventStream() {
    if (!m_ended) base::metrics().eventStreamsOpen.sub();
    base::metrics().streamChanges.add();
}

void EventStream::attach(std::shared_ptr<SocketPushStream> carrier) {
    {
        std::scoped_lock lock(m_mutex);
        // Ended already, or a reconnect came first: that connection is the stream's now.
        if (m_ended || m_attached) {
            carrier->close();
            return;
        }
        connectLocked(carrier);
        // Whatever was queued before the connection was handed over follows the header.
        for (const Event& event : m_recent) writeLocked(event);
        m_attached = true;
        m_bytesSinceDrop = 0;
    }
    flush();
    // A connection that closed before it was handed over will never say so again.
    if (!carrier->isConnected()) carrierClosed(*carrier);
    asio::post(m_strand, [self = shared_from_this()] { self->scheduleKeepAlive(); });
}

EventStream::Resume EventStream::resume(std::shared_ptr<SocketPushStream> carrier, std::uint64_t lastId) {
    std::shared_ptr<SocketPushStream> old;
    Resume result = Resume::Replayed;
    bool wasInGrace = false;
    {
        std::scoped_lock lock(m_mutex);
        if (m_ended || m_closing || carrier->remoteIp() != m_ip) return Resume::Refused;
        // A connection that is still open (its drop not noticed yet) gives way to the new one.
        old = std::move(m_carrier);
        wasInGrace = m_inGrace;
        m_inGrace = false;
        ++m_graceRound;  // the running grace timer, if any, finds nothing to end
        m_bytesSinceDrop = 0;
        connectLocked(carrier);
        m_attached = true;
        const bool held = lastId <= m_lastId && (lastId + 1 >= (m_recent.empty() ? m_lastId + 1 : m_recent.front().id));
        if (!held) result = Resume::Missed;
        std::uint64_t replayed = 0;
        if (held)
            for (const Event& event : m_recent)
                if (event.id > lastId && writeLocked(event)) ++replayed;
        base::metrics().eventsReplayed.add(replayed);
    }
    flush();
    if (!carrier->isConnected()) carrierClosed(*carrier);
    base::metrics().streamResumes.add();
    if (wasInGrace) base::metrics().chattersInGrace.sub();
    if (old) old->abort("");
    return result;
}

// With the lock held. The stream's closed handler tells which connection ended, so that a
// replaced one does not end the stay.
void EventStream::connectLocked(std::shared_ptr<SocketPushStream> carrier) {
    std::weak_ptr<EventStream> weak = weak_from_this();
    carrier->setClosedHandler([weak](SocketPushStream& closed) {
        if (auto self = weak.lock()) self->carrierClosed(closed);
    });
    // Nothing the browser sends on an event stream means anything.
    carrier->setDataHandler([](SocketPushStream&, std::string) {});
    m_carrier = std::move(carrier);
    m_carrier->send(std::make_shared<const std::string>(eventStreamHeader()));
}

std::size_t EventStream::Event::size() const { return idLineSize(id) + data->size(); }

bool EventStream::writeLocked(const Event& event) {
    if (!m_carrier || !m_carrier->isConnected()) return false;
    writeLocked(std::make_shared<const std::string>(idLine(event.id)));
    writeLocked(event.data);
    return true;
}

void EventStream::writeLocked(const engine::PushLine& bytes) {
    if (m_carrier && m_carrier->enqueue(bytes)) m_owed = m_carrier;
}

void EventStream::hold(Event event) {
    m_recentBytes += event.size();
    m_recent.push_back(std::move(event));
    // Of what was written, only the last stretch can still be in flight when a connection
    // drops; every event since a drop is kept (within the cap, or the stay has ended).
    const std::size_t keep = std::min(m_options.queueCap, kReplayWindow) + (unwritten() ? m_bytesSinceDrop : 0);
    while (m_recentBytes > keep && !m_recent.empty()) {
        m_recentBytes -= m_recent.front().size();
        m_recent.pop_front();
    }
}

bool EventStream::queueLocked(const engine::PushLine& line) {
    if (m_ended || m_closing) return false;
    bool overCap = false;
    for (const engine::PushLine& data : eventDataOf(line)) {
        if (!data) {  // a keep-alive: no event, and nothing to hold
            if (!unwritten()) writeLocked(commentLine());
            continue;
        }
        Event event{++m_lastId, data};
        if (unwritten()) {
            m_bytesSinceDrop += event.size();
            overCap = m_bytesSinceDrop > m_options.queueCap;
        } else {
            writeLocked(event);
        }
        hold(std::move(event));
    }
    return overCap;
}

void EventStream::send(engine::PushLine line) {
    if (enqueue(std::move(line))) flush();
}

bool EventStream::enqueue(engine::PushLine line) {
    bool overCap = false;
    bool owed = false;
    {
        std::scoped_lock lock(m_mutex);
        const bool owedBefore = m_owed != nullptr;
        overCap = queueLocked(line);
        owed = !owedBefore && m_owed != nullptr;
    }
    if (overCap) {
        base::metrics().slowConsumersClosed.add();
        end();
        return false;
    }
    return owed;
}

void EventStream::flush() {
    std::shared_ptr<SocketPushStream> owed;
    {
        std::scoped_lock lock(m_mutex);
        owed = std::move(m_owed);
    }
    if (owed) owed->flush();
}

void EventStream::close() {
    std::shared_ptr<SocketPushStream> carrier;
    bool detached = false;
    {
        std::scoped_lock lock(m_mutex);
        if (m_ended || m_closing) return;
        m_closing = true;
        carrier = m_carrier;
        detached = !carrier;
    }
    // The lines queued go out first; the connection's end then ends the stay.
    if (carrier) carrier->close();
    if (detached) end();
}

void EventStream::carrierClosed(SocketPushStream& closed) {
    bool endNow = false;
    {
        std::scoped_lock lock(m_mutex);
        if (m_carrier.get() != &closed) return;  // replaced by a reconnect
        m_carrier.reset();
        m_owed.reset();
        if (m_ended) return;
        endNow = m_closing || closed.overflowed() || m_options.grace.count() <= 0;
        if (!endNow) startGraceLocked();
    }
    if (endNow) end();
}

// A timer of its own for each grace, on the strand: a reconnect never has to cancel one,
// it only moves the round on.
void EventStream::startGraceLocked() {
    m_inGrace = true;
    m_bytesSinceDrop = 0;
    base::metrics().chattersInGrace.add();
    auto timer = std::make_shared<asio::steady_timer>(m_strand, m_options.grace);
    timer->async_wait([weak = weak_from_this(), round = m_graceRound, timer](const asio::error_code& ec) {
        if (ec) return;
        auto self = weak.lock();
        if (!self) return;
        {
            std::scoped_lock lock(self->m_mutex);
            if (!self->m_inGrace || self->m_graceRound != round) return;
        }
        base::metrics().graceExpiries.add();
        self->end();
    });
}

void EventStream::scheduleKeepAlive() {
    m_keepAliveTimer.expires_after(m_options.keepAlive);
    m_keepAliveTimer.async_wait([weak = weak_from_this()](const asio::error_code& ec) {
        if (ec) return;
        auto self = weak.lock();
        if (!self || self->m_ended) return;
        std::shared_ptr<SocketPushStream> carrier;
        {
            std::scoped_lock lock(self->m_mutex);
            if (!self->m_closing) carrier = self->m_carrier;
        }
        if (carrier) carrier->send(commentLine());
        self->scheduleKeepAlive();
    });
}

void EventStream::end() {
    std::shared_ptr<SocketPushStream> carrier;
    {
        std::scoped_lock lock(m_mutex);
        if (m_ended) return;
        m_ended.store(true, std::memory_order_release);
        if (m_inGrace) base::metrics().chattersInGrace.sub();
        m_inGrace = false;
        carrier = std::move(m_carrier);
        m_owed.reset();
        m_recent.clear();
        m_recentBytes = 0;
    }
    base::metrics().eventStreamsOpen.sub();
    if (carrier) carrier->abort("");
    // On the strand, never on the caller's stack: a line queued under the room table's lock
    // may end the stay, and the departure takes that lock again. The keep-alive timer is
    // touched only there too.
    asio::post(m_strand, [self = shared_from_this()] {
        self->m_keepAliveTimer.cancel();
        ClosedHandler handler = std::move(self->m_onClosed);
        if (handler) handler(*self);
    });
}

bool EventStream::inGrace() const {
    std::scoped_lock lock(m_mutex);
    return m_inGrace;
}

std::uint64_t EventStream::lastEventId() const {
    std::scoped_lock lock(m_mutex);
    return m_lastId;
}

}  // namespace net
