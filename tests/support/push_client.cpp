/*
 * Plays a browser against the server's ports over a blocking loopback socket. The waits drive all
 * reading: each repeats readSome, which appends to one growing buffer and has parseLines turn
 * every completed push line into a message. Between waits nothing is read, so the bytes, messages
 * and closed flag stand still until the next one. The free functions build the queries and form
 * bodies that go out, and postForm uses the same client for a whole request and answer.
 */
#include "support/push_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

#include "engine/push_line.h"

namespace testing_support {
namespace {

// parseLines searches for exactly these bytes. If the server's push line began differently, no
// message would be found and the waits for lines would run to their time-out.
constexpr std::string_view kLineStart = "<script language=\"javascript\">top.praseaction('";

}  // namespace

int connectLoopback(unsigned short port, const char* sourceAddress, int receiveBuffer) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) throw std::runtime_error("socket failed");
    // Set before connect, because TCP agrees on window scaling during the handshake from the
    // buffer size of that moment.
    if (receiveBuffer > 0) ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    if (sourceAddress) {
        // The port stays 0, so the kernel picks a free one and several clients can share a source
        // address.
        sockaddr_in source{};
        source.sin_family = AF_INET;
        if (::inet_pton(AF_INET, sourceAddress, &source.sin_addr) != 1 ||
            ::bind(fd, reinterpret_cast<sockaddr*>(&source), sizeof source) != 0) {
            ::close(fd);
            throw std::runtime_error(std::string("cannot bind to ") + sourceAddress);
        }
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        throw std::runtime_error("connect failed");
    }
    return fd;
}

// Blocks while the peer's receive window is full; after a partial send the loop goes on at the
// first unsent byte.
bool sendAll(int fd, const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

PushClient::PushClient(unsigned short port, int receiveBuffer, const char* sourceAddress)
    : m_fd(connectLoopback(port, sourceAddress, receiveBuffer)) {}

PushClient::~PushClient() { closeNow(); }

// Resetting the descriptor keeps the destructor from closing the same number twice, when it may
// already belong to another socket. What was received stays readable, and closed() is left as it
// was, since it tells of the server's side.
void PushClient::closeNow() {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
}

bool PushClient::sendRaw(const std::string& bytes) { return sendAll(m_fd, bytes); }

// The query goes into the request line as it stands, so an unencoded space in it would end the
// target early.
bool PushClient::open(const std::string& query, const std::string& path) {
    return sendRaw("GET " + path + "?" + query +
                   " HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: velorin-test\r\nAccept: text/html\r\n\r\n");
}

// False means a time-out as well as a close; m_closed tells them apart. A receive error counts as
// a close.
bool PushClient::readSome(std::chrono::milliseconds timeout) {
    if (m_fd < 0 || m_closed) return false;
    pollfd p{m_fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(timeout.count())) <= 0) return false;
    char buffer[16384];
    const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
    if (n <= 0) {
        m_closed = true;
        return false;
    }
    m_bytes.append(buffer, static_cast<std::size_t>(n));
    parseLines();
    return true;
}

// readSome is private, so this free function cannot name it; the member functions hand it over as
// a pointer.
template <typename Done>
static bool readUntil(PushClient& client, std::chrono::milliseconds timeout, Done done,
                      bool (PushClient::*readSome)(std::chrono::milliseconds)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        // Each read waits at most 100 ms, then the condition and the deadline are looked at again.
        // On a close or time-out the condition has the last word, so lines that came just before
        // still count.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || client.closed()) return done();
        (client.*readSome)(std::min(left, std::chrono::milliseconds(100)));
    }
    return true;
}

bool PushClient::waitForLines(std::size_t count, std::chrono::milliseconds timeout) {
    return readUntil(*this, timeout, [&] { return lineCount() >= count; }, &PushClient::readSome);
}

bool PushClient::waitForClose(std::chrono::milliseconds timeout) {
    return readUntil(*this, timeout, [&] { return m_closed; }, &PushClient::readSome);
}

bool PushClient::waitForMessage(const std::string& text, std::chrono::milliseconds timeout) {
    // Lives across the calls of the condition, so one wait searches each message once. A new wait
    // starts at 0 again and therefore also finds messages received earlier.
    std::size_t checked = 0;
    return readUntil(
        *this, timeout,
        [&] {
            for (; checked < m_messages.size(); ++checked)
                if (m_messages[checked].find(text) != std::string::npos) return true;
            return false;
        },
        &PushClient::readSome);
}

void PushClient::parseLines() {
    for (;;) {
        const std::size_t at = m_bytes.find(kLineStart, m_parsed);
        if (at == std::string::npos) return;
        const std::size_t end = m_bytes.find("</script>\r", at);
        // The rest of this line is still on its way. m_parsed has not moved, so the next call
        // finds the same start again with more bytes behind it.
        if (end == std::string::npos) return;
        // The end mark is 10 bytes, carriage return included: a line at 0 whose mark starts at 60
        // is decoded from 70 bytes, and the search goes on at 70.
        m_messages.push_back(engine::decodePushLine(std::string_view(m_bytes).substr(at, end + 10 - at)));
        m_parsed = end + 10;
    }
}

std::string percentEncode(const std::string& bytes) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    // The bytes must be unsigned, or those above 127 could give a negative index into hex. 0xD6
    // becomes "%D6" (13 is D, then 6), and a space "%20".
    for (unsigned char c : bytes) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
            c == '.') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// Empty values are sent too, as a name with nothing after the equals sign, so the server sees all
// five fields.
std::string streamQuery(const std::string& tag, const std::string& channel, const std::string& user,
                        const std::string& password, const std::string& sex) {
    return "usertag=" + percentEncode(tag) + "&channel=" + percentEncode(channel) + "&user=" + percentEncode(user) +
           "&password=" + percentEncode(password) + "&sex=" + percentEncode(sex);
}

std::string formPostRequest(const std::string& body) {
    return "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/x-www-form-urlencoded\r\n"
           "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// The close marks the end of the answer, waited for with waitForClose's default of five seconds.
// The result holds status line and headers as well as the body.
std::string postForm(unsigned short port, const std::string& body, const char* sourceAddress) {
    PushClient client(port, 0, sourceAddress);
    client.sendRaw(formPostRequest(body));
    if (!client.waitForClose()) throw std::runtime_error("the listen port did not close the request");
    return client.bytes();
}

}  // namespace testing_support
