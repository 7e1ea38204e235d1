// The local time zone's distance from UTC, as Windows counts it (UTC = local time + bias).
#pragma once

#include <cstdint>

namespace rtl {

// UTC = local time + bias, in seconds, daylight saving included; 0 when it cannot be had.
int32_t TimeZoneBiasSeconds();

}  // namespace rtl
