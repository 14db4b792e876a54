#include <gtest/gtest.h>

#include <string>

#include "base/js_string.h"
#include "engine/push_line.h"

namespace {

TEST(EscapeJsString, EndsNeitherTheStringNorTheScript) {
    struct Case {
        const char* name;
        std::string text;
        char quote;
        std::string escaped;
    };
    const Case cases[] = {
        {"plain", "alice", '"', "alice"},
        {"double quote", "a\"b", '"', "a\\\"b"},
        {"other quote left alone", "a'b", '"', "a'b"},
        {"single quote", "a'b", '\'', "a\\'b"},
        {"backslash", "a\\", '"', "a\\\\"},
        {"line ends", "a\r\nb", '"', "a\\r\\nb"},
        {"script end tag", "</script><script>", '"', "\\x3C/script>\\x3Cscript>"},
        {"comment opener", "<!--", '\'', "\\x3C!--"},
        {"trail byte equal to a backslash", "\x81\x5C\"", '"', "\x81\x5C\\\""},
        {"lead byte before a backslash escape", "\x81\"", '"', "?\\\""},
        {"lead byte at the end", "ab\xB0", '"', "ab?"},
    };
    for (const auto& c : cases) EXPECT_EQ(base::escapeJsString(c.text, c.quote), c.escaped) << c.name;
}

TEST(EscapeJsString, SingleQuotedMatchesThePushLineFraming) {
    const std::string message = "showuserlist|a'b|\\|\x81\x5C|<b>|\r\n|\xB0";
    const std::string line = engine::MakePushLine(message);
    const std::string head = "<script language=\"javascript\">top.praseaction('";
    const std::string tail = "')</script>\r";
    EXPECT_EQ(line, head + base::escapeJsString(message, '\'') + tail);
}

}  // namespace
