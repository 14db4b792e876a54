// The operator's address: GET /metrics (the figures) and GET /healthz. It is never one of
// the chat ports, answers one request per connection, and refuses every other method.
#pragma once

#include <asio.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace http {

struct MetricsHandlers {
    std::function<std::string()> metrics;  // the scrape text
    std::function<bool()> healthy;         // may wait on the database: run on slowWork
    std::function<void(std::function<void()>)> slowWork;
    // How long a running health check is trusted to be on its way (see HealthGate).
    std::chrono::milliseconds healthPatience{1000};
};

class MetricsPort {
public:
    MetricsPort(asio::io_context& io, MetricsHandlers handlers);
    ~MetricsPort();
    MetricsPort(const MetricsPort&) = delete;
    MetricsPort& operator=(const MetricsPort&) = delete;

    // Throws std::runtime_error naming the address when it cannot listen there.
    void open(const asio::ip::tcp::endpoint& endpoint);
    void close();
    unsigned short port() const;

private:
    struct Shared;
    std::shared_ptr<Shared> m_shared;
};

// "127.0.0.1:9108", "[::1]:9108"; nothing when the text is no address with a port.
std::optional<asio::ip::tcp::endpoint> parseMetricsAddress(const std::string& text);

// Whether the request head asks GET /healthz.
bool isHealthPoll(const std::string& head);

// The answer to one request head (the request line and headers), or nothing when the
// path is /healthz and the answer depends on the health check.
struct MetricsAnswer {
    int status = 200;
    std::string body;
    bool scrape = false;  // the figures, in their own content type
};
std::optional<MetricsAnswer> answerMetricsRequest(const std::string& head, const MetricsHandlers& handlers);
std::string metricsResponse(const MetricsAnswer& answer);

}  // namespace http
