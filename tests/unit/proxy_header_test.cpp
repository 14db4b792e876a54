// The PROXY header a balancer sends first: both versions, cut anywhere, and the malformed.
#include <gtest/gtest.h>

#include <string>

#include "net/proxy_header.h"

namespace {

using Status = net::ProxyHeader::Status;

// The length is given because the signature holds a zero byte, at which a plain C string would
// end.
const std::string kV2Signature("\r\n\r\n\0\r\nQUIT\n", 12);

// A version 2 header: command byte, family byte, then the address block as given.
std::string v2(unsigned char command, unsigned char family, const std::string& block) {
    std::string header = kV2Signature;
    header += static_cast<char>(command);
    header += static_cast<char>(family);
    header += static_cast<char>(block.size() >> 8);
    header += static_cast<char>(block.size() & 0xFF);
    return header + block;
}

const std::string kV4Block("\xCB\x00\x71\x07" "\x0A\x00\x00\x01" "\x15\xB3" "\x00\x50", 12);
// 36 bytes: a source of 4 + 11 + 1 bytes that reads 2001:db8::7, an all-zero destination of 16,
// and the ports 5555 and 443.
const std::string kV6Block = std::string("\x20\x01\x0d\xb8", 4) + std::string(11, '\0') + "\x07" +
                             std::string(16, '\0') + std::string("\x15\xB3\x01\xBB", 4);

struct Good {
    const char* name;
    std::string header;
    const char* source;  // "" : none (the connection's own address stands)
};

// Built from the signature and blocks above, which must stay defined before it: objects at this
// level are initialised in the order they stand in the file.
const Good kGood[] = {
    {"v1 TCP4", "PROXY TCP4 203.0.113.7 10.0.0.1 5555 80\r\n", "203.0.113.7"},
    {"v1 TCP6", "PROXY TCP6 2001:db8::7 2001:db8::1 5555 443\r\n", "2001:db8::7"},
    {"v1 UNKNOWN", "PROXY UNKNOWN\r\n", ""},
    {"v1 UNKNOWN with addresses", "PROXY UNKNOWN ffff::1 ffff::2 1 2\r\n", ""},
    {"v1 ports at their ends", "PROXY TCP4 198.51.100.1 10.0.0.1 0 65535\r\n", "198.51.100.1"},
    {"v2 TCP over IPv4", v2(0x21, 0x11, kV4Block), "203.0.113.7"},
    {"v2 TCP over IPv6", v2(0x21, 0x21, kV6Block), "2001:db8::7"},
    {"v2 with TLVs after the addresses", v2(0x21, 0x11, kV4Block + std::string("\x04\x00\x02hi", 5)), "203.0.113.7"},
    {"v2 LOCAL (a health check)", v2(0x20, 0x00, ""), ""},
    {"v2 LOCAL with addresses", v2(0x20, 0x11, kV4Block), ""},
    {"v2 UDP: no TCP client", v2(0x21, 0x12, kV4Block), ""},
    {"v2 UNSPEC", v2(0x21, 0x00, ""), ""},
};

TEST(ProxyHeader, EachGoodHeaderIsCompleteOnlyWhenWholeAndLeavesWhatFollows) {
    const std::string request = "GET / HTTP/1.1\r\n\r\n";
    for (const Good& c : kGood) {
        // Tries every proper prefix, the empty one included. "PROXY UNKNOWN" with its line end is
        // 15 bytes, so it is cut at 0 to 14, and each cut must ask for more, not be called
        // invalid.
        for (std::size_t cut = 0; cut < c.header.size(); ++cut)
            EXPECT_EQ(net::parseProxyHeader(c.header.substr(0, cut)).status, Status::NeedMore) << c.name << " cut at " << cut;
        // The request follows directly, as when both arrive in one read; the length must stop at
        // the header's end so that the caller can go on from there.
        const net::ProxyHeader header = net::parseProxyHeader(c.header + request);
        ASSERT_EQ(header.status, Status::Complete) << c.name;
        EXPECT_EQ(header.length, c.header.size()) << c.name;
        EXPECT_EQ(header.source ? header.source->to_string() : "", c.source) << c.name;
    }
}

TEST(ProxyHeader, MalformedHeadersAndPlainRequestsAreInvalid) {
    struct Bad {
        const char* name;
        std::string bytes;
    };
    // Bytes that can no longer become a header are refused at once, so a lone "G" is invalid, not
    // in need of more. The command byte holds the version in its high half and the command in its
    // low half, so 0x11 fails on the version and 0x22 on the command. The IPv6 row supplies 12
    // bytes where the addresses need 36.
    const Bad cases[] = {
        {"a plain request", "GET / HTTP/1.1\r\n\r\n"},
        {"a plain request's first byte", "G"},
        {"lower case", "proxy TCP4 203.0.113.7 10.0.0.1 5555 80\r\n"},
        {"unknown family", "PROXY TCP5 203.0.113.7 10.0.0.1 5555 80\r\n"},
        {"IPv6 said to be TCP4", "PROXY TCP4 2001:db8::7 2001:db8::1 5555 80\r\n"},
        {"IPv4 said to be TCP6", "PROXY TCP6 203.0.113.7 10.0.0.1 5555 80\r\n"},
        {"a bad address", "PROXY TCP4 203.0.113.256 10.0.0.1 5555 80\r\n"},
        {"a bad destination", "PROXY TCP4 203.0.113.7 10.0.0 5555 80\r\n"},
        {"a port too large", "PROXY TCP4 203.0.113.7 10.0.0.1 65536 80\r\n"},
        {"a port with a leading zero", "PROXY TCP4 203.0.113.7 10.0.0.1 05555 80\r\n"},
        {"a port that is no number", "PROXY TCP4 203.0.113.7 10.0.0.1 http 80\r\n"},
        {"a field missing", "PROXY TCP4 203.0.113.7 10.0.0.1 5555\r\n"},
        {"a field too many", "PROXY TCP4 203.0.113.7 10.0.0.1 5555 80 9\r\n"},
        {"two blanks", "PROXY TCP4  203.0.113.7 10.0.0.1 5555 80\r\n"},
        {"a scoped IPv6 address", "PROXY TCP6 fe80::1%1 fe80::2 5555 80\r\n"},
        {"a line without its end", "PROXY TCP4 203.0.113.7 10.0.0.1 5555 80\n" + std::string(100, 'x')},
        {"v2 version 1", v2(0x11, 0x11, kV4Block)},
        {"v2 command 2", v2(0x22, 0x11, kV4Block)},
        {"v2 IPv4 block too short", v2(0x21, 0x11, kV4Block.substr(0, 11))},
        {"v2 IPv6 block too short", v2(0x21, 0x21, kV4Block)},
        {"v2 longer than anyone sends", v2(0x21, 0x11, kV4Block + std::string(5000, '\0'))},
        {"v2 signature gone wrong", std::string("\r\n\r\n\0\r\nQUIT!", 12)},
    };
    for (const Bad& c : cases) EXPECT_EQ(net::parseProxyHeader(c.bytes).status, Status::Invalid) << c.name;
}

}  // namespace
