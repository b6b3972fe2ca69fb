#pragma once

#include <chrono>
#include <optional>

namespace corvessa {

// How soon a view whose web process ended unasked loads its page again.
// The first time at once, so that the next reminder still reaches the user.
// A process that keeps dying (a page that crashes it, a machine short of
// memory) would otherwise be started again in a tight loop, each start
// costing a new process: so each further end waits twice as long as the one
// before, up to a ceiling. A page that stayed up a while has recovered, and
// its next end counts as a first one again.
class ReloadPacing {
public:
    using Clock = std::chrono::steady_clock;

    static constexpr std::chrono::milliseconds kFirstRetry{1000};
    static constexpr std::chrono::milliseconds kLongestWait{60000};
    // How long a reloaded page stays up before it counts as recovered.
    static constexpr std::chrono::milliseconds kRecovered{60000};

    // The wait before the reload, for a web process that ended at `now`.
    std::chrono::milliseconds wait_after_end(Clock::time_point now);

private:
    std::optional<Clock::time_point> m_reload_due;
    std::chrono::milliseconds m_last_wait{0};
};

}  // namespace corvessa
