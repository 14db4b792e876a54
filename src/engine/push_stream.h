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
    // Queues without starting a write; true when the stream was idle, so that the caller
    // owes it one flush() (from any thread). Lets a broadcast start all its writes in a
    // few batches instead of one hand-off per member.
    virtual bool enqueue(PushLine line) {
        send(std::move(line));
        return false;
    }
    // Writes what is queued without waiting, on the calling thread.
    virtual void flush() {}
    // Closes the connection once the lines already queued are written.
    virtual void close() = 0;
    virtual bool isConnected() const = 0;
    virtual std::string remoteIp() const = 0;
    // The operating system's socket handle, for log lines.
    virtual std::uint64_t handle() const = 0;
};

}  // namespace engine
