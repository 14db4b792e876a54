// Date-time values as the database holds them: local time, whole seconds.
#pragma once

#include <ctime>

#include "base/date_time.h"

namespace store {

// Rounded to the nearest second; the zero date is 1899-12-30 00:00:00.
std::tm toDbTime(base::DateTime value);
base::DateTime fromDbTime(const std::tm& value);

}  // namespace store
