// The time-zone bias from the C library's local time.
#include "rtl/time_zone.h"

#include <ctime>

namespace rtl {

int32_t TimeZoneBiasSeconds() {
    // Bias as Windows counts it: UTC = local time + bias.
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    if (localtime_r(&now, &local) == nullptr) {
        return 0;
    }
    return static_cast<int32_t>(-local.tm_gmtoff);
}

}  // namespace rtl
