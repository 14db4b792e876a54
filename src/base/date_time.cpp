/*
 * Keeps date and time in one double, with whole days counted from 1899-12-30 and the time of day
 * as the fraction, and turns it into text. The formatting functions for dates and times go through
 * split, so they agree on how a fraction is rounded to seconds. The values are local time and
 * carry no zone.
 */
#include "base/date_time.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>

namespace base {
namespace {

constexpr double kSecondsPerDay = 86400.0;
// 1899-12-30 is 25569 days before 1970-01-01.
constexpr double kUnixEpochDays = 25569.0;

struct Parts {
    int year, month, day, hour, minute, second;
};

Parts split(DateTime value) {
    double days = std::floor(value);
    // A hair above the truncation point, so that 12:00:00 stored as 0.4999999 stays 12:00:00.
    double secondsOfDay = std::floor((value - days) * kSecondsPerDay + 1e-4);
    // The added hair can lift the last instant of a day to 86400 seconds; without this step the
    // hour would come out as 24.
    if (secondsOfDay >= kSecondsPerDay) {
        days += 1;
        secondsOfDay -= kSecondsPerDay;
    }
    // Civil date from a day count (days since 1970-01-01), proleptic Gregorian.
    long z = static_cast<long>(days - kUnixEpochDays) + 719468;
    // An era is 400 years, or 146097 days. Subtracting 146096 first makes the division round down
    // for negative z.
    const long era = (z >= 0 ? z : z - 146096) / 146097;
    const long doe = z - era * 146097;
    const long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Years are counted from March here, which puts the leap day last. For 1970-01-01 z is 719468,
    // doy 306 and mp 10, so the month is 10 - 9 = 1 and the year goes up by one.
    const long mp = (5 * doy + 2) / 153;
    const int day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    const int month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    const int year = static_cast<int>(yoe + era * 400 + (month <= 2 ? 1 : 0));
    const int s = static_cast<int>(secondsOfDay);
    return {year, month, day, s / 3600, (s / 60) % 60, s % 60};
}

}  // namespace

DateTime now() {
    const auto sinceEpoch = std::chrono::system_clock::now().time_since_epoch();
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(sinceEpoch).count();
    const std::time_t seconds = static_cast<std::time_t>(micros / 1000000);
    std::tm local{};
    localtime_r(&seconds, &local);
    // localtime_r is called just for the zone's offset at this moment, summer time included; the
    // fraction of a second comes from micros.
    const double localSeconds = static_cast<double>(micros) / 1e6 + static_cast<double>(local.tm_gmtoff);
    return localSeconds / kSecondsPerDay + kUnixEpochDays;
}

std::string formatShortDate(DateTime value) {
    const Parts p = split(value);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", p.year, p.month, p.day);
    return buf;
}

std::string formatLongTime(DateTime value) {
    const Parts p = split(value);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", p.hour, p.minute, p.second);
    return buf;
}

std::string formatDateTime(DateTime value) {
    return formatShortDate(value) + " " + formatLongTime(value);
}

std::string formatGeneral(double value) {
    char buf[64];
    // Fifteen significant digits hide binary rounding, so 0.1 + 0.2 prints as 0.3, and a whole
    // number gets no decimal point.
    std::snprintf(buf, sizeof buf, "%.15g", value);
    return buf;
}

}  // namespace base
