/*
 * Carries one HTTP request over a blocking socket and prepares the text that goes in and out.
 * exchange() chains the socket steps: connectTo(), sendAll(), then readToClose(), which takes the
 * peer's close as the end of the answer. The builders fit that: formBody() encodes the values, and
 * postRequest() wraps the body and asks the server to close. The rest picks facts out of the
 * answer or makes it readable in reports.
 */
#include "client/net.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <iconv.h>

#include <cerrno>

namespace bench {

// Both addresses must be numeric IPv4: inet_pton resolves no names, so "localhost" fails. Each
// failure after the socket is made closes it before returning.
int connectTo(const std::string& host, unsigned short port, const std::string& source) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (!source.empty()) {
        // The port stays 0, so the kernel picks a free one on the source address.
        sockaddr_in local{};
        local.sin_family = AF_INET;
        if (::inet_pton(AF_INET, source.c_str(), &local.sin_addr) != 1 ||
            ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
            ::close(fd);
            return -1;
        }
    }
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(port);
    if (::inet_pton(AF_INET, host.c_str(), &remote.sin_addr) != 1 ||
        ::connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0) {
        ::close(fd);
        return -1;
    }
    // Sends small writes at once. Otherwise Nagle's algorithm could hold one back and add its
    // delay to the measured latency.
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

bool sendAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        // Without MSG_NOSIGNAL, a peer that has closed would raise SIGPIPE, which by default ends
        // the process. send may also take only part of the bytes, hence the loop.
        const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

std::optional<std::string> readToClose(int fd, std::chrono::milliseconds timeout) {
    std::string answer;
    char buffer[16384];
    // The deadline is fixed once, so interrupted polls and a peer that trickles its bytes cannot
    // extend the wait.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::nullopt;
        pollfd waiting{fd, POLLIN, 0};
        const int ready = ::poll(&waiting, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return std::nullopt;
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        // A connection reset after part of the answer still returns that part. A close without a
        // single byte returns an empty string, which differs from no answer.
        if (n < 0) return answer.empty() ? std::nullopt : std::optional<std::string>(answer);
        if (n == 0) return answer;
        answer.append(buffer, static_cast<std::size_t>(n));
    }
}

// The time-out covers only the reading, not the connect or the send.
std::optional<std::string> exchange(const std::string& host, unsigned short port, std::string_view request,
                                    std::chrono::milliseconds timeout, const std::string& source) {
    const int fd = connectTo(host, port, source);
    if (fd < 0) return std::nullopt;
    std::optional<std::string> answer;
    if (sendAll(fd, request)) answer = readToClose(fd, timeout);
    ::close(fd);
    return answer;
}

void closeQuietly(int fd) {
    if (fd >= 0) ::close(fd);
}

long raiseFileLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return -1;
    // A process may raise its soft limit up to the hard one without special rights.
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
    return static_cast<long>(limit.rlim_cur);
}

std::string formEncode(std::string_view bytes) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(bytes.size() * 3);
    for (const char c : bytes) {
        // Made unsigned first, so that byte >> 4 stays within the 16 digits for bytes above 0x7F:
        // 0xB4 gives "%B4".
        const auto byte = static_cast<unsigned char>(c);
        if ((byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9') ||
            c == '-' || c == '_' || c == '.' || c == '*') {
            out += c;
        } else if (c == ' ') {
            out += '+';
        } else {
            out += '%';
            out += kHex[byte >> 4];
            out += kHex[byte & 15];
        }
    }
    return out;
}

// Only the values are encoded. Field names go in as they are, so they must not contain characters
// such as '&', '=' or blanks.
std::string formBody(const std::vector<std::pair<std::string, std::string>>& fields) {
    std::string body;
    for (const auto& [name, value] : fields) {
        if (!body.empty()) body += '&';
        body += name;
        body += '=';
        body += formEncode(value);
    }
    return body;
}

std::string postRequest(std::string_view path, std::string_view body) {
    std::string request = "POST ";
    request += path;
    request += " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: ";
    request += std::to_string(body.size());
    // The close is what ends readToClose(). getRequest() does not ask for it, so a stream fetched
    // that way can stay open.
    request += "\r\nConnection: close\r\n\r\n";
    request += body;
    return request;
}

std::string getRequest(std::string_view pathAndQuery) {
    std::string request = "GET ";
    request += pathAndQuery;
    request += " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    return request;
}

std::optional<std::string> findUsertag(std::string_view page) {
    constexpr std::string_view kStart = "var usertag=\"";
    const auto at = page.find(kStart);
    if (at == std::string_view::npos) return std::nullopt;
    const auto begin = at + kStart.size();
    const auto end = page.find('"', begin);
    // A tag without its closing quote and an empty tag both count as not found.
    if (end == std::string_view::npos || end == begin) return std::nullopt;
    return std::string(page.substr(begin, end - begin));
}

// The steady clock has no fixed starting point, so only differences between two of these values
// mean anything.
std::int64_t steadyNanoseconds() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::string gbkToUtf8(std::string_view gbk) {
    const iconv_t codec = ::iconv_open("UTF-8", "GBK");
    if (codec == reinterpret_cast<iconv_t>(-1)) return std::string(gbk);
    std::string out;
    char buffer[256];
    char* in = const_cast<char*>(gbk.data());
    std::size_t inLeft = gbk.size();
    while (inLeft > 0) {
        char* outAt = buffer;
        std::size_t outLeft = sizeof buffer;
        const std::size_t done = ::iconv(codec, &in, &inLeft, &outAt, &outLeft);
        out.append(buffer, static_cast<std::size_t>(outAt - buffer));
        // E2BIG only means that the buffer is full, and the loop goes on with what is left. On any
        // other error one input byte is skipped, which also ensures that the loop ends.
        if (done == static_cast<std::size_t>(-1) && errno != E2BIG) {
            out += '?';
            ++in;
            --inLeft;
        }
    }
    ::iconv_close(codec);
    return out;
}

std::string refusalReason(std::string_view page) {
    std::string_view message = page;
    const auto start = page.find("<P>");
    if (start != std::string_view::npos) {
        message = page.substr(start + 3);
        message = message.substr(0, message.find("</P>"));
    }
    // The cut at 240 counts GBK bytes, so it may split a two-byte character, whose first half then
    // becomes '?'.
    std::string text = gbkToUtf8(message.substr(0, 240));
    for (char& c : text)
        if (c == '\r' || c == '\n') c = ' ';
    return text;
}

}  // namespace bench
