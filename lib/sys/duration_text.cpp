/*
 * Formats a duration by the first limit it falls under, so longer ones show coarser units.
 */
#include "sys/duration_text.hpp"

#include <cstdio>

namespace sys {

std::string format_duration(std::chrono::nanoseconds duration)
{
    using namespace std::chrono;
    // A negative duration counts as zero and gives "0ms".
    auto const total = duration < nanoseconds::zero() ? nanoseconds::zero() : duration;
    char text[64];
    if (total < 1s) {
        std::snprintf(text, sizeof text, "%lldms",
                      static_cast<long long>(duration_cast<milliseconds>(total).count()));
    } else if (total < 1min) {
        // Rounded by printf, while the integer casts in the other branches truncate: 1.26s gives
        // "1.3s".
        std::snprintf(text, sizeof text, "%.1fs", duration_cast<std::chrono::duration<double>>(total).count());
    } else if (total < 1h) {
        auto const seconds = duration_cast<std::chrono::seconds>(total).count();
        std::snprintf(text, sizeof text, "%lldm%02llds", static_cast<long long>(seconds / 60),
                      static_cast<long long>(seconds % 60));
    } else {
        // Leftover seconds are dropped: 3725s is 62 whole minutes, giving "1h02m".
        auto const minutes = duration_cast<std::chrono::minutes>(total).count();
        std::snprintf(text, sizeof text, "%lldh%02lldm", static_cast<long long>(minutes / 60),
                      static_cast<long long>(minutes % 60));
    }
    return text;
}

}
