/*
 * Drives the HTTP layer without a socket: raw request text goes through ServeConnection into a
 * BufferConnection, whose recorded writes and open state are then checked. ServeConnection
 * extracts the parameter string and hands it to a handler, or answers with a notice when there is
 * no action. The action's text is split into words, and getFileAction takes such words plus a
 * folder, so those steps are also tested directly. Notices are compared as GBK bytes.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "base/gbk.h"
#include "http/action_words.h"
#include "http/buffer_connection.h"
#include "http/get_file.h"
#include "http/listen_connection.h"
#include "support/temp_dir.h"

namespace {

using http::BufferConnection;

// Converted once here because the replies are sent in GBK; the UTF-8 literal would not match their
// bytes.
const std::string kUnsupported = base::utf8ToGbk(
    "无效的请求！<ul type=square><li><font style=font-size:9pt color=#555555>不支持的请求方法</font></li></ul>");

// Runs of blanks are not collapsed: two blanks before "bob" keep the word but add an empty one
// after it, and three lose it. Even empty input yields one empty word, so the result has a first
// element in all these cases.
TEST(SplitActionWords, BlanksAndEmptyWords) {
    struct Case {
        const char* action;
        std::vector<std::string> words;
    };
    const Case cases[] = {
        {"/msg hello", {"/msg", "hello"}},
        {"/msg", {"/msg"}},
        {"/msg ", {"/msg", ""}},
        {"/kick  bob", {"/kick", "bob", ""}},
        {"/kick   bob", {"/kick", ""}},
        {"/register alice pw", {"/register", "alice", "pw"}},
        {"/getfile a b", {"/getfile", "a", "b"}},
        {" /msg", {"/msg", ""}},
        {"", {""}},
    };
    for (const auto& c : cases) EXPECT_EQ(http::splitActionWords(c.action), c.words) << '"' << c.action << '"';
}

// A bare GET of the root becomes "action=/getfile " with its trailing blank, which splits into the
// command and an empty name. In the POST case Content-Length 11 covers exactly "action=/msg", and
// the line break after it must not reach the handler.
TEST(ServeConnection, RefusesRequestsWithoutAnActionAndAlwaysCloses) {
    struct Case {
        const char* name;
        std::string raw;
        std::string params;  // handed to the handler; empty: refused
    };
    const Case cases[] = {
        {"GET root", "GET / HTTP/1.1\r\nHost: a\r\n\r\n", "action=/getfile "},
        {"query", "GET /x?action=/list&usertag=u HTTP/1.1\r\nHost: a\r\n\r\n", "action=/list&usertag=u"},
        {"POST", "POST / HTTP/1.1\r\nContent-Length: 11\r\n\r\naction=/msg\r\n", "action=/msg"},
        {"HEAD", "HEAD / HTTP/1.1\r\nHost: a\r\n\r\n", ""},
        {"POST with an empty body", "POST / HTTP/1.1\r\nHost: a\r\n\r\n", ""},
        {"query without action", "GET /?user=bob HTTP/1.1\r\nHost: a\r\n\r\n", ""},
        {"empty action", "GET /?action=&user=bob HTTP/1.1\r\nHost: a\r\n\r\n", ""},
        {"nothing but blanks", "\r\n\r\n", ""},
    };
    for (const auto& c : cases) {
        std::vector<std::string> seen;
        BufferConnection connection;
        http::ServeConnection(connection, c.raw, [&](http::Connection&, const std::string& params) { seen.push_back(params); });
        if (c.params.empty()) {
            EXPECT_TRUE(seen.empty()) << c.name;
            // The ASSERT guards the index below. A refusal takes two writes, and the notice opens
            // the second.
            ASSERT_EQ(connection.writes().size(), 2u) << c.name;
            EXPECT_EQ(connection.writes()[1].find(kUnsupported), 0u) << c.name;
        } else {
            EXPECT_EQ(seen, std::vector<std::string>{c.params}) << c.name;
        }
        EXPECT_FALSE(connection.isOpen()) << c.name;
    }
}

// The exception must not escape ServeConnection. What the handler had already written stays as it
// was, with no error text added, and the connection is closed.
TEST(ServeConnection, FailingHandlerCostsOnlyItsConnection) {
    BufferConnection connection;
    http::ServeConnection(connection, "GET / HTTP/1.1\r\n\r\n", [](http::Connection& c, const std::string&) {
        c.write("partial");
        throw std::runtime_error("boom");
    });
    EXPECT_EQ(connection.bytes(), "partial");
    EXPECT_FALSE(connection.isOpen());
}

// The folder is empty, so the name is not found and gets repeated in the HTML notice. Its angle
// brackets must arrive as entities, or the browser would run it as markup.
TEST(GetFileAction, MissingNameIsEscapedInTheNotice) {
    testing_support::TempDir dir;
    BufferConnection connection;
    http::getFileAction(connection, {"/getfile", "<img src=x onerror=alert(1)>.htm"}, dir.path());
    const std::string page = connection.bytes();
    EXPECT_NE(page.find(base::utf8ToGbk("沃岑提示：不存在的请求文件:") + "&lt;img src=x onerror=alert(1)&gt;.htm"),
              std::string::npos);
    EXPECT_EQ(page.find("<img"), std::string::npos);
}

// With a single word there is no second element to read, and the reply is a different notice from
// the one for a missing file.
TEST(GetFileAction, OnlyTheCommandWordMeansNoName) {
    testing_support::TempDir dir;
    BufferConnection connection;
    http::getFileAction(connection, {"/getfile"}, dir.path());
    EXPECT_NE(connection.bytes().find(base::utf8ToGbk("无效的文件请求!<br><font size=2>无文件名称</font>")), std::string::npos);
}

// Extensions come without the dot and must match exactly. "GIF", "b.htm" and the unlisted "png"
// all fall to application/x-msdownload.
TEST(ContentType, ExactCaseSensitiveExtensions) {
    struct Case {
        const char* extension;
        const char* type;
    };
    const Case cases[] = {
        {"css", "text/css"},         {"htm", "Text/html"},  {"html", "Text/html"},
        {"jpg", "image/jpeg"},       {"jpeg", "image/jpeg"}, {"gif", "image/gif"},
        {"ico", "image/x-icon"},     {"bmp", "image/bmp"},  {"js", "application/x-javascript"},
        {"avi", "video/x-msvideo"},  {"wav", "audio/wav"},  {"GIF", "application/x-msdownload"},
        {"b.htm", "application/x-msdownload"}, {"png", "application/x-msdownload"},
    };
    for (const auto& c : cases) EXPECT_EQ(http::contentTypeFor(c.extension), c.type) << c.extension;
}

}  // namespace
