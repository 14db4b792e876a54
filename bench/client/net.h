// Blocking loopback sockets for the request side of the load generators: connect,
// one request, read the answer to the end; and the form encoding browsers use.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace bench {

// A connected TCP socket to host:port, bound first to `source` when it is given
// (127.0.0.2 and up spread clients over addresses); -1 on failure.
int connectTo(const std::string& host, unsigned short port, const std::string& source = {});
bool sendAll(int fd, std::string_view bytes);
// Reads until the peer closes; empty on error or when the time-out passes first.
std::optional<std::string> readToClose(int fd, std::chrono::milliseconds timeout);
// Connect, send, read to the close, close.
std::optional<std::string> exchange(const std::string& host, unsigned short port, std::string_view request,
                                    std::chrono::milliseconds timeout, const std::string& source = {});
void closeQuietly(int fd);
// Raises this process's open-file limit to its hard limit; returns the new limit.
long raiseFileLimit();

// application/x-www-form-urlencoded, byte by byte (GBK bytes stay bytes).
std::string formEncode(std::string_view bytes);
std::string formBody(const std::vector<std::pair<std::string, std::string>>& fields);
std::string postRequest(std::string_view path, std::string_view body);
std::string getRequest(std::string_view pathAndQuery);

// The usertag the chat page carries in its variable block ("var usertag=\"...\";").
std::optional<std::string> findUsertag(std::string_view page);

std::int64_t steadyNanoseconds();

// For reports: GBK bytes as UTF-8 (bytes that do not convert become '?').
std::string gbkToUtf8(std::string_view gbk);
// For reports: the message of the server's error page (its <P> paragraph), as UTF-8.
std::string refusalReason(std::string_view page);

}  // namespace bench
