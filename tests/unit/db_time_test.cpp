// Date-times between the engine's day numbers and the database's broken-down local time.
#include <gtest/gtest.h>

#include "store/db_time.h"

namespace {

// Day 0 is 30 December 1899 and the fraction counts forward from midnight, also for negative
// values: -1.25 is day -2 plus 0.75, so 28 December at 18:00.
TEST(DbTimeTest, KnownDaysBothWays) {
    struct Case {
        base::DateTime value;
        int year, month, day, hour, minute, second;
    };
    const Case cases[] = {
        {0, 1899, 12, 30, 0, 0, 0},
        {2, 1900, 1, 1, 0, 0, 0},
        {25569, 1970, 1, 1, 0, 0, 0},
        {45351.5, 2024, 2, 29, 12, 0, 0},
        {45352.75, 2024, 3, 1, 18, 0, 0},
        {-1.25, 1899, 12, 28, 18, 0, 0},
        {73050 + 86399.0 / 86400, 2099, 12, 31, 23, 59, 59},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        const std::tm tm = store::toDbTime(c.value);
        // std::tm counts years from 1900 and months from 0.
        EXPECT_EQ(tm.tm_year + 1900, c.year);
        EXPECT_EQ(tm.tm_mon + 1, c.month);
        EXPECT_EQ(tm.tm_mday, c.day);
        EXPECT_EQ(tm.tm_hour, c.hour);
        EXPECT_EQ(tm.tm_min, c.minute);
        EXPECT_EQ(tm.tm_sec, c.second);
        // The tolerance is in days: 1e-9 is about 0.09 milliseconds, far below one second.
        EXPECT_NEAR(store::fromDbTime(tm), c.value, 1e-9);
    }
}

TEST(DbTimeTest, RoundsToTheNearestSecond) {
    // 23:59:59.6 is the next day's midnight, not 23:59:59 or 24:00:00.
    const std::tm tm = store::toDbTime(45351 + 86399.6 / 86400);
    // Day 45351 is 29 February 2024, so the carry runs through the day and the month to 1 March.
    EXPECT_EQ(tm.tm_mday, 1);
    EXPECT_EQ(tm.tm_mon + 1, 3);
    EXPECT_EQ(tm.tm_hour, 0);
    EXPECT_EQ(tm.tm_sec, 0);
    // The other direction: 1.4 seconds rounds down to 1.
    EXPECT_EQ(store::toDbTime(45351 + 1.4 / 86400).tm_sec, 1);
}

}  // namespace
