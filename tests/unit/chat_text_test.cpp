/*
 * Runs byte strings through base::escapeChatText, which turns markup and separators into character
 * references, and base::isAcceptableName, which refuses a name holding them. Each test is a table
 * of labelled inputs with the expected outcome, and a loop feeds the rows to the function. Both
 * functions must step by whole GBK characters, so a trail byte that looks like a special character
 * is left alone, while a lead byte without a valid trail byte is broken input.
 */
#include <gtest/gtest.h>

#include <string>

#include "base/chat_text.h"
#include "base/gbk.h"

namespace {

struct EscapeCase {
    const char* name;
    // Both sides are GBK bytes, so rows with Chinese text go through utf8ToGbk first.
    std::string text;
    std::string escaped;
};

// A complete numeric reference passes through and any other ampersand is escaped, so
// "&#20320;&lt;" keeps its first part and becomes "&#20320;&amp;lt;".
TEST(EscapeChatText, EscapesMarkupAndSeparatorsOnWholeCharacters) {
    const std::string nihao = base::utf8ToGbk("你好");
    const EscapeCase cases[] = {
        {"plain", "hello world", "hello world"},
        {"empty", "", ""},
        {"gbk text", nihao, nihao},
        {"every special", "a&b<c>d\"e'f|g", "a&amp;b&lt;c&gt;d&quot;e&#39;f&#124;g"},
        {"script", "<script>alert('x')</script>", "&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt;"},
        // Trail bytes that equal '|' and '\\' belong to their characters.
        {"trail byte bar", "\x81\x7C", "\x81\x7C"},
        {"trail byte backslash", "\x95\x5C", "\x95\x5C"},
        {"trail bar then bar", "\x81\x7C|", "\x81\x7C&#124;"},
        // 0x27 is below the trail range: the lead byte stands alone, the quote is a quote.
        {"no pair below 0x40", "\xB5\x27", "?&#39;"},
        {"lead byte before ampersand", "\xA1&", "?&amp;"},
        // Left raw, it would take the next field's '|' as its trail byte.
        {"lead byte at end", "ab\x95", "ab?"},
        {"lead byte before 0x7F", "\x95\x7F", "?\x7F"},
        {"decimal reference kept", "&#20320;", "&#20320;"},
        {"hex reference kept", "&#x4F60;&#X4f60;", "&#x4F60;&#X4f60;"},
        {"reference among text", nihao + "&#8364;!", nihao + "&#8364;!"},
        {"reference then named entity", "&#20320;&lt;", "&#20320;&amp;lt;"},
        {"named entity", "&amp;", "&amp;amp;"},
        {"no digits", "&#;", "&amp;#;"},
        {"no hex digits", "&#x;", "&amp;#x;"},
        {"no semicolon", "&#12 ok", "&amp;#12 ok"},
        {"cut at end", "a&#12", "a&amp;#12"},
        {"hash only at end", "&#", "&amp;#"},
        {"letter in decimal", "&#12a;", "&amp;#12a;"},
        {"not hex", "&#xZ1;", "&amp;#xZ1;"},
        {"lone ampersand at end", "a&", "a&amp;"},
    };
    for (const auto& c : cases) EXPECT_EQ(base::escapeChatText(c.text), c.escaped) << c.name;
}

struct NameCase {
    const char* name;
    // A std::string rather than a C string, so that the "nul" row can hold all three bytes of
    // "a\0b".
    std::string text;
    bool acceptable;
};

// An empty name counts as acceptable here. 0x40 is the lowest trail byte, so "\x81\x40" is one
// character, but in "\xB5\x27" the quote stands alone and the name is refused.
TEST(IsAcceptableName, RefusesMarkupControlsAndBrokenCharacters) {
    const NameCase cases[] = {
        {"ascii", "Ann", true},
        {"empty", "", true},
        {"blank inside", "Ann Lee", true},
        {"gbk name", base::utf8ToGbk("张三"), true},
        {"trail byte bar", "\x81\x7C", true},
        {"trail byte backslash", "a\x95\x5C", true},
        {"trail byte quote range edge", "\x81\x40", true},
        {"less than", "a<b", false},
        {"greater than", "a>b", false},
        {"ampersand", "a&b", false},
        {"double quote", "a\"b", false},
        {"single quote", "a'b", false},
        {"bar", "a|b", false},
        {"quote after lead byte", "\xB5\x27", false},
        {"tab", "a\tb", false},
        {"unit separator", "a\x1F", false},
        {"delete", "a\x7F", false},
        {"nul", std::string("a\0b", 3), false},
        {"lead byte at end", "ab\x95", false},
    };
    for (const auto& c : cases) EXPECT_EQ(base::isAcceptableName(c.text), c.acceptable) << c.name;
}

}  // namespace
