// A request connection that records every write and the close, in order.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "http/connection.h"

namespace testing_support {

class RecordingConnection : public http::Connection {
public:
    explicit RecordingConnection(std::string ip = "127.0.0.1") : m_ip(std::move(ip)) {}

    bool write(std::string_view bytes) override;
    std::string remoteIp() const override { return m_ip; }
    void close() override;
    bool isOpen() const override;

    // The writes that went through, in order.
    std::vector<std::string> writes() const;
    std::string bytes() const;
    // Writes and closes as they came: each write's bytes, "<close>" for a close, and
    // "<refused>" for a write after the close.
    std::vector<std::string> trace() const;

private:
    mutable std::mutex m_mutex;
    std::string m_ip;
    bool m_open = true;
    std::vector<std::string> m_writes;
    std::vector<std::string> m_trace;
};

}  // namespace testing_support
