/*
 * Checks which names fold to the same key and which stay distinct. The pairs are written in UTF-8,
 * converted to GBK and folded on both sides before they are compared, while the last test feeds
 * raw GBK bytes directly.
 */
#include <gtest/gtest.h>

#include <string>

#include "base/gbk.h"
#include "base/name_fold.h"

namespace {

struct FoldPair {
    const char* name;
    const char* a;  // UTF-8; compared as GBK
    const char* b;
};

bool foldEqual(const FoldPair& p) {
    // Both sides are folded, so a pair shows only that the two names share a key, not what that
    // key looks like.
    return base::foldName(base::utf8ToGbk(p.a)) == base::foldName(base::utf8ToGbk(p.b));
}

TEST(FoldName, LookAlikesFoldToOneName) {
    const FoldPair cases[] = {
        {"capital first letter", "Boss", "boss"},
        {"capitals", "BOSS", "boss"},
        {"full-width letters", "ｂｏｓｓ", "boss"},
        {"full-width capitals", "ＢＯＳＳ", "boss"},
        {"Cyrillic o", "bоss", "boss"},
        {"Cyrillic capitals", "ВОSS", "boss"},
        {"Cyrillic, either case", "Вася", "вася"},
        {"Greek capitals", "ΒΟSS", "boss"},
        {"Greek small o", "bοss", "boss"},
        {"trailing ideographic space", "boss　", "boss"},
        {"two trailing ideographic spaces", "boss　　", "boss"},
        {"digit zero for o", "b0ss", "boss"},
        {"full-width zero", "b０ss", "boss"},
        {"digit one for l", "pau1", "paul"},
        {"Chinese with a full-width letter", "小Ａ", "小a"},
        {"Chinese with a trailing space", "小明　", "小明"},
    };
    // Foldings combine: full-width capitals lose both width and case, so "ＢＯＳＳ" meets "boss".
    for (const FoldPair& c : cases) EXPECT_TRUE(foldEqual(c)) << c.name;
}

TEST(FoldName, DifferentNamesStayApart) {
    const FoldPair cases[] = {
        {"another letter", "boss", "bass"},
        {"one more letter", "boss", "bosss"},
        {"Chinese names", "小明", "小朋"},
        {"simplified and traditional", "马", "馬"},
        {"a leading ideographic space shows", "　boss", "boss"},
        {"an inner ideographic space shows", "bo　ss", "boss"},
        {"Cyrillic without a Latin look-alike", "Дима", "Lима"},
        {"digits other than 0 and 1", "user2", "userz"},
        {"punctuation", "a_b", "a-b"},
    };
    // Ideographic spaces are dropped only at the end of a name; at the start or in the middle they
    // keep two names apart.
    for (const FoldPair& c : cases) EXPECT_FALSE(foldEqual(c)) << c.name;
}

TEST(FoldName, KeepsBytesItCannotReadAndTrailBytesOfTheirCharacters) {
    // A trail byte equal to 'A' or '|' belongs to its character and is not folded.
    EXPECT_EQ(base::foldName("\x81\x41"), "\x81\x41");
    // Lowercasing the second byte alone would turn 0x81 0x41 into 0x81 0x61, which is a different
    // character.
    EXPECT_NE(base::foldName("\x81\x41"), base::foldName("\x81\x61"));
    EXPECT_EQ(base::foldName("\x81\x7C"), "\x81\x7C");
    EXPECT_EQ(base::foldName(""), "");
}

}  // namespace
