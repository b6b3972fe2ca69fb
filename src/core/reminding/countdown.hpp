#pragma once

#include <atomic>
#include <cstdint>
#include <nlohmann/json.hpp>

#include "core/app_state.hpp"
#include "core/base/result.hpp"
#include "core/env.hpp"
#include "core/shell.hpp"

namespace corvessa {

// The generation of the current countdown thread; a thread whose own number
// differs has been superseded. The only global of the program.
extern std::atomic<std::uint64_t> reminder_generation;

// Supersedes the running countdown and starts a fresh cycle on a new detached
// thread, which keeps its own copy of the handle. Returns at once.
void start_reminder_loop(const AppHandle& app);

// The body of a countdown thread; returns when superseded or when it cannot
// go on (settings unreadable, database lock poisoned, anything thrown).
void reminder_loop(AppHandle app, std::uint64_t generation) noexcept;

// The counting rules of one cycle, apart from the thread that drives them.
struct Count {
    std::int64_t interval_min = 1;  // at least 1
    std::int64_t length = 60;       // seconds
    std::int64_t elapsed = 0;       // ticks so far, from 0 up to the length
};

// A fresh cycle for the stored interval: below 1 counts as one minute, and a
// length too long for 64 bits saturates, so that cycle never runs out.
Count open_count(std::int64_t blink_interval_min);

// What one tick makes of the count and the pause flag it read.
struct CountStep {
    Count next;                  // where the following tick of this cycle starts
    std::int64_t remaining = 0;  // to store and publish with the interval and the flag
    bool fire = false;           // run out: fire, then open the next cycle at once
};

// Every tick publishes; a paused one neither counts nor fires, so the time
// between two reminders is never shorter than the cycle.
CountStep step_count(const Count& count, bool paused);

// Seconds of screen time since the later of the start and the last change of
// the local date; never negative.
std::int64_t screen_secs_today(AppState& state, const Timing& timing);

struct CountdownSnapshot {
    std::int64_t remaining = 0;
    std::int64_t interval_min = 20;
    bool paused = false;
    std::int64_t screen_secs = 0;
};

// {"interval_min","paused","remaining","screen_secs"}, keys ascending.
nlohmann::json countdown_to_json(const CountdownSnapshot& snapshot);

// What the last tick stored, with the screen time of now.
CountdownSnapshot get_countdown(AppState& state, const Timing& timing);

// Sets (not toggles) the pause flag.
Result<void> pause_reminders(AppState& state, bool paused);

}  // namespace corvessa
