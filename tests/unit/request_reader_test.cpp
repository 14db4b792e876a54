/*
 * Feeds HTTP requests to a RequestReader in pieces and checks the status after each feed and the
 * text handed on. The first test splits every request at each position and then sends it byte by
 * byte, so the result must not depend on how the bytes arrive. The second gives the reader small
 * limits and checks the refusals for oversized blocks and unusable lengths. A reader keeps its
 * state between feeds and settles on one request, so each run starts with a new one.
 */
#include <gtest/gtest.h>

#include <string>

#include "http/request_reader.h"

namespace {

using http::RequestReader;
using Status = RequestReader::Status;

struct WholeRequest {
    const char* name;
    std::string bytes;     // what the client sends
    std::string request;   // what the reader hands on
};

const WholeRequest kRequests[] = {
    {"GET", "GET /a.gif HTTP/1.1\r\nHost: x\r\n\r\n", "GET /a.gif HTTP/1.1\r\nHost: x\r\n\r\n"},
    {"POST with body", "POST / HTTP/1.1\r\nContent-Length: 11\r\n\r\naction=/msg",
     "POST / HTTP/1.1\r\nContent-Length: 11\r\n\r\naction=/msg"},
    {"POST length in odd case and blanks", "post / HTTP/1.1\r\ncOnTeNt-LeNgTh:\t 3 \r\n\r\na=1",
     "post / HTTP/1.1\r\ncOnTeNt-LeNgTh:\t 3 \r\n\r\na=1"},
    {"POST without length", "POST / HTTP/1.1\r\nHost: x\r\n\r\n", "POST / HTTP/1.1\r\nHost: x\r\n\r\n"},
    {"leading line ends skipped", "\r\n\r\nGET / HTTP/1.1\r\n\r\n", "\r\n\r\nGET / HTTP/1.1\r\n\r\n"},
    {"GET body is not awaited", "GET / HTTP/1.1\r\nContent-Length: 5\r\n\r\n", "GET / HTTP/1.1\r\nContent-Length: 5\r\n\r\n"},
    {"bytes after the request dropped", "POST / HTTP/1.1\r\nContent-Length: 3\r\n\r\na=1GET / HTTP/1.1\r\n\r\n",
     "POST / HTTP/1.1\r\nContent-Length: 3\r\n\r\na=1"},
};

// The request must come out the same however the connection cuts it, and not before its
// last byte has arrived.
TEST(RequestReader, SameRequestAtEveryCut) {
    for (const auto& r : kRequests) {
        // The request is a prefix of the bytes sent, so its size is the count of bytes after which
        // the reader must turn Complete.
        const std::size_t lastNeeded = r.request.size();
        for (std::size_t cut = 0; cut <= r.bytes.size(); ++cut) {
            RequestReader reader;
            const Status first = reader.feed(std::string_view(r.bytes).substr(0, cut));
            EXPECT_EQ(first, cut >= lastNeeded ? Status::Complete : Status::NeedMore) << r.name << " cut " << cut;
            // The rest is fed even when the first piece already completed the request; the status
            // must stay Complete and the text must not grow.
            EXPECT_EQ(reader.feed(std::string_view(r.bytes).substr(cut)), Status::Complete) << r.name << " cut " << cut;
            EXPECT_EQ(reader.text(), r.request) << r.name << " cut " << cut;
        }
        RequestReader byteByByte;
        for (std::size_t i = 0; i < r.bytes.size(); ++i) {
            const Status s = byteByByte.feed(std::string_view(r.bytes).substr(i, 1));
            ASSERT_EQ(s, i + 1 >= lastNeeded ? Status::Complete : Status::NeedMore) << r.name << " byte " << i;
        }
        EXPECT_EQ(byteByByte.text(), r.request) << r.name;
    }
}

TEST(RequestReader, LimitsAndBadLengths) {
    const http::RequestLimits limits{100, 10};
    const std::string line = "POST / HTTP/1.1\r\n";
    // Fills an X header so that the block, closing blank line included, has exactly blockSize
    // bytes. For 100 the request line takes 17, "X: " 3 and the line ends 4, leaving 76 x's.
    // blockSize must be at least 7 more than the text before the X header, or the unsigned
    // subtraction wraps.
    const auto padded = [&](std::size_t blockSize, const std::string& lengthLine) {
        std::string block = line + lengthLine;
        block += "X: " + std::string(blockSize - block.size() - 3 - 4, 'x') + "\r\n\r\n";
        return block;
    };
    struct Case {
        const char* name;
        std::string bytes;
        Status status;
    };
    // Too long a body is refused from its header alone: a length of 11 gives BodyTooLarge before
    // any body byte is fed. A run of digits too big for an integer counts as too large, not as
    // malformed.
    const Case cases[] = {
        {"header block at the limit", padded(100, ""), Status::Complete},
        {"header block one over", padded(101, ""), Status::HeaderTooLarge},
        {"no blank line within the limit", line + std::string(100, 'x'), Status::HeaderTooLarge},
        {"body at the limit", line + "Content-Length: 10\r\n\r\n0123456789", Status::Complete},
        {"body one over", line + "Content-Length: 11\r\n\r\n", Status::BodyTooLarge},
        {"length beyond any number", line + "Content-Length: 99999999999999999999999\r\n\r\n", Status::BodyTooLarge},
        {"length not a number", line + "Content-Length: ten\r\n\r\n", Status::BadContentLength},
        {"negative length", line + "Content-Length: -1\r\n\r\n", Status::BadContentLength},
        {"empty length", line + "Content-Length: \r\n\r\n", Status::BadContentLength},
        {"two lengths that differ", line + "Content-Length: 1\r\nContent-Length: 2\r\n\r\nab", Status::BadContentLength},
        {"two equal lengths", line + "Content-Length: 2\r\ncontent-length: 2\r\n\r\nab", Status::Complete},
        {"a GET's length is not looked at", "GET / HTTP/1.1\r\nContent-Length: x\r\n\r\n", Status::Complete},
        {"similar header name", line + "Content-Length-X: 5\r\n\r\n", Status::Complete},
    };
    for (const auto& c : cases) {
        RequestReader reader(limits);
        EXPECT_EQ(reader.feed(c.bytes), c.status) << c.name;
        EXPECT_EQ(reader.feed("more"), c.status) << c.name << ": a settled reader stays settled";
    }
}

}  // namespace
