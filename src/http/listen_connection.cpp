#include "http/listen_connection.h"

#include <sys/socket.h>

#include <array>
#include <exception>
#include <optional>
#include <utility>

#include "base/paths.h"
#include "http/action_words.h"
#include "http/buffer_connection.h"
#include "http/forwarded_for.h"
#include "http/get_file.h"
#include "http/http_texts.h"
#include "http/request_parser.h"
#include "http/responses.h"
#include "http/socket_connection.h"
#include "store/log.h"

namespace http {
namespace {

// After refusing an over-long request, keep reading (and dropping) its rest for a
// while: closing with unread input would reset the connection and lose the page.
constexpr std::chrono::milliseconds kLingerTime{1000};
constexpr std::size_t kLingerBytes = 1 << 20;

void logEscapedFailure(std::string_view message) noexcept { store::logFailure(texts::kConnectionLastError, message); }

std::string_view refusalFor(RequestReader::Status status) {
    switch (status) {
        case RequestReader::Status::HeaderTooLarge: return texts::kHeaderTooLarge;
        case RequestReader::Status::BodyTooLarge: return texts::kBodyTooLarge;
        default: return texts::kBadContentLength;
    }
}

// Runs on a worker: the command may wait on the database or on a slow peer. `params`
// is the request's parameter text when it was made already.
void answer(net::AcceptedSocket socket, std::string request, const ListenPort::Handlers& handlers,
            const ListenOptions& options, const asio::ip::address& peer,
            std::optional<std::string> params = std::nullopt) noexcept {
    try {
        std::string address = chatterAddress(peer, request, options.trustedProxies);
        // A stream waits on its socket from the start.
        if (handlers.push && isPushRequest(request))
            return handlers.push(std::move(socket).registered(), std::move(request), std::move(address));
        if (handlers.events && isEventsRequest(request))
            return handlers.events(std::move(socket).registered(), std::move(request), std::move(address));
        SocketConnection connection(std::move(socket), options.writeTimeout, std::move(address));
        if (params)
            ServeParams(connection, *params, handlers.handler);
        else
            ServeConnection(connection, request, handlers.handler);
    } catch (const std::exception& e) {
        logEscapedFailure(e.what());
    } catch (...) {
        logEscapedFailure("unknown exception");
    }
}

// A file of the template folder needs no chat state, and its writes never wait (a slow
// reader's rest goes to the connection's tail), so the thread that read the request
// answers it; everything else is answered on a worker, handed to one unless `onWorker`.
void route(net::AcceptedSocket socket, std::string request, std::shared_ptr<const ListenPort::Handlers> handlers,
           asio::thread_pool& workers, const ListenOptions& options, const asio::ip::address& peer,
           bool onWorker) noexcept {
    std::optional<std::string> params;
    try {
        const bool stream = (handlers->push && isPushRequest(request)) || (handlers->events && isEventsRequest(request));
        if (!stream) {
            params = ParseRequest(trimRequest(request));
            const std::string action = GetParam(*params, "action");
            if (!action.empty() && splitActionWords(action).front() == "/getfile") {
                SocketConnection connection(std::move(socket), options.writeTimeout,
                                            chatterAddress(peer, request, options.trustedProxies));
                return ServeParams(connection, *params, handlers->files);
            }
        }
    } catch (const std::exception& e) {
        logEscapedFailure(e.what());
        return;
    } catch (...) {
        logEscapedFailure("unknown exception");
        return;
    }
    if (onWorker) return answer(std::move(socket), std::move(request), *handlers, options, peer, std::move(params));
    asio::post(workers, [socket = std::move(socket), request = std::move(request), handlers = std::move(handlers),
                         options, peer, params = std::move(params)]() mutable {
        answer(std::move(socket), std::move(request), *handlers, options, peer, std::move(params));
    });
}

// One accepted connection whose request has not fully arrived. Every handler runs on the strand.
class ListenSession : public std::enable_shared_from_this<ListenSession> {
public:
    ListenSession(asio::ip::tcp::socket socket, RequestReader reader, std::shared_ptr<const ListenPort::Handlers> handlers,
                  asio::thread_pool& workers, const ListenOptions& options, std::chrono::steady_clock::time_point deadline,
                  engine::UnadmittedConnections::Slot slot, asio::ip::address peer)
        : m_slot(std::move(slot)),
          m_peer(peer),
          m_socket(std::move(socket)),
          m_strand(asio::make_strand(m_socket.get_executor())),
          m_timer(m_strand),
          m_handlers(std::move(handlers)),
          m_workers(workers),
          m_options(options),
          m_reader(std::move(reader)),
          m_deadline(deadline) {}

