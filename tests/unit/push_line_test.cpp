#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/gbk.h"
#include "engine/push_line.h"

namespace {

struct PushLineCase {
    const char* name;
    std::string message;
    std::string escaped;
};

TEST(MakePushLine, EscapesOnWholeGbkCharacters) {
    // 0x955C is a GBK character whose trail byte is a backslash; 0x817C ends in '|'.
    const std::string trailBackslash = "\x95\x5C";
    const PushLineCase cases[] = {
        {"plain", "Nop|Nop", "Nop|Nop"},
        {"quote and backslash", "a'b\\c", "a\\'b\\\\c"},
        {"line ends", "a\r\nb", "a\\r\\nb"},
        {"every less-than", "<b></script><!--", "\\x3Cb>\\x3C/script>\\x3C!--"},
        {"trail byte backslash", "x" + trailBackslash + "'", "x" + trailBackslash + "\\'"},
        {"escapes at both ends", "'a'", "\\'a\\'"},
        {"bytes no character starts with", "\x80x\xFF", "\x80x\xFF"},
    };
    for (const auto& c : cases) {
        const std::string line = engine::MakePushLine(c.message);
        EXPECT_EQ(line, "<script language=\"javascript\">top.praseaction('" + c.escaped + "')</script>\r")
            << c.name;
        EXPECT_EQ(engine::decodePushLine(line), c.message) << c.name;
    }
}

TEST(MakePushLine, StrayLeadByteCannotSwallowAnEscape) {
    // Raw, the lead byte would pair with the escape's backslash and free the quote.
    EXPECT_EQ(engine::decodePushLine(engine::MakePushLine("\x95'")), "?'");
    EXPECT_EQ(engine::decodePushLine(engine::MakePushLine("a\x95")), "a?");
}

TEST(FirstPushLines, AreTheHeadThenEachMessageAsItsOwnLine) {
    // Escapes past the size hint (every byte of the second one doubles) still come out whole.
    const std::string quotes(500, '\'');
    const std::string line = engine::FirstPushLines("HEAD\r\n", {"init|a<b", quotes, ""});
    EXPECT_EQ(line, "HEAD\r\n" + engine::MakePushLine("init|a<b") + engine::MakePushLine(quotes) +
                        engine::MakePushLine(""));
    EXPECT_EQ(engine::decodePushLines(line), (std::vector<std::string>{"init|a<b", quotes, ""}));
}

}  // namespace
