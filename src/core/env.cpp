#include "core/env.hpp"

#include <ctime>

namespace corvessa {

Timing system_timing() {
    Timing timing;
    timing.now_unix = [] { return static_cast<std::int64_t>(std::time(nullptr)); };
    timing.local_date = [](std::int64_t unix_seconds) {
        std::time_t t = static_cast<std::time_t>(unix_seconds);
        std::tm local{};
        localtime_r(&t, &local);
        char text[16];
        std::strftime(text, sizeof text, "%Y-%m-%d", &local);
        return std::string(text);
    };
    return timing;
}

}  // namespace corvessa
