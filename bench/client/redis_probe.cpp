/*
 * Sends one command at a time to a Redis on the loopback address and parses its reply, and picks a
 * single command's figures out of INFO text. A call writes the request, then alternates between
 * parsing the buffered input and reading more until one whole value stands at the front. Bytes
 * after that value stay buffered for the next call. Extracting the figures needs no connection,
 * just the text of a reply.
 */
#include "client/redis_probe.h"

#include <sys/socket.h>
#include <unistd.h>

#include <charconv>
#include <cstdlib>

#include "client/net.h"

namespace bench {
namespace {

// The line at `at` without its "\r\n"; sets `next` past it.
std::optional<std::string_view> lineAt(std::string_view input, std::size_t at, std::size_t& next) {
    const auto end = input.find("\r\n", at);
    if (end == std::string_view::npos) return std::nullopt;
    next = end + 2;
    return input.substr(at, end - at);
}

// Writes `next` only on success. An empty result covers both input that ends too early and input
// it can't read, such as an unknown type byte.
std::optional<RespValue> parseAt(std::string_view input, std::size_t at, std::size_t& next) {
    if (at >= input.size()) return std::nullopt;
    std::size_t after = 0;
    const auto line = lineAt(input, at + 1, after);
    if (!line) return std::nullopt;
    RespValue value;
    std::int64_t number = 0;
    const auto readNumber = [&] {
        return std::from_chars(line->data(), line->data() + line->size(), number).ec == std::errc{};
    };
    switch (input[at]) {
        case '+': value.type = RespValue::Type::Simple; value.text = *line; break;
        case '-': value.type = RespValue::Type::Error; value.text = *line; break;
        case ':':
            if (!readNumber()) return std::nullopt;
            value.type = RespValue::Type::Integer;
            value.number = number;
            break;
        case '$':
            if (!readNumber()) return std::nullopt;
            // The value keeps its default type, Nil, and no payload follows the length line.
            if (number < 0) break;  // nil
            // For "$3\r\nabc\r\n", `after` is 4 and 4 + 3 + 2 = 9 bytes must be there; the text is
            // bytes 4 to 6 and `after` moves to 9.
            if (input.size() < after + static_cast<std::size_t>(number) + 2) return std::nullopt;
            value.type = RespValue::Type::Bulk;
            value.text = input.substr(after, static_cast<std::size_t>(number));
            after += static_cast<std::size_t>(number) + 2;
            break;
        case '*':
            if (!readNumber()) return std::nullopt;
            if (number < 0) break;
            value.type = RespValue::Type::Array;
            for (std::int64_t i = 0; i < number; ++i) {
                // The start is passed by value and the end by reference, so `after` can serve as
                // both and steps from element to element.
                auto element = parseAt(input, after, after);
                if (!element) return std::nullopt;
                value.elements.push_back(std::move(*element));
            }
            break;
        default: return std::nullopt;
    }
    next = after;
    return value;
}

}  // namespace

std::optional<RespValue> parseResp(std::string_view input, std::size_t& used) {
    std::size_t next = 0;
    auto value = parseAt(input, 0, next);
    if (value) used = next;
    return value;
}

RedisProbe::RedisProbe(unsigned short port) {
    m_fd = connectTo("127.0.0.1", port);
    const timeval timeout{10, 0};
    if (m_fd >= 0) ::setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
}

RedisProbe::~RedisProbe() { closeQuietly(m_fd); }

std::optional<RespValue> RedisProbe::call(const std::vector<std::string>& args) {
    std::string request = "*" + std::to_string(args.size()) + "\r\n";
    // Lengths count bytes, so an argument may hold spaces or line breaks: {"INFO"} becomes
    // "*1\r\n$4\r\nINFO\r\n".
    for (const auto& a : args) request += "$" + std::to_string(a.size()) + "\r\n" + a + "\r\n";
    if (m_fd < 0 || !sendAll(m_fd, request)) return std::nullopt;
    for (;;) {
        std::size_t used = 0;
        // A large reply (a long SLOWLOG) is parsed again as it grows; rare enough not to matter.
        if (auto value = parseResp(m_input, used)) {
            // The value owns copies of its text, so erasing the input leaves it intact.
            m_input.erase(0, used);
            return value;
        }
        char buffer[65536];
        const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
        // Zero means the peer closed; a negative result is an error or the receive timeout.
        if (n <= 0) return std::nullopt;
        m_input.append(buffer, static_cast<std::size_t>(n));
    }
}

std::optional<CommandStat> commandStat(std::string_view info, std::string_view command) {
    // The closing colon keeps "get" from matching "cmdstat_getex:".
    const std::string key = "cmdstat_" + std::string(command) + ":";
    const auto at = info.find(key);
    if (at == std::string_view::npos) return std::nullopt;
    const auto end = info.find_first_of("\r\n", at);
    // Without a line end, `end` is npos and the count stays huge; substr cuts it to what is left.
    const std::string_view fields = info.substr(at + key.size(), end - at - key.size());
    CommandStat stat;
    // Compares from the start of each comma-separated part, "=" included, so "usec" does not match
    // "usec_per_call=3.00". A missing field gives an empty string, which converts to 0.
    const auto field = [&](std::string_view name) -> std::string {
        const std::string wanted = std::string(name) + "=";
        for (std::size_t from = 0; from < fields.size();) {
            auto comma = fields.find(',', from);
            if (comma == std::string_view::npos) comma = fields.size();
            const auto part = fields.substr(from, comma - from);
            if (part.starts_with(wanted)) return std::string(part.substr(wanted.size()));
            from = comma + 1;
        }
        return {};
    };
    stat.calls = std::strtoull(field("calls").c_str(), nullptr, 10);
    stat.usec = std::strtod(field("usec").c_str(), nullptr);
    stat.usecPerCall = std::strtod(field("usec_per_call").c_str(), nullptr);
    return stat;
}

}  // namespace bench
