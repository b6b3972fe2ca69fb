#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace corvessa {

struct ServiceConfig {
    std::string base_url;  // ends in "/api", no trailing slash
    std::string key;       // never logged or shown
    // For the reply's head, and again for its body.
    std::chrono::milliseconds timeout = std::chrono::seconds{20};
    // Replies are small JSON texts; a body past this many bytes is no reply
    // of the service, and reading it on would fill memory and, through the
    // failure text that quotes a body, the page.
    std::size_t max_body = std::size_t{4} << 20;
};

// Time as the countdown sees it; tests shorten the tick and move the clock.
struct Timing {
    std::chrono::milliseconds tick{1000};
    std::function<std::int64_t()> now_unix;               // whole seconds
    std::function<std::string(std::int64_t)> local_date;  // "%Y-%m-%d"
};

// Plays one beep and waits for it; failures are the implementation's to drop.
class Beeper {
public:
    virtual ~Beeper() = default;
    virtual void beep() = 0;
};

// What the core needs beyond its state: fixed when the program starts.
struct CoreEnv {
    ServiceConfig service;
    Timing timing;
    std::shared_ptr<Beeper> beeper;
    std::chrono::milliseconds beep_gap{1000};
};

// The system clock and the local calendar.
Timing system_timing();

enum class Zone { Local, Utc };

// A moment in strftime notation, e.g. "%Y-%m-%d", in the local zone or UTC.
std::string format_time(std::int64_t unix_seconds, const char* pattern, Zone zone);

// Current UTC time as "%Y-%m-%d %H:%M:%S".
std::string utc_timestamp();

}  // namespace corvessa
