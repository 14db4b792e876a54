/*
 * Receives many streams on a few threads and measures how long marked messages took to arrive. The
 * constructor starts the workers, each with its own epoll set and histograms. add() hands a
 * descriptor to one of them, and from then on only that worker reads it, through run() and
 * drain(). drain() feeds the bytes to the stream's framer, looks for a mark in each message, drops
 * repeats and records the delay. Per-stream results such as the digest are plain fields, so stop()
 * must come before reading them.
 */
#include "client/push_reader.h"

#include <sys/socket.h>

#include <fcntl.h>
#include <sys/epoll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <stdexcept>

#include "client/net.h"

namespace bench {
namespace {

constexpr std::string_view kMarkStart = "fanout.";
constexpr std::size_t kReadBuffer = 256 << 10;

// Reads a decimal number ended by '.', moving text past the dot.
template <typename Number>
bool takeNumber(std::string_view& text, Number& value) {
    // from_chars stops at the first character that is not a digit. If that is the end of the text,
    // the number may have been cut off, so it is refused.
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end == text.data() + text.size() || *end != '.') return false;
    text.remove_prefix(static_cast<std::size_t>(end - text.data()) + 1);
    return true;
}

void raiseToAtLeast(std::atomic<std::int64_t>& target, std::int64_t value) {
    std::int64_t seen = target.load(std::memory_order_relaxed);
    // A failed exchange reloads seen, so the loop ends as soon as another thread has stored a
    // value at least as high.
    while (seen < value && !target.compare_exchange_weak(seen, value, std::memory_order_relaxed)) {
    }
}

}  // namespace

std::string markText(const Mark& mark) {
    return std::string(kMarkStart) + std::to_string(mark.phase) + "." + std::to_string(mark.seq) + "." +
           std::to_string(mark.sentNs) + ".";
}

// Looks only at the first "fanout.": if the numbers after it do not parse, no later one is tried.
std::optional<Mark> findMark(std::string_view message) {
    const auto at = message.find(kMarkStart);
    if (at == std::string_view::npos) return std::nullopt;
    std::string_view rest = message.substr(at + kMarkStart.size());
    Mark mark;
    if (!takeNumber(rest, mark.phase) || !takeNumber(rest, mark.seq) || !takeNumber(rest, mark.sentNs))
        return std::nullopt;
    return mark;
}

bool StreamState::hasSeen(std::uint64_t seq) const {
    // One bit for each sequence number: 130 is bit 2 of word 2. A number beyond the stored words
    // has not been seen.
    const std::size_t word = static_cast<std::size_t>(seq >> 6);
    return word < seen.size() && (seen[word] >> (seq & 63)) & 1;
}

PushReader::PushReader(int threads, Framing framing, Observer observer)
    : m_framing(framing), m_observer(std::move(observer)) {
    for (int i = 0; i < std::max(threads, 1); ++i) {
        auto worker = std::make_unique<Worker>();
        worker->epoll = ::epoll_create1(EPOLL_CLOEXEC);
        if (worker->epoll < 0) throw std::runtime_error("epoll_create1 failed");
        worker->latencies = std::make_unique<LatencyHistogram[]>(kMaxPhases);
        m_workers.push_back(std::move(worker));
    }
    // Threads start only once all the epoll sets exist. If one cannot be made, the constructor can
    // throw without leaving a running thread behind.
    for (auto& worker : m_workers) worker->thread = std::thread([this, w = worker.get()] { run(*w); });
}

PushReader::~PushReader() {
    // The workers must be joined first, or they could still be using the descriptors closed next.
    stop();
    closeAll();
    for (auto& worker : m_workers) ::close(worker->epoll);
}

std::size_t PushReader::add(int fd, std::string_view alreadyRead) {
    auto stream = std::make_unique<StreamState>(m_framing);
    stream->fd = fd;
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    // Handled before the descriptor joins an epoll set, while no worker can touch the framer.
    // These lines count as push lines and may carry the init, but they reach neither the observer
    // nor the latencies.
    if (!alreadyRead.empty()) {
        stream->bytes += alreadyRead.size();
        stream->framer.feed(alreadyRead, [&](std::string_view message) {
            ++stream->pushLines;
            if (!stream->initSeen && message.substr(0, 5) == "init|") {
                stream->initSeen = true;
                ++m_initCount;
            }
        });
        m_pushLines += stream->pushLines;
    }
    std::scoped_lock lock(m_addMutex);
    const std::size_t index = m_streams.size();
    stream->index = index;
    // Streams are dealt out in turn, so the workers' shares differ by at most one stream.
    Worker& worker = *m_workers[index % m_workers.size()];
    epoll_event event{};
    event.events = EPOLLIN;
    // The pointer stays valid when m_streams grows, because the vector holds pointers and not the
    // streams themselves.
    event.data.ptr = stream.get();
    m_streams.push_back(std::move(stream));
    if (::epoll_ctl(worker.epoll, EPOLL_CTL_ADD, fd, &event) != 0) markClosed(*m_streams.back());
    return index;
}