    void start() {
        asio::dispatch(m_strand, [self = shared_from_this()] {
            self->m_timer.expires_at(self->m_deadline);
            self->m_timer.async_wait([self](asio::error_code e) { self->onDeadline(e); });
            if (self->m_reader.status() != RequestReader::Status::NeedMore)
                return self->refuse(refusalFor(self->m_reader.status()));
            self->readMore();
        });
    }

private:
    enum class Phase { Reading, Refusing, Done };

    void readMore() {
        m_socket.async_read_some(asio::buffer(m_buffer),
                                 asio::bind_executor(m_strand, [self = shared_from_this()](asio::error_code ec, std::size_t n) {
                                     self->onRead(ec, n);
                                 }));
    }

    void onRead(asio::error_code ec, std::size_t n) {
        if (m_phase != Phase::Reading) return;
        const auto status = m_reader.feed(std::string_view(m_buffer.data(), n));
        if (status == RequestReader::Status::Complete) return handOver();
        if (status != RequestReader::Status::NeedMore) return refuse(refusalFor(status));
        if (!ec) return readMore();
        // Time is up, or the peer stopped sending: answer what came, as one read would.
        const bool ended = m_deadlinePassed || ec == asio::error::eof;
        if (ended && !m_reader.text().empty()) return handOver();
        closeNow();
    }

    void onDeadline(asio::error_code ec) {
        if (ec == asio::error::operation_aborted) return;
        if (m_phase == Phase::Reading) {
            m_deadlinePassed = true;
            asio::error_code ignored;
            m_socket.cancel(ignored);  // the read ends with operation_aborted, in onRead
        } else if (m_phase == Phase::Refusing) {
            closeNow();
        }
    }

    void handOver() {
        m_phase = Phase::Done;
        m_timer.cancel();
        m_slot.reset();  // the request is all here
        route(net::AcceptedSocket(std::move(m_socket)), m_reader.takeText(), m_handlers, m_workers, m_options, m_peer,
              false);
    }

    void refuse(std::string_view message) {
        m_phase = Phase::Refusing;
        BufferConnection page;
        SendErrorPage(page, message);
        m_refusal = page.bytes();
        asio::async_write(m_socket, asio::buffer(m_refusal),
                          asio::bind_executor(m_strand, [self = shared_from_this()](asio::error_code ec, std::size_t) {
                              if (ec) return self->closeNow();
                              asio::error_code ignored;
                              self->m_socket.shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
                              self->m_timer.expires_after(kLingerTime);
                              self->m_timer.async_wait([self](asio::error_code e) { self->onDeadline(e); });
                              self->drain();
                          }));
    }

    void drain() {
        m_socket.async_read_some(asio::buffer(m_buffer),
                                 asio::bind_executor(m_strand, [self = shared_from_this()](asio::error_code ec, std::size_t n) {
                                     self->m_drained += n;
                                     if (ec || self->m_phase != Phase::Refusing || self->m_drained > kLingerBytes)
                                         return self->closeNow();
                                     self->drain();
                                 }));
    }

    void closeNow() {
        m_phase = Phase::Done;
        m_timer.cancel();
        m_slot.reset();
        asio::error_code ignored;
        m_socket.close(ignored);
    }

