#include "core/reminding/countdown.hpp"

#include <algorithm>
#include <exception>
#include <limits>
#include <optional>
#include <thread>

#include "core/reminding/reminder.hpp"
#include "core/service/service_client.hpp"
#include "core/store/storage.hpp"

namespace corvessa {

std::atomic<std::uint64_t> reminder_generation{0};

namespace {

inline constexpr const char* kCountdownEvent = "countdown-update";

// What one cycle takes from the settings read when it opens.
struct Cycle {
    Count count;
    std::string user_id;
    std::string full_name;
    std::string display_mode;
    bool sound_enabled = false;
};

bool superseded(std::uint64_t generation) { return reminder_generation.load() != generation; }

std::optional<Cycle> open_cycle(AppState& state) {
    Settings settings;
    {
        auto db = state.db.lock();
        if (!db) return std::nullopt;
        auto loaded = load_settings(*db);
        if (!loaded) return std::nullopt;
        settings = std::move(*loaded);
    }
    Cycle cycle;
    cycle.count = open_count(settings.blink_interval_min);
    cycle.user_id = std::move(settings.user_id);
    cycle.full_name = std::move(settings.full_name);
    cycle.display_mode = std::move(settings.reminder_display_mode);
    cycle.sound_enabled = settings.sound_enabled;
    return cycle;
}

// Stores one tick's count for get_countdown, then sends it to the windows.
void publish(Shell& app, std::int64_t remaining, std::int64_t interval_min, bool paused) {
    AppState& state = app.state();
    *state.remaining.lock() = remaining;
    *state.interval_min.lock() = interval_min;
    CountdownSnapshot snapshot{remaining, interval_min, paused,
                               screen_secs_today(state, app.env().timing)};
    (void)app.emit(kCountdownEvent, countdown_to_json(snapshot));
}

// Counts one cycle down; false when superseded on the way.
bool count_down(Shell& app, std::uint64_t generation, Count count) {
    for (;;) {
        if (superseded(generation)) return false;
        // One reading of the flag serves the whole tick: event and decision agree.
        bool paused = *app.state().paused.lock();
        CountStep step = step_count(count, paused);
        publish(app, step.remaining, count.interval_min, paused);
        if (step.fire) return true;
        count = step.next;
        std::this_thread::sleep_for(app.env().timing.tick);
    }
}

// False when the database lock is poisoned: the thread then ends, as it
// does when a cycle cannot open.
bool fire(const AppHandle& app, const Cycle& cycle) {
    {
        auto db = app->state().db.lock();
        if (!db) return false;
        (void)insert_reminder_log(*db, cycle.user_id, "blink");
    }
    (void)send_heartbeat(app->env().service, cycle.user_id, cycle.full_name, "heartbeat");
    fire_reminder(app, cycle.display_mode);
    if (cycle.sound_enabled) start_beep_loop(app->env());
    return true;
}

}  // namespace

Count open_count(std::int64_t blink_interval_min) {
    constexpr std::int64_t most = std::numeric_limits<std::int64_t>::max();
    Count count;
    count.interval_min = std::max<std::int64_t>(blink_interval_min, 1);
    count.length = count.interval_min > most / 60 ? most : count.interval_min * 60;
    return count;
}

CountStep step_count(const Count& count, bool paused) {
    CountStep step{count, count.length - count.elapsed, false};
    if (paused) return step;
    if (count.elapsed >= count.length) {
        step.fire = true;
    } else {
        ++step.next.elapsed;
    }
    return step;
}

void start_reminder_loop(const AppHandle& app) {
    std::uint64_t generation = reminder_generation.fetch_add(1) + 1;
    try {
        std::thread([app = app, generation]() mutable {
            reminder_loop(std::move(app), generation);
        }).detach();
    } catch (const std::exception&) {
        // No thread to spare: the count stays where it is until the next start.
    }
}

void reminder_loop(AppHandle app, std::uint64_t generation) noexcept {
    try {
        for (;;) {
            if (superseded(generation)) return;
            // A settings row that cannot be read ends this countdown quietly;
            // the next settings save or sign-up starts a new one.
            auto cycle = open_cycle(app->state());
            if (!cycle) return;
            if (!count_down(*app, generation, cycle->count)) return;
            if (!fire(app, *cycle)) return;
        }
    } catch (...) {
        // A failure nobody planned for ends this countdown, not the program.
        // A lock held on the way here was poisoned as its guard unwound, so
        // its other users learn of it.
    }
}

std::int64_t screen_secs_today(AppState& state, const Timing& timing) {
    std::int64_t now = timing.now_unix();
    std::string today = timing.local_date(now);
    std::int64_t start = 0;
    {
        // The one place that holds two locks: always the day before the start.
        auto day = state.screen_day.lock();
        auto started = state.screen_start.lock();
        if (*day != today) {
            *day = std::move(today);
            *started = now;
        }
        start = *started;
    }
    return now > start ? now - start : 0;
}

nlohmann::json countdown_to_json(const CountdownSnapshot& snapshot) {
    return nlohmann::json{{"interval_min", snapshot.interval_min},
                          {"paused", snapshot.paused},
                          {"remaining", snapshot.remaining},
                          {"screen_secs", snapshot.screen_secs}};
}

CountdownSnapshot get_countdown(AppState& state, const Timing& timing) {
    CountdownSnapshot snapshot;
    snapshot.remaining = *state.remaining.lock();
    snapshot.interval_min = *state.interval_min.lock();
    snapshot.paused = *state.paused.lock();
    snapshot.screen_secs = screen_secs_today(state, timing);
    return snapshot;
}

Result<void> pause_reminders(AppState& state, bool paused) {
    auto flag = TRY(lock_or_fail(state.paused));
    *flag = paused;
    return {};
}

}  // namespace corvessa
