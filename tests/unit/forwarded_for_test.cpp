// Which address is the chatter's: the networks believed, and the X-Forwarded-For values
// read from the right.
#include <gtest/gtest.h>

#include <string>

#include "base/metrics.h"
#include "http/forwarded_for.h"
#include "net/trusted_proxies.h"

namespace {

// make_address throws on malformed text, so a typing error in a table fails the test instead of
// passing unnoticed.
asio::ip::address ip(const char* text) { return asio::ip::make_address(text); }

TEST(TrustedProxies, NetworksOfBothFamiliesMatchTheirAddressesOnly) {
    struct Case {
        const char* list;
        const char* address;
        bool inside;
    };
    const Case cases[] = {
        {"10.0.0.0/8", "10.255.1.2", true},
        {"10.0.0.0/8", "11.0.0.1", false},
        {"192.168.4.0/22", "192.168.7.255", true},
        {"192.168.4.0/22", "192.168.8.0", false},
        {"192.168.4.5/22", "192.168.4.200", true},  // host bits are ignored
        {"203.0.113.7", "203.0.113.7", true},       // no prefix: one host
        {"203.0.113.7", "203.0.113.8", false},
        {"0.0.0.0/0", "198.51.100.1", true},
        {"0.0.0.0/0", "2001:db8::1", false},  // an IPv4 network holds no IPv6 address
        {"10.0.0.0/8", "::ffff:10.1.2.3", true},  // a dual-stack socket's IPv4 peer
        {"2001:db8::/32", "2001:db8:ffff::1", true},
        {"2001:db8::/32", "2001:db9::1", false},
        {"fd00::/7", "fdff::1", true},
        {"::1", "::1", true},
        {"::1", "127.0.0.1", false},
        {" 10.0.0.1 , 2001:db8::/126 ", "2001:db8::3", true},
        {"10.0.0.1,2001:db8::/126", "2001:db8::4", false},
    };
    for (const Case& c : cases) {
        // New for each row, so that a network from an earlier row cannot match.
        net::TrustedProxies proxies;
        ASSERT_TRUE(proxies.add(c.list)) << c.list;
        EXPECT_EQ(proxies.contains(ip(c.address)), c.inside) << c.list << " ? " << c.address;
    }
}

TEST(TrustedProxies, AListWithAnyBadPartAddsNothingAndNamesThePart) {
    for (const char* bad : {"", "10.0.0.0/33", "::/129", "10.0.0.0/", "10.0.0.0/-1", "10.0.0.0/8x", "10.0.0/8",
                            "example.org", "10.0.0.0/8,,10.1.0.0/16", "10.0.0.0/8, junk", "/8"}) {
        net::TrustedProxies proxies;
        std::string error;
        EXPECT_FALSE(proxies.add(bad, &error)) << bad;
        EXPECT_FALSE(error.empty()) << bad;
        EXPECT_TRUE(proxies.empty()) << bad;
    }
}

// Each header line passed in must bring its own CR LF, because the Accept line follows directly.
std::string requestWith(const std::string& headerLines) {
    return "GET /?usertag=t HTTP/1.1\r\nHost: chat.example\r\n" + headerLines + "Accept: */*\r\n\r\n";
}

TEST(ChatterAddress, IsTheNearestUntrustedHopOfTheHeaderFromATrustedProxyOnly) {
    net::TrustedProxies proxies;
    ASSERT_TRUE(proxies.add("127.0.0.1,10.0.0.0/8,2001:db8:ffff::/48"));
    struct Case {
        const char* name;
        const char* peer;
        std::string headers;
        const char* expected;
        bool malformed = false;
    };
    const Case cases[] = {
        {"no header, untrusted peer", "198.51.100.9", "", "198.51.100.9"},
        {"header from an untrusted peer is not believed", "198.51.100.9", "X-Forwarded-For: 203.0.113.7\r\n",
         "198.51.100.9"},
        {"no header from a proxy: the proxy itself", "127.0.0.1", "", "127.0.0.1"},
        {"one hop", "127.0.0.1", "X-Forwarded-For: 203.0.113.7\r\n", "203.0.113.7"},
        {"the name in any case", "127.0.0.1", "x-forwarded-FOR:203.0.113.7\r\n", "203.0.113.7"},
        {"many hops: the right-most", "127.0.0.1", "X-Forwarded-For: 192.0.2.1, 198.51.100.2, 203.0.113.7\r\n",
         "203.0.113.7"},
        {"our own hops are passed over", "10.1.1.1", "X-Forwarded-For: 203.0.113.7, 10.2.2.2,10.3.3.3\r\n",
         "203.0.113.7"},
        {"a forged left part changes nothing", "127.0.0.1",
         "X-Forwarded-For: <script>, 10.9.9.9, , 203.0.113.7\r\n", "203.0.113.7"},
        {"a forged hop of ours to the left is not reached", "127.0.0.1", "X-Forwarded-For: 10.0.0.5, 203.0.113.7\r\n",
         "203.0.113.7"},
        {"several lines are one list", "127.0.0.1",
         "X-Forwarded-For: 192.0.2.1\r\nX-Real-IP: 192.0.2.99\r\nX-Forwarded-For: 203.0.113.8\r\n", "203.0.113.8"},
        {"every hop ours: the farthest", "127.0.0.1", "X-Forwarded-For: 10.0.0.7, 10.0.0.8\r\n", "10.0.0.7"},
        {"IPv6, written canonically", "127.0.0.1", "X-Forwarded-For: 2001:DB8:0:0::7\r\n", "2001:db8::7"},
        {"IPv6 in brackets with a port", "127.0.0.1", "X-Forwarded-For: [2001:db8::7]:4711\r\n", "2001:db8::7"},
        {"IPv4 with a port", "127.0.0.1", "X-Forwarded-For: 203.0.113.9:5555\r\n", "203.0.113.9"},
        {"IPv4-mapped IPv6 is the IPv4 address", "127.0.0.1", "X-Forwarded-For: ::ffff:203.0.113.10\r\n",
         "203.0.113.10"},
        {"IPv6 proxy network", "2001:db8:ffff::1", "X-Forwarded-For: 203.0.113.7, 2001:db8:ffff:1::2\r\n",
         "203.0.113.7"},
        {"a dual-stack peer of ours", "::ffff:127.0.0.1", "X-Forwarded-For: 203.0.113.7\r\n", "203.0.113.7"},
        {"an empty value", "127.0.0.1", "X-Forwarded-For:   \r\n", "127.0.0.1"},
        {"not an address", "127.0.0.1", "X-Forwarded-For: unknown\r\n", "127.0.0.1", true},
        {"an address out of range", "127.0.0.1", "X-Forwarded-For: 203.0.113.256\r\n", "127.0.0.1", true},
        {"junk after the address", "127.0.0.1", "X-Forwarded-For: 203.0.113.7 x\r\n", "127.0.0.1", true},
        {"an open bracket", "127.0.0.1", "X-Forwarded-For: [2001:db8::7\r\n", "127.0.0.1", true},
        {"a bad port", "127.0.0.1", "X-Forwarded-For: [2001:db8::7]:x\r\n", "127.0.0.1", true},
        {"malformed behind a good one of ours", "127.0.0.1", "X-Forwarded-For: 203.0.113.7, bad, 10.0.0.1\r\n",
         "127.0.0.1", true},
    };
    for (const Case& c : cases) {
        // The counter is shared by the whole process and never reset here, so each row compares
        // the difference: one for a malformed header, otherwise none.
        const auto before = base::metrics().malformedForwardedFor.value();
        EXPECT_EQ(http::chatterAddress(ip(c.peer), requestWith(c.headers), proxies), c.expected) << c.name;
        EXPECT_EQ(base::metrics().malformedForwardedFor.value() - before, c.malformed ? 1u : 0u) << c.name;
    }
}

// With no proxies configured, no peer is believed. Once the peer is trusted, the result stays the
// same because the forwarded line in this request comes after the blank line and so belongs to the
// body.
TEST(ChatterAddress, WithoutProxiesOrPastTheHeaderBlockNothingIsRead) {
    const std::string request = "POST / HTTP/1.1\r\nContent-Length: 33\r\n\r\nX-Forwarded-For: 203.0.113.7\r\n\r\n";
    net::TrustedProxies proxies;
    EXPECT_EQ(http::chatterAddress(ip("127.0.0.1"), request, proxies), "127.0.0.1");
    // The same request again, now from a trusted peer, so only the end of the header block keeps
    // the line from being read.
    ASSERT_TRUE(proxies.add("127.0.0.1"));
    EXPECT_EQ(http::chatterAddress(ip("127.0.0.1"), request, proxies), "127.0.0.1");
    // What arrived of a request cut short is read as far as it goes.
    EXPECT_EQ(http::chatterAddress(ip("127.0.0.1"), "GET / HTTP/1.1\r\nX-Forwarded-For: 203.0.113.7", proxies),
              "203.0.113.7");
}

}  // namespace
