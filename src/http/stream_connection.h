// A push stream seen as the far end of an answer, so refusals can use the error page.
#pragma once

#include <memory>

#include "engine/push_stream.h"
#include "http/connection.h"

namespace http {

class StreamConnection : public Connection {
public:
    explicit StreamConnection(std::shared_ptr<engine::PushStream> stream) : m_stream(std::move(stream)) {}
    bool write(std::string_view bytes) override {
        if (!m_stream->isConnected()) return false;
        m_stream->sendText(std::string(bytes));
        return m_stream->isConnected();
    }
    std::string remoteIp() const override { return m_stream->remoteIp(); }
    void close() override { m_stream->close(); }
    bool isOpen() const override { return m_stream->isConnected(); }

private:
    std::shared_ptr<engine::PushStream> m_stream;
};

}  // namespace http
