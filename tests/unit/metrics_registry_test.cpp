/*
 * Exercises the metrics code from address parsing through counting to the rendered text and the
 * HTTP answer, by direct calls and without opening a port. Tests that count build their own
 * counters, so no figure carries over from one test to another. Times are added in microseconds
 * and come out as seconds with six decimals.
 */
#include <gtest/gtest.h>

#include "base/metrics.h"
#include "http/metrics_port.h"
#include "http/metrics_text.h"

namespace {

TEST(MetricsAddress, TakesAnAddressWithAPortOnly) {
    struct Case {
        const char* text;
        const char* address;  // nullptr: refused
        unsigned short port;
    };
    const Case cases[] = {
        {"127.0.0.1:9108", "127.0.0.1", 9108},
        {"[::1]:9108", "::1", 9108},
        {"0.0.0.0:0", "0.0.0.0", 0},
        {"9108", nullptr, 0},
        {":9108", nullptr, 0},
        {"127.0.0.1:", nullptr, 0},
        {"127.0.0.1:65536", nullptr, 0},
        {"127.0.0.1:91o8", nullptr, 0},
        {"localhost:9108", nullptr, 0},  // a name would be looked up at start: say the address
    };
    // An accepted address loses its IPv6 brackets, and port 0 is allowed. The refusals cover a
    // missing address or port, 65536 as one past the largest port, and "91o8", which a parser
    // stopping at the first non-digit would read as 91.
    for (const Case& c : cases) {
        const auto endpoint = http::parseMetricsAddress(c.text);
        if (!c.address) {
            EXPECT_FALSE(endpoint) << c.text;
            continue;
        }
        ASSERT_TRUE(endpoint) << c.text;
        EXPECT_EQ(endpoint->address().to_string(), c.address);
        EXPECT_EQ(endpoint->port(), c.port);
    }
}

TEST(LabelledCounters, LabelsBeyondTheCapacityShareOneSlot) {
    // A capacity of 3 leaves two slots for labels of their own, since the last one is the shared
    // "other". So a and b keep their counts, while c and d both land in "other" and make it 2.
    base::LabelledCounters counters(3);
    const std::size_t a = counters.slot("a");
    EXPECT_EQ(counters.slot("a"), a);
    counters.add(a, 2);
    counters.add(counters.slot("b"));
    counters.add(counters.slot("c"));
    counters.add(counters.slot("d"));
    const auto read = counters.read();
    ASSERT_EQ(read.size(), 3u);
    EXPECT_EQ(read[0], (std::pair<std::string, std::uint64_t>{"a", 2}));
    EXPECT_EQ(read[1], (std::pair<std::string, std::uint64_t>{"b", 1}));
    EXPECT_EQ(read[2], (std::pair<std::string, std::uint64_t>{"other", 2}));
}

TEST(MetricsText, EveryFamilyIsTypedAndLabelValuesAreEscaped) {
    base::Metrics metrics;
    metrics.requests.add(metrics.requests.slot("/say \"hi\"\\"));
    metrics.passwordCheckMicros.add(1500000);
    const std::string text = http::renderMetrics(metrics, {3, 1, 2, true});
    EXPECT_NE(text.find("velorin_chatters_online 3\n"), std::string::npos);
    EXPECT_NE(text.find("velorin_requests_total{command=\"/say \\\"hi\\\"\\\\\"} 1\n"), std::string::npos) << text;
    EXPECT_NE(text.find("velorin_password_check_seconds_total 1.500000\n"), std::string::npos);
    // Each sample's family has its TYPE line before it.
    std::size_t pos = 0;
    // Each round starts at a line break and takes the text up to the next one; ++pos then steps
    // past the break so that find moves on.
    while ((pos = text.find('\n', pos)) != std::string::npos && pos + 1 < text.size()) {
        const std::string line = text.substr(pos + 1, text.find('\n', pos + 1) - pos - 1);
        ++pos;
        if (line.empty() || line[0] == '#') continue;
        // The family name ends at the label brace or at the space before the value. The search
        // below adds a space after it, so a longer name with the same beginning does not count as
        // a match.
        const std::string name = line.substr(0, line.find_first_of("{ "));
        EXPECT_NE(text.find("# TYPE " + name + " "), std::string::npos) << name;
    }
}

TEST(MetricsRequest, AnswersByMethodAndPath) {
    http::MetricsHandlers handlers;
    handlers.metrics = [] { return std::string("figures\n"); };
    struct Case {
        const char* head;
        int status;  // 0: the health check decides
    };
    const Case cases[] = {
        {"GET /metrics HTTP/1.1\r\n\r\n", 200},
        {"GET /metrics?x=1 HTTP/1.0\r\n\r\n", 200},
        {"GET /healthz HTTP/1.1\r\n\r\n", 0},
        {"GET /metrics/ HTTP/1.1\r\n\r\n", 404},
        {"get /metrics HTTP/1.1\r\n\r\n", 405},
        {"PUT /metrics HTTP/1.1\r\n\r\n", 405},
        {"GET\r\n\r\n", 400},
    };
    // The query string is ignored, but a trailing slash makes another path, and the method is
    // compared with its case. A path handled by the health check yields no answer here, which is
    // why status 0 expects an empty result.
    for (const Case& c : cases) {
        const auto answer = http::answerMetricsRequest(c.head, handlers);
        if (c.status == 0) {
            EXPECT_FALSE(answer) << c.head;
            continue;
        }
        ASSERT_TRUE(answer) << c.head;
        EXPECT_EQ(answer->status, c.status) << c.head;
    }
    // HTTP requires a 405 response to name the permitted methods in an Allow header.
    EXPECT_NE(http::metricsResponse({405, "only GET\n"}).find("\r\nAllow: GET\r\n"), std::string::npos);
}

TEST(MetricsText, RedisFiguresAreShownBesideTheOthersEvenAtZero) {
    base::Metrics metrics;
    metrics.redisCalls.add(4);
    metrics.redisCallMicros.add(250);
    // The 250 microseconds must show as 0.000250. Counters never touched are printed as 0 too, so
    // their series exist before the first event.
    const std::string text = http::renderMetrics(metrics, {});
    for (const char* line : {"velorin_redis_calls_total 4\n", "velorin_redis_call_seconds_total 0.000250\n",
                             "velorin_redis_errors_total 0\n", "velorin_redis_timeouts_total 0\n",
                             "velorin_redis_unreachable_total 0\n", "velorin_redis_overloaded_total 0\n",
                             "velorin_redis_feed_messages_total 0\n", "velorin_redis_feed_reconnects_total 0\n"})
        EXPECT_NE(text.find(line), std::string::npos) << line;
    EXPECT_NE(text.find("# TYPE velorin_redis_calls_total counter\n"), std::string::npos);
}

}  // namespace
