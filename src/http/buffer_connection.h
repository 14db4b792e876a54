// A connection that keeps what is written to it: for answers built ahead of sending,
// and for tests.
#pragma once

#include <string>
#include <vector>

#include "http/connection.h"

namespace http {

class BufferConnection final : public Connection {
public:
    explicit BufferConnection(std::string remoteIp = "127.0.0.1") : m_remoteIp(std::move(remoteIp)) {}

    bool write(std::string_view bytes) override {
        if (m_closed) return false;
        m_writes.emplace_back(bytes);
        return true;
    }
    std::string remoteIp() const override { return m_remoteIp; }
    void close() override { m_closed = true; }
    bool isOpen() const override { return !m_closed; }

    // Each write as it came.
    const std::vector<std::string>& writes() const { return m_writes; }
    std::string bytes() const {
        std::string all;
        for (const auto& w : m_writes) all += w;
        return all;
    }

private:
    std::string m_remoteIp;
    std::vector<std::string> m_writes;
    bool m_closed = false;
};

}  // namespace http
