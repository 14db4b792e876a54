// The far end of one answer: a listen-port request or a push stream being opened.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "http/file_source.h"

namespace http {

class Connection {
public:
    virtual ~Connection() = default;
    // Writes all the bytes, or fails; after a failure every later write fails too.
    virtual bool write(std::string_view bytes) = 0;
    // Writes what is left of the file, chunk by chunk. A socket may finish it later,
    // without the calling thread; true then means handed over, not yet sent.
    virtual bool writeFile(FileSource file);
    virtual std::string remoteIp() const = 0;
    // Idempotent; writes fail afterwards.
    virtual void close() = 0;
    virtual bool isOpen() const = 0;
    // Moves the answer into a connection that outlives the caller, so that it can be
    // finished on another thread; this one is then closed and leaves the peer alone.
    // Nothing when the connection cannot move: the caller answers where it stands.
    virtual std::shared_ptr<Connection> takeOver() { return nullptr; }
};

}  // namespace http