void PushReader::run(Worker& worker) {
    epoll_event events[512];
    auto buffer = std::make_unique<char[]>(kReadBuffer);
    while (!m_stop.load(std::memory_order_relaxed)) {
        // The 50 ms time-out bounds how long an idle worker takes to notice the stop flag. An
        // error gives n = -1, and the inner loop is skipped.
        const int n = ::epoll_wait(worker.epoll, events, 512, 50);
        for (int i = 0; i < n; ++i)
            drain(worker, *static_cast<StreamState*>(events[i].data.ptr), buffer.get(), kReadBuffer);
    }
}

void PushReader::drain(Worker& worker, StreamState& stream, char* buffer, std::size_t size) {
    // Tallies are kept here and added to the shared atomics once at the end, so the workers do not
    // contend for them on each message.
    std::uint64_t delivered[kMaxPhases] = {};
    std::int64_t last[kMaxPhases] = {};
    std::uint64_t lines = 0;
    for (;;) {
        const ssize_t n = ::read(stream.fd, buffer, size);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        if (n <= 0) {
            markClosed(stream);
            break;
        }
        // Taken once for each read, before parsing, so all messages in the chunk share one arrival
        // time and the parsing does not count as latency.
        const std::int64_t now = steadyNanoseconds();
        stream.bytes += static_cast<std::uint64_t>(n);
        stream.framer.feed(std::string_view(buffer, static_cast<std::size_t>(n)), [&](std::string_view message) {
            ++lines;
            if (!stream.initSeen.load(std::memory_order_relaxed) && message.substr(0, 5) == "init|") {
                stream.initSeen = true;
                ++m_initCount;
            }
            if (m_observer) m_observer(stream.index, message);
            const auto mark = findMark(message);
            if (!mark || mark->phase < 0 || mark->phase >= kMaxPhases) return;
            const std::size_t word = static_cast<std::size_t>(mark->seq >> 6);
            const std::uint64_t bit = std::uint64_t{1} << (mark->seq & 63);
            // The bitmap grows to the highest number seen: sequence number 1000 needs 16 words.
            if (stream.seen.size() <= word) stream.seen.resize(word + 1);
            if (stream.seen[word] & bit) {
                ++stream.duplicates;
                return;
            }
            stream.seen[word] |= bit;
            ++stream.marked;
            // Mixes in the number's eight bytes, lowest first. The multiplication after each xor
            // makes the result depend on order, so 0, 1 and 1, 0 give different digests.
            for (int b = 0; b < 64; b += 8)
                stream.markDigest = (stream.markDigest ^ ((mark->seq >> b) & 0xff)) * 1099511628211ull;
            ++delivered[mark->phase];
            last[mark->phase] = now;
            worker.latencies[static_cast<std::size_t>(mark->phase)].record(now - mark->sentNs);
        });
        // A short read has most likely emptied the socket; epoll says so again if not.
        if (static_cast<std::size_t>(n) < size) break;
    }
    stream.pushLines += lines;
    m_pushLines.fetch_add(lines, std::memory_order_relaxed);
    for (int p = 0; p < kMaxPhases; ++p) {
        if (!delivered[p]) continue;
        m_deliveries[p].fetch_add(delivered[p], std::memory_order_relaxed);
        raiseToAtLeast(m_lastArrival[p], last[p]);
    }
}

bool PushReader::streamInitSeen(std::size_t i) const {
    // add() may be growing the vector on another thread, so even a lookup by index needs the lock.
    std::scoped_lock lock(m_addMutex);
    return m_streams[i]->initSeen.load();
}

bool PushReader::streamClosed(std::size_t i) const {
    std::scoped_lock lock(m_addMutex);
    return m_streams[i]->closed.load();
}

// A running worker then reads the end of the stream and closes it through markClosed(), so
// streamClosed() turns true a little later, not at once.
void PushReader::shutdownStream(std::size_t i) {
    std::scoped_lock lock(m_addMutex);
    // The descriptor stays this reader's: shut down, not closed, so its number is not reused
    // while the reader may still be using it.
    const StreamState& stream = *m_streams[i];
    if (!stream.closed.load() && stream.fd >= 0) ::shutdown(stream.fd, SHUT_RDWR);
}

void PushReader::markClosed(StreamState& stream) {
    if (stream.fd >= 0) ::close(stream.fd);  // also leaves the epoll set
    stream.fd = -1;
    stream.closed = true;
    ++m_closedCount;
}

// The phase is not checked here and must lie between 0 and kMaxPhases - 1.
void PushReader::mergeLatencies(int phase, LatencyHistogram& into) const {
    for (const auto& worker : m_workers) into.add(worker->latencies[static_cast<std::size_t>(phase)]);
}

// May be called more than once: a joined thread is no longer joinable, so the destructor can call
// it again after an explicit stop.
void PushReader::stop() {
    m_stop = true;
    for (auto& worker : m_workers)
        if (worker->thread.joinable()) worker->thread.join();
}

void PushReader::closeAll() {
    for (auto& stream : m_streams) {
        // Streams that markClosed() has dealt with hold -1 and are skipped. Closing a number twice
        // could hit a descriptor opened since.
        if (stream->fd < 0) continue;
        ::close(stream->fd);
        stream->fd = -1;
    }
}

}  // namespace bench