    engine::UnadmittedConnections::Slot m_slot;
    asio::ip::address m_peer;
    asio::ip::tcp::socket m_socket;
    asio::strand<asio::any_io_executor> m_strand;
    asio::steady_timer m_timer;
    std::shared_ptr<const ListenPort::Handlers> m_handlers;
    asio::thread_pool& m_workers;
    ListenOptions m_options;
    RequestReader m_reader;
    std::array<char, 8192> m_buffer{};
    Phase m_phase = Phase::Reading;
    bool m_deadlinePassed = false;
    std::chrono::steady_clock::time_point m_deadline;
    std::string m_refusal;
    std::size_t m_drained = 0;
};

}  // namespace

void ServeConnection(Connection& connection, std::string_view request, const RequestHandler& handler) {
    std::string params;
    try {
        params = ParseRequest(trimRequest(request));
    } catch (const std::exception& e) {
        logEscapedFailure(e.what());
        connection.close();
        return;
    }
    ServeParams(connection, params, handler);
}

void ServeParams(Connection& connection, const std::string& params, const RequestHandler& handler) {
    try {
        if (GetParam(params, "action").empty())
            SendErrorPage(connection, texts::kUnsupportedMethod);
        else
            handler(connection, params);
    } catch (const std::exception& e) {
        // A failed request costs its own connection and nothing else.
        logEscapedFailure(e.what());
    } catch (...) {
        logEscapedFailure("unknown exception");
    }
    connection.close();
}

RequestHandler fileOnlyHandler(FolderProvider folder) {
    return [folder = std::move(folder)](Connection& connection, const std::string& params) {
        const auto words = splitActionWords(GetParam(params, "action"));
        if (words.front() == "/getfile")
            getFileAction(connection, words, folder());
        else
            SendErrorPage(connection, texts::kUnknownCommand);
    };
}

ListenPort::ListenPort(asio::thread_pool& workers, ListenOptions options, engine::UnadmittedConnections* unadmitted)
    : m_workers(workers), m_options(options), m_unadmitted(unadmitted), m_folder([] { return base::programDir() / "html"; }) {
    publish();
}

void ListenPort::setRequestHandler(RequestHandler handler) {
    std::scoped_lock lock(m_mutex);
    m_handler = std::move(handler);
    publish();
}

void ListenPort::setTemplateFolder(FolderProvider folder) {
    std::scoped_lock lock(m_mutex);
    m_folder = std::move(folder);
    publish();
}

void ListenPort::setFileHandler(RequestHandler handler) {
    std::scoped_lock lock(m_mutex);
    m_files = std::move(handler);
    publish();
}

void ListenPort::setPushHandler(PushHandler handler) {
    std::scoped_lock lock(m_mutex);
    m_push = std::move(handler);
    publish();
}

void ListenPort::setEventsHandler(PushHandler handler) {
    std::scoped_lock lock(m_mutex);
    m_events = std::move(handler);
    publish();
}

namespace {

bool isGetOf(std::string_view request, std::string_view prefix) {
    while (!request.empty() && static_cast<unsigned char>(request.front()) <= 0x20) request.remove_prefix(1);
    if (request.substr(0, prefix.size()) != prefix) return false;
    if (request.size() == prefix.size()) return true;
    const char next = request[prefix.size()];
    return next == '?' || next == ' ' || next == '\r' || next == '\n';
}

// Feeds the reader what has already arrived. Its buffer lives only in this frame, so
// that the routing after it, on every accepting thread, does not run 8 KB deeper in the stack
// (pages once touched stay resident for the thread's life).
[[gnu::noinline]] bool arrivedWhole(net::AcceptedSocket& socket, RequestReader& reader) {
    std::array<char, 8192> buffer;
    const ssize_t n = ::recv(socket.native_handle(), buffer.data(), buffer.size(), MSG_DONTWAIT);
    return n > 0 &&
           reader.feed(std::string_view(buffer.data(), static_cast<std::size_t>(n))) == RequestReader::Status::Complete;
}

}  // namespace

bool isPushRequest(std::string_view request) { return isGetOf(request, "GET /push"); }
bool isEventsRequest(std::string_view request) { return isGetOf(request, "GET /events"); }

void ListenPort::publish() {
    auto next = std::make_shared<Handlers>();
    next->folder = m_folder;
    next->push = m_push;
    next->events = m_events;
    next->handler = m_handler ? m_handler : fileOnlyHandler(m_folder);
    next->files = m_files ? m_files : fileOnlyHandler(m_folder);
    m_handlers = std::move(next);
}

std::filesystem::path ListenPort::templateFolder() const { return handlers()->folder(); }

std::shared_ptr<const ListenPort::Handlers> ListenPort::handlers() const {
    std::scoped_lock lock(m_mutex);
    return m_handlers;
}

void ListenPort::accept(asio::ip::tcp::socket socket) {
    if (const auto peer = net::peerOrClose(socket)) accept(std::move(socket), *peer);
}

void ListenPort::accept(asio::ip::tcp::socket socket, const asio::ip::address& peer) {
    accept(net::AcceptedSocket(std::move(socket)), peer);
}

void ListenPort::accept(net::AcceptedSocket socket) {
    if (const auto peer = socket.peer()) accept(std::move(socket), *peer);
}

void ListenPort::accept(net::AcceptedSocket socket, const asio::ip::address& peer) {
    engine::UnadmittedConnections::Slot slot;
    // A proxy carries many chatters, and which one a connection is for shows only in its
    // request: it is not held to one address's cap.
    if (m_unadmitted && !net::isTrustedProxy(m_options.trustedProxies, peer) && !(slot = m_unadmitted->tryEnter(peer.to_string()))) {
        // The address has its cap of connections still sending: closed before it costs more.
        socket.close();
        return;
    }
    const auto deadline = std::chrono::steady_clock::now() + m_options.readDeadline;
    // A browser sends its request right after connecting, so it has usually arrived by
    // now; then it is routed right here, without a session or a timer, and a file is
    // answered on the thread that accepted it. Several threads wait in accept, so this
    // holds up no other connection.
    RequestReader reader(m_options.limits);
    if (arrivedWhole(socket, reader)) {
        slot.reset();
        return route(std::move(socket), reader.takeText(), handlers(), m_workers, m_options, peer, false);
    }
    // The rest of the request is waited for in the loop.
    std::make_shared<ListenSession>(std::move(socket).registered(), std::move(reader), handlers(), m_workers, m_options,
                                    deadline, std::move(slot), peer)
        ->start();
}

}  // namespace http
