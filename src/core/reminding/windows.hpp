#pragma once

#include "core/shell.hpp"

namespace corvessa {

// Every routine here drops the failures of its window requests and carries
// on with its next step: none of them reports anything.

// Who asks a window to the front: a user's choice, or a reminder falling due.
enum class FocusCause { UserChoice, DueReminder };

// Restores, shows and focuses `main`, then closes the clock.
void show_main_window(const AppHandle& app, FocusCause cause = FocusCause::UserChoice);
// Hides `main` and brings up the clock, whether or not `main` exists.
void hide_main_window(const AppHandle& app);
// Shows and focuses an existing clock where it is, or builds a new one.
void show_clock_window(const AppHandle& app, FocusCause cause = FocusCause::UserChoice);
// Asks the clock to close, when there is one.
void close_clock_window(const AppHandle& app);

// The settings of a newly built clock window.
WindowDescription clock_window_description();

// The handler of window `main`: a close only hides it, minimising brings up
// the clock and gaining the focus closes the clock.
void handle_main_window_event(const AppHandle& app, WindowEvent& event);

inline constexpr const char* kMainLabel = "main";
inline constexpr const char* kClockLabel = "clock";
inline constexpr const char* kTrayNoticeTitle = "Corvessa";
inline constexpr const char* kTrayNoticeBody =
    "Running in the tray. A round countdown clock will guide your next blink.";

}  // namespace corvessa
