/*
 * Listens on one address and takes each connection through a fixed path: read a request head, find
 * its answer, write one response, close. MetricsPort posts the work of opening and closing to the
 * strand that owns the acceptor and blocks until it is done, so another thread must be running the
 * io_context during both calls. Each connection becomes a Session on its own strand, kept alive by
 * its pending handlers. A health poll is first put to the gate shared by the sessions; if the gate
 * has no answer, it goes through slowWork like other complete heads, and the result is posted back
 * to the session.
 */
#include "http/metrics_port.h"

#include <atomic>
#include <charconv>
#include <chrono>
#include <future>
#include <optional>
#include <stdexcept>

#include "http/health_gate.h"
#include "http/http_texts.h"
#include "http/metrics_text.h"
#include "store/log.h"

namespace http {
namespace {

constexpr std::size_t kMaxHead = 8192;
// Counts from the start of the session to the end of the head, not per read, so sending a byte at
// a time gains no extension.
constexpr auto kReadDeadline = std::chrono::seconds(5);

const char* reasonOf(int status) {
    switch (status) {
        case 200: return "OK";
        case 400: return "Bad Request";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 503: return "Service Unavailable";
    }
    return "Error";
}

class Session : public std::enable_shared_from_this<Session> {
public:
    // m_socket is declared before m_timer, so the timer can take its executor from the member; the
    // parameter is already moved from. Sharing that strand keeps timer and socket handlers from
    // overlapping.
    Session(asio::ip::tcp::socket socket, std::shared_ptr<const MetricsHandlers> handlers,
            std::shared_ptr<HealthGate> gate)
        : m_socket(std::move(socket)),
          m_timer(m_socket.get_executor()),
          m_handlers(std::move(handlers)),
          m_gate(std::move(gate)) {}

    void start() {
        m_timer.expires_after(kReadDeadline);
        m_timer.async_wait([self = shared_from_this()](const asio::error_code& ec) {
            // Cancelling the timer also lands here, with an error, and must leave the socket open
            // for the answer.
            if (ec) return;
            asio::error_code ignored;
            self->m_socket.close(ignored);
        });
        asio::async_read_until(m_socket, asio::dynamic_buffer(m_head, kMaxHead), "\r\n\r\n",
                               [self = shared_from_this()](const asio::error_code& ec, std::size_t) {
                                   self->onHead(ec);
                               });
    }

private:
    void onHead(const asio::error_code& ec) {
        // async_read_until reports not_found when the buffer reaches kMaxHead without the blank
        // line. Other errors, such as end of stream or the deadline's close, end the session
        // without an answer.
        if (ec == asio::error::not_found) return reply({400, "request head too large\n"});
        if (ec) return;
        m_timer.cancel();
        const bool health = isHealthPoll(m_head);
        if (health) {
            // A value is an answer the gate already has. No value means this session has begun the
            // check and owes the gate a call of checked().
            if (const auto known = m_gate->answerOrBegin()) return reply(healthAnswer(*known));
        }
        // The figures and the health check may wait on the database or on Redis: never on
        // an I/O thread.
        m_handlers->slowWork([self = shared_from_this(), health] {
            MetricsAnswer answer = health ? self->checkedAnswer() : self->slowAnswer();
            // The socket belongs to the session's strand, so the slow work hands its answer over
            // instead of writing it.
            asio::post(self->m_socket.get_executor(), [self, answer = std::move(answer)] { self->reply(answer); });
        });
    }

    static MetricsAnswer healthAnswer(bool healthy) {
        return healthy ? MetricsAnswer{200, "ok\n"} : MetricsAnswer{503, "unavailable\n"};
    }

    // Every request but a health poll (which never comes this way) has its answer here.
    MetricsAnswer slowAnswer() const {
        try {
            if (auto known = answerMetricsRequest(m_head, *m_handlers)) return *known;
        } catch (const std::exception& e) {
            store::logFailure(texts::kFiguresFailed, e);
        }
        return {503, "unavailable\n"};
    }

