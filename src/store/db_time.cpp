/*
 * Converts between a DateTime, a count of days whose fraction is the time of day, and a
 * broken-down std::tm. Both directions pass through whole days since 1970-01-01 and do the
 * calendar in integer arithmetic, over eras of 400 years (146097 days) whose years begin in March.
 * No time zone is applied on the way.
 */
#include "store/db_time.h"

#include <cmath>

namespace store {
namespace {

constexpr long long kSecondsPerDay = 86400;
// 1899-12-30 is 25569 days before 1970-01-01.
constexpr long long kUnixEpochDays = 25569;

// Rounds down where / rounds towards zero: floorDiv(-1, 86400) is -1, so a moment before the zero
// date still gets a second of day from 0 to 86399.
long long floorDiv(long long a, long long b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// Days since 1970-01-01 of a proleptic Gregorian date.
long long daysFromCivil(long long y, unsigned m, unsigned d) {
    // January and February count as the end of the previous year, which puts the leap day last.
    // 1970-01-01 becomes year 1969 with era 4, yoe 369, doy 306 and doe 135080; 584388 + 135080 -
    // 719468 is 0.
    y -= m <= 2;
    const long long era = floorDiv(y, 400);
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<long long>(doe) - 719468;
}

}  // namespace

std::tm toDbTime(base::DateTime value) {
    // Rounding the total, not the time of day, lets a carry reach the date: 0.999999 gives 86400
    // seconds, which is day 1 at 00:00:00.
    const auto seconds = static_cast<long long>(std::llround(value * static_cast<double>(kSecondsPerDay)));
    const long long days = floorDiv(seconds, kSecondsPerDay) - kUnixEpochDays;
    const long long secondOfDay = seconds - floorDiv(seconds, kSecondsPerDay) * kSecondsPerDay;

    const long long z = days + 719468;
    const long long era = floorDiv(z, 146097);
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Months counted from March, 0 to 11; 10 and 11 are January and February, which belong to the
    // next calendar year below.
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned day = doy - (153 * mp + 2) / 5 + 1;
    const unsigned month = mp < 10 ? mp + 3 : mp - 9;
    const long long year = static_cast<long long>(yoe) + era * 400 + (month <= 2);

    std::tm out{};
    out.tm_year = static_cast<int>(year - 1900);
    out.tm_mon = static_cast<int>(month) - 1;
    out.tm_mday = static_cast<int>(day);
    out.tm_hour = static_cast<int>(secondOfDay / 3600);
    out.tm_min = static_cast<int>(secondOfDay / 60 % 60);
    out.tm_sec = static_cast<int>(secondOfDay % 60);
    out.tm_isdst = -1;
    return out;
}

base::DateTime fromDbTime(const std::tm& value) {
    const long long days = daysFromCivil(value.tm_year + 1900LL, static_cast<unsigned>(value.tm_mon + 1),
                                         static_cast<unsigned>(value.tm_mday)) +
                           kUnixEpochDays;
    const long long seconds = value.tm_hour * 3600LL + value.tm_min * 60LL + value.tm_sec;
    return static_cast<double>(days) + static_cast<double>(seconds) / static_cast<double>(kSecondsPerDay);
}

}  // namespace store
