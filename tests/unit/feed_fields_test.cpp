// The framing of the feed's messages: any byte survives, and a damaged message is refused
// whole instead of being read as other fields.
#include <gtest/gtest.h>

#include "redis/feed_fields.h"

namespace {

TEST(FeedFields, EveryByteOfAFieldSurvives) {
    const std::vector<std::string> fields{"line", "", "3:abc", std::string("\xc4\xe3\xba\xc3|:\n", 7),
                                          std::string("a\0b", 3)};
    const std::string framed = redis::encodeFields(fields);
    const auto decoded = redis::decodeFields(framed);
    ASSERT_TRUE(decoded);
    ASSERT_EQ(decoded->size(), fields.size());
    for (std::size_t i = 0; i < fields.size(); ++i) EXPECT_EQ((*decoded)[i], fields[i]) << i;
}

TEST(FeedFields, DamagedFramingIsRefused) {
    const struct {
        const char* payload;
        const char* why;
    } cases[] = {
        {"5:abc", "a length past the end"},
        {"abc", "no length"},
        {":abc", "an empty length"},
        {"x1:a", "a length that is no number"},
        {"1:a2", "a trailing length without its colon"},
        {"-1:a", "a negative length"},
    };
    for (const auto& c : cases) EXPECT_FALSE(redis::decodeFields(c.payload)) << c.why;
    EXPECT_EQ(redis::decodeFields("")->size(), 0u);
}

}  // namespace