    // This poll began the gate's check: it runs it and tells the gate.
    MetricsAnswer checkedAnswer() const {
        bool healthy = false;
        try {
            healthy = m_handlers->healthy();
        } catch (const std::exception& e) {
            store::logFailure(texts::kHealthCheckFailed, e);
        }
        // Reached after an exception too, with healthy still false, so a failed check is also
        // reported to the gate.
        m_gate->checked(healthy);
        return healthAnswer(healthy);
    }

    void reply(const MetricsAnswer& answer) {
        // async_write refers to these bytes without copying them, so they stay in the session
        // until the write completes.
        m_out = metricsResponse(answer);
        asio::async_write(m_socket, asio::buffer(m_out), [self = shared_from_this()](const asio::error_code&, std::size_t) {
            asio::error_code ignored;
            self->m_socket.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
            self->m_socket.close(ignored);
            // After an oversized head the deadline is still pending; cancelling it lets go of the
            // session now instead of when it fires.
            self->m_timer.cancel();
        });
    }

    asio::ip::tcp::socket m_socket;
    asio::steady_timer m_timer;
    std::shared_ptr<const MetricsHandlers> m_handlers;
    std::shared_ptr<HealthGate> m_gate;
    std::string m_head;
    std::string m_out;
};

}  // namespace

struct MetricsPort::Shared : std::enable_shared_from_this<MetricsPort::Shared> {
    // The gate's initializer reads handlers, so handlers must stay declared before gate.
    Shared(asio::io_context& io, MetricsHandlers h)
        : io(io),
          strand(asio::make_strand(io)),
          handlers(std::make_shared<const MetricsHandlers>(std::move(h))),
          gate(std::make_shared<HealthGate>(handlers->healthPatience)) {}

    void accept() {
        if (!acceptor) return;
        acceptor->async_accept(asio::make_strand(io), [self = shared_from_this(), a = acceptor](
                                                          const asio::error_code& ec, asio::ip::tcp::socket socket) {
            // The handler holds the acceptor it was started on. If close() ran meanwhile, the loop
            // ends here, and a new acceptor from a later open() does not get a second loop.
            if (!a->is_open()) return;
            if (!ec) std::make_shared<Session>(std::move(socket), self->handlers, self->gate)->start();
            asio::post(self->strand, [self] { self->accept(); });
        });
    }

    asio::io_context& io;
    asio::strand<asio::io_context::executor_type> strand;  // owns acceptor
    std::shared_ptr<const MetricsHandlers> handlers;
    std::shared_ptr<HealthGate> gate;  // one health check at a time, for every session
    std::shared_ptr<asio::ip::tcp::acceptor> acceptor;
    std::atomic<unsigned short> port{0};
};

MetricsPort::MetricsPort(asio::io_context& io, MetricsHandlers handlers)
    : m_shared(std::make_shared<Shared>(io, std::move(handlers))) {}

MetricsPort::~MetricsPort() { close(); }

void MetricsPort::open(const asio::ip::tcp::endpoint& endpoint) {
    // The reason comes back as text, as the chat ports' does: no exception object is
    // shared between the strand's thread and this one.
    std::promise<std::optional<std::string>> done;
    // done and endpoint are captured by reference, which holds because open() waits for the result
    // before it returns.
    asio::post(m_shared->strand, [&, shared = m_shared] {
        try {
            auto acceptor = std::make_shared<asio::ip::tcp::acceptor>(shared->strand);
            acceptor->open(endpoint.protocol());
            acceptor->set_option(asio::socket_base::reuse_address(true));
            asio::error_code ec;
            acceptor->bind(endpoint, ec);
            if (ec) {
                throw std::runtime_error("metrics: bind " + endpoint.address().to_string() + ":" +
                                         std::to_string(endpoint.port()) + ": " + ec.message());
            }
            acceptor->listen();
            // Stored only once it listens: a failure above leaves the shared state as it was, and
            // the local acceptor closes itself.
            shared->acceptor = acceptor;
            // Asked of the socket because the system picks the number when the endpoint's port is
            // 0.
            shared->port = acceptor->local_endpoint().port();
            shared->accept();
            done.set_value(std::nullopt);
        } catch (const std::exception& e) {
            done.set_value(std::string(e.what()));
        } catch (...) {
            done.set_value(std::string("unknown failure"));
        }
    });
    if (auto failure = done.get_future().get()) throw std::runtime_error(*failure);
}

// Sessions already started run on to their end with their own hold on handlers and gate. A second
// call finds no acceptor and changes nothing, so the destructor may follow an explicit close.
void MetricsPort::close() {
    std::promise<void> done;
    asio::post(m_shared->strand, [&, shared = m_shared] {
        asio::error_code ignored;
        if (shared->acceptor) shared->acceptor->close(ignored);
        shared->acceptor.reset();
        shared->port = 0;
        done.set_value();
    });
    done.get_future().wait();
}

unsigned short MetricsPort::port() const { return m_shared->port.load(); }

std::optional<asio::ip::tcp::endpoint> parseMetricsAddress(const std::string& text) {
    // The last colon splits host from port, since an IPv6 host has colons itself: "[::1]:9108"
    // gives "[::1]" and "9108", and the brackets go below.
    const auto colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0) return std::nullopt;
    std::string host = text.substr(0, colon);
    const std::string portText = text.substr(colon + 1);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    unsigned port = 0;
    const auto [end, ec] = std::from_chars(portText.data(), portText.data() + portText.size(), port);
    // The whole text must be digits: "9108x" stops early and fails, as do "-1" and "70000".
    if (ec != std::errc() || end != portText.data() + portText.size() || port > 65535 || portText.empty())
        return std::nullopt;
    asio::error_code bad;
    const auto address = asio::ip::make_address(host, bad);
    if (bad) return std::nullopt;
    return asio::ip::tcp::endpoint(address, static_cast<unsigned short>(port));
}

