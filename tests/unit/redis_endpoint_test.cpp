/*
 * Runs a table of endpoint texts through redis::parseEndpoint and checks that each one gives the
 * expected host and port or is refused with an empty result.
 */
#include <gtest/gtest.h>

#include "redis/link.h"

namespace {

TEST(RedisEndpoint, TakesAHostAndAPortOnly) {
    struct Case {
        const char* text;
        const char* host;  // nullptr: refused
        std::uint16_t port;
    };
    // Brackets are dropped from an IPv6 host, so [::1]:6379 gives the host ::1. A port runs from 1
    // to 65535 in bare digits: 0, 65536 and +6379 are refused.
    const Case cases[] = {
        {"127.0.0.1:6379", "127.0.0.1", 6379},
        {"redis.internal:6380", "redis.internal", 6380},
        {"[::1]:6379", "::1", 6379},
        {"[2001:db8::7]:1", "2001:db8::7", 1},
        {"localhost:65535", "localhost", 65535},
        {"::1:6379", nullptr, 0},  // without brackets the port cannot be told apart
        {"[::1]6379", nullptr, 0},
        {"[::1]:", nullptr, 0},
        {"[]:6379", nullptr, 0},
        {"[::1:6379", nullptr, 0},
        {"127.0.0.1", nullptr, 0},
        {":6379", nullptr, 0},
        {"127.0.0.1:", nullptr, 0},
        {"127.0.0.1:0", nullptr, 0},
        {"127.0.0.1:65536", nullptr, 0},
        {"127.0.0.1:63 79", nullptr, 0},
        {"127.0.0.1:+6379", nullptr, 0},
        {"127.0.0.1:6379x", nullptr, 0},
        {"red is:6379", nullptr, 0},
        {"", nullptr, 0},
    };
    for (const Case& c : cases) {
        const auto endpoint = redis::parseEndpoint(c.text);
        if (!c.host) {
            EXPECT_FALSE(endpoint) << c.text;
            continue;
        }
        // Ends the test on an empty result, which the next two checks would otherwise dereference.
        ASSERT_TRUE(endpoint) << c.text;
        EXPECT_EQ(endpoint->host, c.host) << c.text;
        EXPECT_EQ(endpoint->port, c.port) << c.text;
    }
}

}  // namespace
