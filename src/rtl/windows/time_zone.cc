// The time-zone bias from GetTimeZoneInformation.
#include "rtl/time_zone.h"

#include <windows.h>

namespace rtl {

// Gives the seconds to add to current local time to get UTC, positive west of Greenwich; a failed
// query is indistinguishable from UTC.
int32_t TimeZoneBiasSeconds() {
    TIME_ZONE_INFORMATION zone{};
    switch (GetTimeZoneInformation(&zone)) {
        case TIME_ZONE_ID_STANDARD:
            return (zone.Bias + zone.StandardBias) * 60;
        case TIME_ZONE_ID_DAYLIGHT:
            // Biases are minutes: 300 with a daylight bias of -60 gives 240 * 60 = 14400.
            return (zone.Bias + zone.DaylightBias) * 60;
        case TIME_ZONE_ID_UNKNOWN:
            return zone.Bias * 60;
        default:
            return 0;  // the query failed
    }
}

}  // namespace rtl
