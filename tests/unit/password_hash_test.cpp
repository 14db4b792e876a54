// The stored form of passwords, hashed and plain.
#include <gtest/gtest.h>

#include "store/password_hash.h"

namespace {

TEST(PasswordHashTest, HashIsArgon2idSaltedAndVerifies) {
    const auto first = store::hashPassword("pass word");
    const auto second = store::hashPassword("pass word");
    ASSERT_TRUE(first && second);
    // rfind with position 0 can match only at the start, so this is a prefix check.
    EXPECT_EQ(first->rfind("$argon2id$v=19$m=19456,t=2,p=1$", 0), 0u) << *first;
    EXPECT_NE(*first, *second) << "each hash has a salt of its own";
    EXPECT_TRUE(store::isPasswordHash(*first));
    EXPECT_TRUE(store::verifyPassword(*first, "pass word"));
    EXPECT_TRUE(store::verifyPassword(*second, "pass word"));
    for (const char* wrong : {"", "pass", "Pass word", "pass word "})
        EXPECT_FALSE(store::verifyPassword(*first, wrong)) << wrong;
}

TEST(PasswordHashTest, GbkBytesAndEmptyPasswordsHashToo) {
    const std::string gbk = "\xc3\xdc\xc2\xeb\\";  // two GBK characters and a backslash
    const auto hash = store::hashPassword(gbk);
    ASSERT_TRUE(hash);
    EXPECT_TRUE(store::verifyPassword(*hash, gbk));
    // The first four bytes are the two characters without the backslash, so this fails if the last
    // byte is ignored.
    EXPECT_FALSE(store::verifyPassword(*hash, gbk.substr(0, 4)));
    const auto empty = store::hashPassword("");
    ASSERT_TRUE(empty);
    EXPECT_TRUE(store::verifyPassword(*empty, ""));
    EXPECT_FALSE(store::verifyPassword(*empty, " "));
}

TEST(PasswordHashTest, OtherStoredValuesArePlainText) {
    struct Case {
        const char* stored;
        const char* given;
        bool accepted;
    };
    // Only the prefix "$argon2id$" claims the hashed form. The "$argon2i$" row lacks the "d", so
    // it is compared as plain text and accepts itself, while "$argon2id$broken" is refused even
    // when the same text is given.
    const Case cases[] = {
        {"secret", "secret", true},
        {"secret", "Secret", false},
        {"secret", "secret\n", false},
        {"", "", true},
        {"", "x", false},
        {"$argon2i$v=19$m=4096,t=3,p=1$c2FsdA$aGFzaA", "$argon2i$v=19$m=4096,t=3,p=1$c2FsdA$aGFzaA", true},
        {"$argon2id$broken", "$argon2id$broken", false},  // claims the hashed form, so it is verified, and fails
    };
    for (const Case& c : cases)
        EXPECT_EQ(store::verifyPassword(c.stored, c.given), c.accepted) << c.stored << " / " << c.given;
    EXPECT_FALSE(store::isPasswordHash("secret"));
    // The value is 210 characters: the 10 of the prefix put in front of 200 x's. The prefix rules
    // out the plain comparison, and the value must be refused, not raise an error.
    EXPECT_FALSE(store::verifyPassword(std::string(200, 'x').insert(0, "$argon2id$"), "x")) << "over-long value";
}

}  // namespace
