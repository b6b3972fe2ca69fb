/*
 * Doubles the wait after each quick end (0, 1000, 2000 ... 60000 ms), with "quick" measured from
 * when the last reload was due.
 */
#include "shell/reload_pacing.hpp"

#include <algorithm>

namespace corvessa {

std::chrono::milliseconds ReloadPacing::wait_after_end(Clock::time_point now) {
    const bool recovered = !m_reload_due || now - *m_reload_due >= kRecovered;
    std::chrono::milliseconds wait{0};
    if (!recovered)
        wait = m_last_wait == std::chrono::milliseconds{0}
                   ? kFirstRetry
                   : std::min(m_last_wait * 2, kLongestWait);
    m_last_wait = wait;
    m_reload_due = now + wait;
    return wait;
}

}  // namespace corvessa
