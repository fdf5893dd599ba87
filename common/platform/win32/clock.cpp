/*
 * Turns a time into seconds that read the local wall clock as if it were UTC.
 */
#include "common/platform/clock.h"

#include <time.h>

namespace tw::platform {

long long localWallClockSeconds(std::time_t now) {
    std::tm local{};
    if (::localtime_s(&local, &now) != 0) return static_cast<long long>(now);
    return static_cast<long long>(::_mkgmtime(&local));
}

}  // namespace tw::platform
