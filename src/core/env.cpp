/*
 * Supplies the real clock and calendar for the countdown, and formats Unix times with strftime in
 * either the local zone or UTC.
 */
#include "core/env.hpp"

#include <ctime>

namespace corvessa {

Timing system_timing() {
    Timing timing;
    timing.now_unix = [] { return static_cast<std::int64_t>(std::time(nullptr)); };
    timing.local_date = [](std::int64_t unix_seconds) {
        return format_time(unix_seconds, "%Y-%m-%d", Zone::Local);
    };
    return timing;
}

std::string format_time(std::int64_t unix_seconds, const char* pattern, Zone zone) {
    // gmtime_r and localtime_r fill `parts` instead of a shared static, so the countdown thread
    // and command calls can format at the same time.
    std::time_t t = static_cast<std::time_t>(unix_seconds);
    std::tm parts{};
    if (zone == Zone::Utc)
        gmtime_r(&t, &parts);
    else
        localtime_r(&t, &parts);
    char text[64];
    // strftime returns 0 when the result would not fit in 64 bytes, so an overlong pattern yields
    // an empty string rather than a cut one.
    std::size_t length = std::strftime(text, sizeof text, pattern, &parts);
    return std::string(text, length);
}

std::string utc_timestamp() {
    return format_time(std::time(nullptr), "%Y-%m-%d %H:%M:%S", Zone::Utc);
}

}  // namespace corvessa
