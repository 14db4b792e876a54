// Opening a push stream: the tag check, the entry rules, the first lines, "adduser".
#pragma once

#include <memory>
#include <string>

#include "engine/push_stream.h"

namespace engine {

class Server;

class StreamOpening {
public:
    explicit StreamOpening(Server& server) : m_server(server) {}

    // Runs the opening for a whole request read from the stream's connection.
    // May hash a password: call it on a worker thread.
    void open(const std::shared_ptr<PushStream>& stream, const std::string& rawRequest);

private:
    void refuse(const std::shared_ptr<PushStream>& stream, const std::string& text, bool asErrorPage);

    Server& m_server;
};

// Leading and trailing blanks and control characters removed.
std::string trimValue(const std::string& value);

}  // namespace engine
