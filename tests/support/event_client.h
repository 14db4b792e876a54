// A browser's event stream (GET /events) as a test sees it: open it, read its events, cut it.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace testing_support {

struct ServerEvent {
    std::optional<std::uint64_t> id;
    std::string type;  // "message" unless the event names one
    std::string data;  // UTF-8, data lines joined by "\n"
};

class EventClient {
public:
    // Connects to 127.0.0.1:port from sourceAddress (127.0.0.1 when none).
    explicit EventClient(unsigned short port, const char* sourceAddress = nullptr);
    ~EventClient();
    EventClient(const EventClient&) = delete;
    EventClient& operator=(const EventClient&) = delete;

    // GET /events?query, with the Last-Event-ID header when lastEventId is given.
    bool open(const std::string& query, std::optional<std::uint64_t> lastEventId = std::nullopt);
    // Ends the connection with a reset, as a network that drops it would.
    void reset();

    bool waitForEvents(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(5));
    // Until some event's data (GBK, as a push message) contains the text.
    bool waitForMessage(const std::string& gbkText, std::chrono::milliseconds timeout = std::chrono::seconds(5));
    bool waitForClose(std::chrono::milliseconds timeout = std::chrono::seconds(5));

    const std::string& head() const { return m_head; }  // the answer's header, up to the blank line
    const std::vector<ServerEvent>& events() const { return m_events; }
    // The data of each message event converted to GBK: what a push stream's page receives.
    std::vector<std::string> messages() const;
    std::optional<std::uint64_t> lastId() const;
    bool closed() const { return m_closed; }
    // Comment lines seen (keep-alives) and the retry field, if any.
    std::size_t comments() const { return m_comments; }
    std::optional<int> retry() const { return m_retry; }

private:
    bool readSome(std::chrono::milliseconds timeout);
    void parse();

    int m_fd = -1;
    std::string m_bytes;
    std::string m_head;
    bool m_headDone = false;
    std::size_t m_parsed = 0;
    bool m_closed = false;
    std::vector<ServerEvent> m_events;
    std::size_t m_comments = 0;
    std::optional<int> m_retry;
};

}  // namespace testing_support
