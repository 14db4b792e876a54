// The far end of one answer: a listen-port request or a push stream being opened.
#pragma once

#include <string>
#include <string_view>

namespace http {

class Connection {
public:
    virtual ~Connection() = default;
    // Writes all the bytes, or fails; after a failure every later write fails too.
    virtual bool write(std::string_view bytes) = 0;
    virtual std::string remoteIp() const = 0;
    // Idempotent; writes fail afterwards.
    virtual void close() = 0;
    virtual bool isOpen() const = 0;
};

}  // namespace http