namespace {

struct RequestLine {
    std::string method;
    std::string path;  // without its query
};

std::optional<RequestLine> requestLineOf(const std::string& head) {
    const std::string line = head.substr(0, head.find("\r\n"));
    const auto firstBlank = line.find(' ');
    const auto secondBlank = firstBlank == std::string::npos ? std::string::npos : line.find(' ', firstBlank + 1);
    if (secondBlank == std::string::npos) return std::nullopt;
    // For "GET /metrics?x=1 HTTP/1.1" the blanks are at 3 and 16, so the path takes 12 characters
    // from 4; cutting at the '?' leaves "/metrics".
    RequestLine request{line.substr(0, firstBlank), line.substr(firstBlank + 1, secondBlank - firstBlank - 1)};
    if (const auto query = request.path.find('?'); query != std::string::npos) request.path.resize(query);
    return request;
}

}  // namespace

bool isHealthPoll(const std::string& head) {
    const auto request = requestLineOf(head);
    return request && request->method == "GET" && request->path == "/healthz";
}

std::optional<MetricsAnswer> answerMetricsRequest(const std::string& head, const MetricsHandlers& handlers) {
    const auto request = requestLineOf(head);
    if (!request) return MetricsAnswer{400, "bad request\n"};
    // Checked before the path, so POST /healthz gets 405 here and does not start a health check.
    if (request->method != "GET") return MetricsAnswer{405, "only GET\n"};
    const std::string& path = request->path;
    if (path == "/metrics") return MetricsAnswer{200, handlers.metrics ? handlers.metrics() : std::string(), true};
    if (path == "/healthz") return std::nullopt;
    return MetricsAnswer{404, "not found\n"};
}

std::string metricsResponse(const MetricsAnswer& answer) {
    std::string out = "HTTP/1.1 " + std::to_string(answer.status) + " " + reasonOf(answer.status) + "\r\n";
    out += "Content-Type: ";
    out += answer.scrape ? kMetricsContentType : "text/plain; charset=utf-8";
    out += "\r\nContent-Length: " + std::to_string(answer.body.size()) + "\r\n";
    if (answer.status == 405) out += "Allow: GET\r\n";
    out += "Cache-Control: no-store\r\nConnection: close\r\n\r\n";
    out += answer.body;
    return out;
}

}  // namespace http
