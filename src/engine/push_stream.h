// A chatter's push stream as the state sees it: queue a line, close, ask if open.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace engine {

using PushLine = std::shared_ptr<const std::string>;

class PushStream {
public:
    virtual ~PushStream() = default;
    // Never waits: the line is queued whole, or the stream is closed (slow consumer).
    virtual void send(PushLine line) = 0;
    virtual void sendText(std::string bytes) { send(std::make_shared<const std::string>(std::move(bytes))); }
    // Closes the connection once the lines already queued are written.
    virtual void close() = 0;
    virtual bool isConnected() const = 0;
    virtual const std::string& remoteIp() const = 0;
    // The operating system's socket handle, for log lines.
    virtual std::uint64_t handle() const = 0;
};

}  // namespace engine
