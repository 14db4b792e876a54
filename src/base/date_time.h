// Date-time values: days since 1899-12-30 00:00 local time, time of day as the fraction.
#pragma once

#include <string>

namespace base {

using DateTime = double;

DateTime now();

// The one pair of formats of the system: short date yyyy-MM-dd, long time HH:mm:ss.
std::string formatShortDate(DateTime value);
std::string formatLongTime(DateTime value);
// Short date, one blank, long time.
std::string formatDateTime(DateTime value);

// Number text in general format with up to 15 significant digits ("1.25", "0.0833333333333333").
std::string formatGeneral(double value);

}  // namespace base
