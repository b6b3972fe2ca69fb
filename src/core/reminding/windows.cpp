/*
 * Keeps the main window and the small always-on-top clock standing in for each other. Showing main
 * closes the clock, while hiding or minimising main brings the clock up, and main gaining the
 * focus closes it again. Calls come from the tray, from reminders and from main's own events.
 * Every routine asks whether a window exists before requesting anything of it, so a call for a
 * window that is gone does nothing.
 */
#include "core/reminding/windows.hpp"

namespace corvessa {

namespace {

// A reminder falling due asks through demand_focus and anything else through set_focus; the choice
// between those two shell requests is all the cause changes.
Result<void> focus(const AppHandle& app, const char* label, FocusCause cause) {
    return cause == FocusCause::DueReminder ? app->demand_focus(label) : app->set_focus(label);
}

}  // namespace

void show_main_window(const AppHandle& app, FocusCause cause) {
    if (app->has_window(kMainLabel)) {
        // Each step is worth trying even when the one before failed.
        (void)app->unminimize(kMainLabel);
        (void)app->show(kMainLabel);
        (void)focus(app, kMainLabel, cause);
    }
    // The clock is closed even when main is missing, so after this call there is no clock either
    // way.
    if (app->has_window(kClockLabel)) (void)app->close(kClockLabel);
}

void hide_main_window(const AppHandle& app) {
    if (app->has_window(kMainLabel)) (void)app->hide(kMainLabel);
    show_clock_window(app);
}

WindowDescription clock_window_description() {
    WindowDescription d;
    d.label = kClockLabel;
    d.page = "clock.html";
    d.title = "Corvessa Clock";
    d.width = 210;
    d.height = 210;
    d.position = std::pair{60, 60};
    d.resizable = false;
    d.decorations = false;
    d.transparent = true;
    d.always_on_top = true;
    d.skip_taskbar = true;
    return d;
}

void show_clock_window(const AppHandle& app, FocusCause cause) {
    if (app->has_window(kClockLabel)) {
        (void)app->show(kClockLabel);
        (void)focus(app, kClockLabel, cause);
        // An existing clock keeps its place, and returning here stops a second window with the
        // same label from being built.
        return;
    }
    // A clock that cannot be built is simply absent; the next call tries again.
    (void)app->build_window(clock_window_description());
}

void close_clock_window(const AppHandle& app) {
    if (app->has_window(kClockLabel)) (void)app->close(kClockLabel);
}

namespace {

void on_resized(const AppHandle& app) {
    if (!app->has_window(kMainLabel)) return;
    auto minimized = app->is_minimized(kMainLabel);
    // A failed query counts as not minimised, so a resize whose state cannot be read leaves the
    // clock alone.
    if (minimized.ok() && *minimized) show_clock_window(app);
}

}  // namespace

void handle_main_window_event(const AppHandle& app, WindowEvent& event) {
    switch (event.kind) {
        case WindowEventKind::CloseRequested:
            // Closing the main window never ends the program: it lives in the tray.
            event.refuse_close = true;
            // Setting refuse_close on the event the shell passed in is how the close is turned
            // down; main is then hidden and the clock raised in its place.
            hide_main_window(app);
            (void)app->notify(kTrayNoticeTitle, kTrayNoticeBody);
            break;
        case WindowEventKind::Resized:
            on_resized(app);
            break;
        case WindowEventKind::FocusGained:
            // The clock raised by hiding or minimising goes away once the user is back in main.
            close_clock_window(app);
            break;
        case WindowEventKind::FocusLost:
        case WindowEventKind::Other:
            break;
    }
}

}  // namespace corvessa
