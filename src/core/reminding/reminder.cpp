#include "core/reminding/reminder.hpp"

#include <exception>
#include <thread>

#include "core/reminding/windows.hpp"
#include "core/store/storage.hpp"

namespace corvessa {

void fire_reminder(const AppHandle& app, const std::string& mode) {
    // The window comes first, so the page is up when the event reaches it.
    if (mode == "clock") {
        show_clock_window(app, FocusCause::DueReminder);
        (void)app->emit(kBlinkReminderEvent, "clock");
    } else if (mode == "silent") {
        (void)app->notify(kReminderTitle, kReminderBody);
    } else {
        show_main_window(app, FocusCause::DueReminder);
        (void)app->emit(kBlinkReminderEvent, "popup");
    }
}

Result<void> blink_now(const AppHandle& app, AppState& state) {
    Settings settings;
    {
        auto db = TRY(lock_or_fail(state.db));
        settings = TRY(load_settings(*db));
    }
    {
        auto db = TRY(lock_or_fail(state.db));
        // A reminder that cannot be logged is still worth showing.
        (void)insert_reminder_log(*db, settings.user_id, "manual");
    }
    fire_reminder(app, settings.reminder_display_mode);
    if (settings.sound_enabled) start_beep_loop(app->env());
    return {};
}

void start_beep_loop(const CoreEnv& env) {
    try {
        std::thread(beep_loop, env.beeper, env.beep_gap).detach();
    } catch (const std::exception&) {
        // No thread to spare: this series stays silent.
    }
}

void beep_loop(std::shared_ptr<Beeper> beeper, std::chrono::milliseconds gap) noexcept {
    try {
        for (int i = 0; i < kBeepsPerSeries; ++i) {
            if (beeper) beeper->beep();
            std::this_thread::sleep_for(gap);
        }
    } catch (...) {
        // A beeper that throws ends its series quietly, not the program.
    }
}

}  // namespace corvessa
