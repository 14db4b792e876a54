/*
 * Checks how a raw HTTP request becomes the parameter text that values are read from. trimRequest
 * cuts and strips the raw bytes, ParseRequest reduces the trimmed request to a text such as
 * action=/list&usertag=x, and GetParam picks one value out of such a text, decoding its escapes as
 * UrlDecode does. The tables pair inputs with expected texts, and a failing check prints the
 * case's name or input.
 */
#include <gtest/gtest.h>

#include <string>

#include "http/request_parser.h"

namespace {

using http::GetParam;
using http::ParseRequest;
using http::UrlDecode;

// Ends without a line end, because trimming takes the closing blank line away; a case with a body
// adds the blank line itself.
constexpr const char* kHeaders = "Host: chat.example\r\nUser-Agent: test\r\nAccept: */*";

struct ParseCase {
    const char* name;
    std::string request;  // as trimming leaves it
    std::string params;
};

TEST(ParseRequest, ReducesRequestsToParameterText) {
    // A std::string, because the cases join it to literals with +, which two char pointers cannot
    // do.
    const std::string h = kHeaders;
    const ParseCase cases[] = {
        {"root", "GET / HTTP/1.1\r\n" + h, "action=/getfile "},
        {"file", "GET /style.css HTTP/1.1\r\n" + h, "action=/getfile style.css"},
        {"query, path ignored", "GET /chat/room.htm?action=/list&usertag=x HTTP/1.1\r\n" + h, "action=/list&usertag=x"},
        {"query up to its blank only", "GET /?action=/msg+a%20b&x=1 HTTP/1.1\r\n" + h, "action=/msg+a%20b&x=1"},
        {"second ? stays in the query", "GET /?a=1?b=2 HTTP/1.1\r\n" + h, "a=1?b=2"},
        {"lower-case method", "get /a.gif HTTP/1.1\r\n" + h, "action=/getfile a.gif"},
        {"mixed-case method", "Get /a.gif HTTP/1.0\r\n" + h, "action=/getfile a.gif"},
        {"one-line GET serves the default page", "GET /chat/a.htm HTTP/1.1", "action=/getfile "},
        {"one-line GET with a query", "GET /?action=/list HTTP/1.1", "action=/getfile "},
        {"query without a following blank", "GET /?action=/list\r\n" + h, ""},
        {"path without a following blank", "GET /a.gif\r\n" + h, "action=/getfile "},
        {"GBK bytes pass unchanged", "GET /?channel=\xD6\xD0 HTTP/1.1\r\n" + h, "channel=\xD6\xD0"},
        {"POST body", "POST /chat HTTP/1.1\r\n" + h + "\r\n\r\nuser=bob&password=x&action=/login",
         "user=bob&password=x&action=/login"},
        {"lower-case POST", "post / HTTP/1.1\r\n" + h + "\r\n\r\naction=/msg", "action=/msg"},
        {"POST body keeps later blank lines", "POST / HTTP/1.1\r\n\r\na=1\r\n\r\nb=2", "a=1\r\n\r\nb=2"},
        {"POST with its empty body trimmed away", "POST /x HTTP/1.1\r\n" + h,
         "T /x HTTP/1.1\r\n" + h},
        {"HEAD", "HEAD / HTTP/1.1\r\n" + h, ""},
        {"PUT with a body", "PUT / HTTP/1.1\r\n\r\naction=/msg", ""},
        {"GETX is not GET", "GETX / HTTP/1.1\r\n" + h, ""},
        {"no blank at all", "GET", ""},
        {"empty", "", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(ParseRequest(c.request), c.params) << c.name;
}

TEST(ParseRequest, ShortRequestsDoNotReadPastTheirEnd) {
    EXPECT_EQ(ParseRequest("GET \r\n"), "action=/getfile ");
    EXPECT_EQ(ParseRequest("GET /\r\n"), "action=/getfile ");
    // With no blank line to mark a body, the expected result is the request from its fourth
    // character on: "POST " gives "T ".
    EXPECT_EQ(ParseRequest("POST "), "T ");
    EXPECT_EQ(ParseRequest("POS T"), "");
}

TEST(TrimRequest, CutsAtZeroByteAndStripsBlanksAndControls) {
    struct Case {
        const char* name;
        std::string raw;
        std::string trimmed;
    };
    // The length 33 is 27 bytes of request, the zero byte, junk and the literal's own terminator.
    // Without a length std::string would stop at the zero byte and the case would test nothing.
    const Case cases[] = {
        {"line ends and blanks", "\r\n \tGET / HTTP/1.1\r\n\r\n", "GET / HTTP/1.1"},
        {"zero byte ends the text", std::string("GET / HTTP/1.1\r\nHost: a\r\n\r\n\0junk", 33), "GET / HTTP/1.1\r\nHost: a"},
        {"GBK bytes at the ends are kept", "\xD6\xD0 x \xD0", "\xD6\xD0 x \xD0"},
        {"only blanks", " \r\n\x01\x1F ", ""},
        {"leading zero byte", std::string("\0GET", 4), ""},
    };
    for (const auto& c : cases) EXPECT_EQ(http::trimRequest(c.raw), c.trimmed) << c.name;
}

TEST(GetParam, MatchesWholeNamesOnly) {
    struct Case {
        const char* text;
        const char* name;
        std::string value;
    };
    // A name counts only at the start or right after an &, and needs its =, so a=user=1&user=2
    // gives 2. The first match wins. Values are cut at & before decoding, so a%26b comes out as
    // a&b.
    const Case cases[] = {
        {"usertag=abc&user=bob", "user", "bob"},
        {"usertag=abc", "user", ""},
        {"touser=x&user=y", "user", "y"},
        {"user=a&user=b", "user", "a"},
        {"user&user=b", "user", "b"},
        {"xuser=1&user=2", "user", "2"},
        {"a=user=1&user=2", "user", "2"},
        {"user=&x=1", "user", ""},
        {"a=1&user", "user", ""},
        {"userx=1", "user", ""},
        {"action=/msg hello&usertag=t", "action", "/msg hello"},
        {"a=1&b=2", "", ""},
        {"", "user", ""},
        {"channel=%D6%D0", "channel", "\xD6\xD0"},
        {"action=/msg+hello%21", "action", "/msg hello!"},
        {"face=1&msg=a%26b&x=2", "msg", "a&b"},
    };
    for (const auto& c : cases) EXPECT_EQ(GetParam(c.text, c.name), c.value) << c.text << " / " << c.name;
}

TEST(UrlDecode, DecodesBytesAndKeepsBadEscapesWhole) {
    struct Case {
        const char* encoded;
        std::string decoded;
    };
    // One bad escape leaves the whole text as it was: %41%G1 keeps its valid %41 undecoded, and
    // %zz+a keeps its plus.
    const Case cases[] = {
        {"plain", "plain"},
        {"a+b++", "a b  "},
        {"%D6%d0", "\xD6\xD0"},
        {"%41%2b%25", "A+%"},
        {"%00x", std::string("\0x", 2)},
        {"100%", "100%"},
        {"ab%4", "ab%4"},
        {"%zz+a", "%zz+a"},
        {"%41%G1", "%41%G1"},
        {"%%41", "%%41"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(UrlDecode(c.encoded), c.decoded) << c.encoded;
}

}  // namespace
