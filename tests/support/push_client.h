// A browser's push stream as a test sees it: open it, then read push lines as they come.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace testing_support {

class PushClient {
public:
    // Connects to 127.0.0.1:port. With a small receive buffer the client can play a
    // reader that stops reading. A source address of 127.0.0.0/8 other than 127.0.0.1
    // plays a second machine. Throws std::runtime_error when it cannot connect.
    explicit PushClient(unsigned short port, int receiveBuffer = 0, const char* sourceAddress = nullptr);
    ~PushClient();
    PushClient(const PushClient&) = delete;
    PushClient& operator=(const PushClient&) = delete;

    // Sends a GET of "/" (or path) with the query made of already-encoded name=value pairs.
    bool open(const std::string& query, const std::string& path = "/");
    bool sendRaw(const std::string& bytes);
    void closeNow();

    // Reads until the bytes hold `count` whole push lines, the server closes, or the time-out.
    bool waitForLines(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(5));
    // Reads until the server closes or the time-out; true when it closed.
    bool waitForClose(std::chrono::milliseconds timeout = std::chrono::seconds(5));
    // Reads until some push message contains text.
    bool waitForMessage(const std::string& text, std::chrono::milliseconds timeout = std::chrono::seconds(5));

    const std::string& bytes() const { return m_bytes; }
    bool closed() const { return m_closed; }
    // The push messages (decoded push lines) received so far, in order.
    const std::vector<std::string>& messages() const { return m_messages; }
    std::size_t lineCount() const { return m_messages.size(); }

private:
    bool readSome(std::chrono::milliseconds timeout);
    void parseLines();

    int m_fd = -1;
    std::string m_bytes;
    bool m_closed = false;
    std::size_t m_parsed = 0;  // bytes up to the end of the last whole push line
    std::vector<std::string> m_messages;
};

// A blocking socket connected to 127.0.0.1:port from sourceAddress (any loopback address
// plays another machine), with a small receive buffer when one is given. Throws
// std::runtime_error when it cannot connect.
int connectLoopback(unsigned short port, const char* sourceAddress = nullptr, int receiveBuffer = 0);
// False when the peer stopped taking them.
bool sendAll(int fd, const std::string& bytes);

// The usual opening query: usertag, channel, user, password, sex (values percent-encoded).
std::string streamQuery(const std::string& tag, const std::string& channel = "", const std::string& user = "",
                        const std::string& password = "", const std::string& sex = "");
std::string percentEncode(const std::string& bytes);

// A whole form POST to "/" with this (already encoded) body.
std::string formPostRequest(const std::string& body);
// Posts it to the listen port from sourceAddress and reads the answer until the server
// closes the connection; throws when it does not.
std::string postForm(unsigned short port, const std::string& body, const char* sourceAddress = nullptr);

}  // namespace testing_support
