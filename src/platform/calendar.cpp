// Local calendar time of a time stamp, for the listing.
#include <ctime>

#include "platform/platform.h"

namespace zr::platform {

CalendarTime localCalendar(int64_t seconds) {
    time_t t = (time_t)seconds;
    struct tm tm = {};
    if (!::localtime_r(&t, &tm)) return CalendarTime{1970, 1, 1, 0, 0, 0};
    return CalendarTime{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

}  // namespace zr::platform
