/*
 * Parses the start of a byte stream as a PROXY header without consuming anything or keeping state
 * between calls. The caller passes what it has seen so far and calls again with a longer view for
 * as long as the answer is NeedMore. parseProxyHeader picks the version by its opening bytes and
 * hands over to parseV1 or parseV2, which report the header's full length and, for TCP clients,
 * the source address. Malformed input ends in Invalid as soon as the bytes at hand prove it.
 */
#include "net/proxy_header.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "net/trusted_proxies.h"

namespace net {
namespace {

using Status = ProxyHeader::Status;

constexpr std::string_view kV1Prefix = "PROXY ";
constexpr std::size_t kV1MaxLength = 107;  // the longest a sender may write, line end included
// The length is given because the signature holds a NUL: built from the bare literal, the view
// would end after four bytes.
constexpr std::string_view kV2Signature{"\r\n\r\n\0\r\nQUIT\n", 12};
// The 12 signature bytes, one of version and command, one of family and protocol, and two of
// length.
constexpr std::size_t kV2FixedLength = 16;
// Far beyond the addresses and the TLVs a balancer adds; a bound on what a peer can make us hold.
constexpr std::size_t kV2MaxLength = 4096;

ProxyHeader invalid() { return {Status::Invalid, 0, std::nullopt}; }
// A default ProxyHeader already says NeedMore, with length 0 and no source.
ProxyHeader needMore() { return {}; }

// The part of `bytes` that could still become `prefix`: wrong bytes show before the whole prefix has come.
bool startsLike(std::string_view bytes, std::string_view prefix) {
    const std::size_t n = std::min(bytes.size(), prefix.size());
    return bytes.substr(0, n) == prefix.substr(0, n);
}

// Accepts plain decimal 0 to 65535. "080" fails on its leading zero, "80a" because parsing stops
// before the end, and "65536" has only five digits but fails the range check.
bool isPort(std::string_view text) {
    if (text.empty() || text.size() > 5 || (text.size() > 1 && text.front() == '0')) return false;
    unsigned value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && end == text.data() + text.size() && value <= 65535;
}

// Parses strictly in the family the header declared, so an IPv4 address on a TCP6 line is refused.
// An IPv6 address with a nonzero scope id is refused too.
std::optional<asio::ip::address> addressOfFamily(std::string_view text, bool v6) {
    asio::error_code ec;
    if (v6) {
        const auto address = asio::ip::make_address_v6(std::string(text), ec);
        if (ec || address.scope_id() != 0) return std::nullopt;
        return unmapped(address);
    }
    const auto address = asio::ip::make_address_v4(std::string(text), ec);
    if (ec) return std::nullopt;
    return asio::ip::address(address);
}

// "PROXY TCP4 src dst sport dport\r\n", "PROXY TCP6 ...", or "PROXY UNKNOWN...\r\n".
ProxyHeader parseV1(std::string_view bytes) {
    // The line end must lie wholly within the first 107 bytes. With 60 bytes and no line end the
    // answer is NeedMore; with 107 it is Invalid, so a peer cannot keep the line open for ever.
    const std::size_t end = bytes.substr(0, kV1MaxLength).find("\r\n");
    if (end == std::string_view::npos) return bytes.size() >= kV1MaxLength ? invalid() : needMore();
    // Cannot wrap below zero: the caller has matched the whole prefix, which holds no line end, so
    // `end` is at least 6.
    const std::string_view line = bytes.substr(kV1Prefix.size(), end - kV1Prefix.size());
    const ProxyHeader unknown{Status::Complete, end + 2, std::nullopt};
    // Whatever follows "UNKNOWN " is skipped unchecked, but "UNKNOWNX" falls through and is
    // refused.
    if (line == "UNKNOWN" || line.substr(0, 8) == "UNKNOWN ") return unknown;

    std::vector<std::string_view> fields;
    for (std::string_view rest = line;;) {
        // Two spaces in a row yield an empty field, which fails the checks below. Splitting stops
        // at a sixth field, since the count is wrong by then.
        const std::size_t space = rest.find(' ');
        fields.push_back(rest.substr(0, space));
        if (space == std::string_view::npos || fields.size() > 5) break;
        rest.remove_prefix(space + 1);
    }
    if (fields.size() != 5) return invalid();
    const bool v6 = fields[0] == "TCP6";
    if (!v6 && fields[0] != "TCP4") return invalid();
    const auto source = addressOfFamily(fields[1], v6);
    // The destination and both ports must be well formed although only the source is returned.
    if (!source || !addressOfFamily(fields[2], v6) || !isPort(fields[3]) || !isPort(fields[4])) return invalid();
    return {Status::Complete, end + 2, source};
}

ProxyHeader parseV2(std::string_view bytes) {
    if (bytes.size() < kV2FixedLength) return needMore();
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(bytes[i]); };
    const std::uint8_t versionCommand = byte(12);
    if ((versionCommand >> 4) != 2) return invalid();
    const std::uint8_t command = versionCommand & 0x0F;
    if (command > 1) return invalid();
    const std::uint8_t familyProtocol = byte(13);
    // Big-endian: bytes 0x00 0x0C give 12, so the whole header is 28 bytes long.
    const std::size_t addressLength = (std::size_t{byte(14)} << 8) | byte(15);
    const std::size_t length = kV2FixedLength + addressLength;
    // Judged from the fixed part alone, before waiting for a body of that size.
    if (length > kV2MaxLength) return invalid();
    std::size_t needed = 0;
    // Two addresses and two 2-byte ports: 4+4+2+2 for IPv4, 16+16+2+2 for IPv6. A longer body is
    // fine; `length` covers the extra bytes, so they are skipped with the header.
    if (familyProtocol == 0x11) needed = 12;       // TCP over IPv4
    else if (familyProtocol == 0x21) needed = 36;  // TCP over IPv6
    if (addressLength < needed) return invalid();
    if (bytes.size() < length) return needMore();
    // LOCAL: the balancer's own connection (a health check); other families: no TCP client.
    if (command == 0 || needed == 0) return {Status::Complete, length, std::nullopt};
    // The source address comes first in the body, so copying its 4 or 16 bytes from the front is
    // enough.
    const std::string_view body = bytes.substr(kV2FixedLength);
    if (needed == 12) {
        asio::ip::address_v4::bytes_type source;
        std::memcpy(source.data(), body.data(), source.size());
        return {Status::Complete, length, asio::ip::address(asio::ip::make_address_v4(source))};
    }
    asio::ip::address_v6::bytes_type source;
    std::memcpy(source.data(), body.data(), source.size());
    return {Status::Complete, length, unmapped(asio::ip::make_address_v6(source))};
}

}  // namespace

ProxyHeader parseProxyHeader(std::string_view bytes) {
    if (bytes.empty()) return needMore();
    // The two openings differ in their first byte, so at most one can match. A partial match such
    // as "PRO" must wait, because parseV1 relies on the whole prefix being there.
    if (startsLike(bytes, kV1Prefix)) return bytes.size() < kV1Prefix.size() ? needMore() : parseV1(bytes);
    if (startsLike(bytes, kV2Signature)) return bytes.size() < kV2Signature.size() ? needMore() : parseV2(bytes);
    return invalid();
}

}  // namespace net
