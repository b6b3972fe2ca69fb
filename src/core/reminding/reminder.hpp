#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "core/app_state.hpp"
#include "core/base/result.hpp"
#include "core/env.hpp"
#include "core/shell.hpp"

namespace corvessa {

inline constexpr const char* kBlinkReminderEvent = "blink-reminder";
inline constexpr const char* kReminderTitle = "Corvessa";
inline constexpr const char* kReminderBody =
    "Time to blink \u2014 look 20 feet away for 20 seconds!";
inline constexpr int kBeepsPerSeries = 10;

// Shows one reminder the way `mode` says: "clock" the clock window, "silent"
// a notification, any other text the main window. Never fails.
void fire_reminder(const AppHandle& app, const std::string& mode);

// A reminder on demand: logged as "manual", shown, with beeps when sound is
// on. It ignores the pause flag and leaves the countdown alone.
Result<void> blink_now(const AppHandle& app, AppState& state);

// Starts one series of beeps on a detached thread and returns at once.
void start_beep_loop(const CoreEnv& env);

// Ten beeps, each followed by `gap`; the beeper's failures are its own, and
// one that throws ends the series.
void beep_loop(std::shared_ptr<Beeper> beeper, std::chrono::milliseconds gap) noexcept;

}  // namespace corvessa
