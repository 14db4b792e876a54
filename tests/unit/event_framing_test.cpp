// Push lines as server-sent events, and the reconnect's last id.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/gbk.h"
#include "engine/engine_messages.h"
#include "engine/push_line.h"
#include "http/send_port.h"
#include "net/event_stream.h"

namespace {

// Wraps raw bytes as a PushLine, a shared pointer to a constant string.
engine::PushLine lineOf(const std::string& bytes) { return std::make_shared<const std::string>(bytes); }

// A blank line ends an event, so a line break inside a message has to start another "data: " line.
// CR LF counts as one break: "a\rb\nc\r\nd" gives four data lines, not five.
TEST(EventFraming, EachMessageIsOneEventInUtf8WithItsLineBreaksAsDataLines) {
    const struct {
        const char* name;
        // One entry may hold several push lines back to back; the opening's row holds two after
        // its page head and yields two events.
        std::string bytes;
        std::vector<std::string> expected;
    } cases[] = {
        {"one message", engine::MakePushLine("public|ann|hi"), {"data: public|ann|hi\n\n"}},
        {"GBK becomes UTF-8", engine::MakePushLine(base::utf8ToGbk("system|你好")), {"data: system|你好\n\n"}},
        {"CR, LF and CRLF each end a line", engine::MakePushLine("a\rb\nc\r\nd"),
         {"data: a\ndata: b\ndata: c\ndata: d\n\n"}},
        {"the opening's header and page head are no events",
         "HTTP/1.0 200 OK\r\n\r\n<html>\r" + engine::MakePushLine("init|x") + engine::MakePushLine("showuserlist"),
         {"data: init|x\n\n", "data: showuserlist\n\n"}},
        {"a keep-alive is no event", engine::MakePushLine(std::string(engine::kNop)), {""}},
        {"quotes and markup come back as they were", engine::MakePushLine("t|<b>'\\'</b>"),
         {"data: t|<b>'\\'</b>\n\n"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> got;
        // A null entry is recorded as empty text. The keep-alive row therefore expects one element
        // without text, not an empty list.
        for (const engine::PushLine& data : net::eventDataOf(lineOf(c.bytes))) got.push_back(data ? *data : "");
        EXPECT_EQ(got, c.expected) << c.name;
    }
}

// A value counts only if all of it is a number that fits 64 bits: "4x" is not read as 4, and the
// 23-digit value is dropped rather than wrapped or clamped. Blanks around the header's value are
// ignored.
TEST(EventFraming, TheLastEventIdComesFromTheHeaderOrElseTheParameter) {
    const struct {
        const char* name;
        std::string request;
        // nullopt means that no usable id was sent, which differs from an id of 0.
        std::optional<std::uint64_t> expected;
    } cases[] = {
        {"none", "GET /events?usertag=t HTTP/1.1\r\nHost: h\r\n\r\n", std::nullopt},
        {"header", "GET /events?usertag=t HTTP/1.1\r\nHost: h\r\nLast-Event-ID: 42\r\n\r\n", 42},
        {"header in any case, blanks around", "GET /events HTTP/1.1\r\nlast-event-id:   7 \r\n\r\n", 7},
        {"parameter", "GET /events?usertag=t&lastEventId=9 HTTP/1.1\r\nHost: h\r\n\r\n", 9},
        {"the header wins", "GET /events?lastEventId=9 HTTP/1.1\r\nLast-Event-ID: 3\r\n\r\n", 3},
        {"not a number", "GET /events HTTP/1.1\r\nLast-Event-ID: 4x\r\n\r\n", std::nullopt},
        {"negative", "GET /events?lastEventId=-1 HTTP/1.1\r\nHost: h\r\n\r\n", std::nullopt},
        {"too large", "GET /events?lastEventId=99999999999999999999999 HTTP/1.1\r\nHost: h\r\n\r\n", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(http::lastEventIdOf(c.request), c.expected) << c.name;
}

}  // namespace
