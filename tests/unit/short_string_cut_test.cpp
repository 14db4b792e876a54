#include <gtest/gtest.h>

#include <string>

#include "base/gbk.h"

namespace {

bool isWholeGbk(const std::string& text) { return base::utf8ToGbk(base::gbkToUtf8(text)) == text; }

// Cut at every length: each cut is the longest prefix of whole characters that fits.
TEST(CutShort, EveryLengthKeepsWholeCharacters) {
    // ASCII, Chinese, trail bytes equal to '|' and '\\', full-width and Greek letters.
    const std::string text = base::utf8ToGbk("ab大厅c") + "\x81\x7C" + "x" + "\x95\x5C" + base::utf8ToGbk("ｂΩ，d");
    ASSERT_TRUE(isWholeGbk(text));
    for (std::size_t length = 0; length <= text.size() + 1; ++length) {
        const std::string cut = base::cutShort(text, length);
        EXPECT_LE(cut.size(), length) << length;
        EXPECT_EQ(text.compare(0, cut.size(), cut), 0) << length;
        EXPECT_TRUE(isWholeGbk(cut)) << length;
        // Only a character that would not fit is left out, never more.
        if (cut.size() < text.size()) {
            EXPECT_GT(cut.size() + base::gbkCharLength(text, cut.size()), length) << length;
        }
    }
}

TEST(CutShort, ShortStringsHoldAtMost254Bytes) {
    struct Case {
        const char* name;
        std::string text;
        std::size_t kept;
    };
    const Case cases[] = {
        {"254 letters", std::string(254, 'r'), 254},
        {"300 letters", std::string(300, 'r'), 254},
        {"253 letters and a character", std::string(253, 'r') + base::utf8ToGbk("啊"), 253},
        {"127 characters", [] { std::string s; for (int i = 0; i < 127; ++i) s += base::utf8ToGbk("啊"); return s; }(), 254},
        {"a lone lead byte at the end stays as given", std::string(200, 'r') + "\x81", 201},
    };
    for (const Case& c : cases) EXPECT_EQ(base::cutShort(c.text).size(), c.kept) << c.name;
}

}  // namespace
