/*
 * Tests the reminder countdown in two layers. First, the rules open_count and step_count are
 * driven tick by tick with no thread: a cycle opens at elapsed zero with a length in seconds that
 * saturates instead of overflowing, each unpaused tick counts one down, only the tick reaching
 * zero fires, and paused ticks freeze the count. Second, CountdownTest runs the real loop through
 * start_reminder_loop on a fake shell and reads the shell's ordered records of events and
 * notifications. These cover emission order, pausing, settings saves that start a new thread,
 * screen time, and how a thread ends on unreadable settings, a poisoned lock or a throwing shell.
 */
#include "core/reminding/countdown.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <thread>

#include "core/base/json_read.hpp"
#include "support/fake_shell.hpp"

namespace corvessa::test {
namespace {

using Json = nlohmann::json;

// Largest int64; the saturation cases below are written relative to it.
constexpr std::int64_t kMost = std::numeric_limits<std::int64_t>::max();

// The counting rules, with no thread: each call is one tick.

struct Ticks {
    std::vector<std::int64_t> remaining;  // of every tick, the firing one last
    bool fired = false;
};

// Ticks `count` with the pause flag unset until it fires or `limit` ticks passed.
Ticks tick_until_fire(Count count, std::size_t limit) {
    Ticks r;
    // Returns the remaining value of every tick taken; fired is set only when the last recorded
    // tick fired, otherwise the loop stopped at limit ticks.
    while (r.remaining.size() < limit) {
        CountStep step = step_count(count, false);
        r.remaining.push_back(step.remaining);
        if (step.fire) {
            r.fired = true;
            break;
        }
        // A non-firing step must keep its next count inside the cycle; the firing step is not
        // checked because its next count is never carried on.
        EXPECT_LE(step.next.elapsed, step.next.length);
        count = step.next;
    }
    return r;
}

// Minutes of zero or below open a one-minute cycle of 60 s; otherwise the interval keeps the
// requested minutes and the length is minutes * 60. When that product would overflow, the length
// saturates at kMost: kMost / 60 gives kMost / 60 * 60, and one minute more gives kMost.
TEST(CountRules, ACycleOpensWithAtLeastOneMinuteAndALengthThatFits) {
    struct Case {
        std::int64_t minutes;
        std::int64_t interval;
        std::int64_t length;
    };
    const Case cases[] = {
        {std::numeric_limits<std::int64_t>::min(), 1, 60},
        {-5, 1, 60},
        {0, 1, 60},
        {1, 1, 60},
        {20, 20, 1200},
        {kMost / 60, kMost / 60, kMost / 60 * 60},  // the largest that fits
        {kMost / 60 + 1, kMost / 60 + 1, kMost},    // the first that would overflow
        {kMost, kMost, kMost},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("blink_interval_min " + std::to_string(c.minutes));
        Count count = open_count(c.minutes);
        EXPECT_EQ(count.interval_min, c.interval);
        EXPECT_EQ(count.length, c.length);
        EXPECT_EQ(count.elapsed, 0);
    }
}

// For one minute, remaining reads 60, 59, ..., 0, so there are length + 1 ticks and only the last,
// at zero, fires; -5 behaves as one minute.
TEST(CountRules, EachTickCountsDownToZeroAndOnlyThatTickFires) {
    for (std::int64_t minutes : {-5, 1, 20}) {
        SCOPED_TRACE("blink_interval_min " + std::to_string(minutes));
        Count count = open_count(minutes);
        Ticks r = tick_until_fire(count, 10'000);
        ASSERT_TRUE(r.fired);
        ASSERT_EQ(r.remaining.size(), static_cast<std::size_t>(count.length) + 1);
        for (std::size_t i = 0; i < r.remaining.size(); ++i)
            ASSERT_EQ(r.remaining[i], count.length - static_cast<std::int64_t>(i)) << i;
    }
}

// Cycles this long cannot be ticked through, so the start is checked for 10,000 plain ticks with
// no early fire. Then elapsed is moved near the end to see the last ticks report 2, 1, 0 and fire
// on zero, even at the saturated length kMost.
TEST(CountRules, ACycleTooLongForSecondsCountsDownAndRunsOutOnlyAtItsEnd) {
    for (std::int64_t minutes : {kMost / 60, kMost / 60 + 1, kMost}) {
        SCOPED_TRACE("blink_interval_min " + std::to_string(minutes));
        Count count = open_count(minutes);
        Ticks start = tick_until_fire(count, 10'000);
        EXPECT_FALSE(start.fired);
        ASSERT_EQ(start.remaining.size(), 10'000u);
        for (std::size_t i = 0; i < start.remaining.size(); ++i)
            ASSERT_EQ(start.remaining[i], count.length - static_cast<std::int64_t>(i)) << i;

        // Count holds plain values, so jumping ahead is possible; elapsed = length - 2 leaves
        // exactly three ticks.
        count.elapsed = count.length - 2;
        Ticks end = tick_until_fire(count, 10);
        EXPECT_TRUE(end.fired);
        EXPECT_EQ(end.remaining, (std::vector<std::int64_t>{2, 1, 0}));
    }
}

// An unpaused tick reports length - elapsed and then advances; a paused tick reports the same
// value without advancing. So after a pause at 60, the first unpaused tick still reads 60 and the
// next reads 59. Paused at zero, the fire is held and happens on the first unpaused tick, which
// reports 0.
TEST(CountRules, APausedTickPublishesTheFrozenCountAndNeverFires) {
    struct Tick {
        bool paused;
        std::int64_t remaining;
        bool fire;
    };
    struct Script {
        const char* name;
        std::int64_t elapsed;  // where the one-minute cycle starts
        std::vector<Tick> ticks;
    };
    const Script scripts[] = {
        {"paused before the first tick, then in the middle",
         0,
         {{true, 60, false},
          {true, 60, false},
          {false, 60, false},
          {false, 59, false},
          {true, 58, false},
          {true, 58, false},
          {false, 58, false},
          {false, 57, false}}},
        {"paused on the tick at zero: the reminder waits for the flag",
         59,
         {{false, 1, false},
          {true, 0, false},
          {true, 0, false},
          {true, 0, false},
          {false, 0, true}}},
    };
    for (const Script& script : scripts) {
        SCOPED_TRACE(script.name);
        Count count = open_count(1);
        count.elapsed = script.elapsed;
        for (std::size_t i = 0; i < script.ticks.size(); ++i) {
            const Tick& tick = script.ticks[i];
            CountStep step = step_count(count, tick.paused);
            EXPECT_EQ(step.remaining, tick.remaining) << "tick " << i;
            EXPECT_EQ(step.fire, tick.fire) << "tick " << i;
            // Pausing never changes the cycle's interval or length.
            EXPECT_EQ(step.next.interval_min, 1);
            EXPECT_EQ(step.next.length, 60);
            count = step.next;
        }
    }
}

// The thread that drives the rules, on a fake shell with short ticks.

class CountdownTest : public FakeShellTest {
protected:
    // Saves the interval and display mode through change_settings with sound off. A silent
    // reminder ends in the shell's notify, while a popup one emits blink-reminder, as the
    // throwing-shell cases rely on.
    void set_interval(std::int64_t minutes, const std::string& mode = "silent") {
        ASSERT_TRUE(change_settings(state(), [&](Settings& s) {
                        s.blink_interval_min = minutes;
                        s.reminder_display_mode = mode;
                        s.sound_enabled = false;
                    }).ok());
    }

    // The countdown events that came before the first reminder notification.
    std::vector<Json> ticks_before_first_fire() {
        // Stops at the first notify record, so only ticks of the first cycle are collected.
        std::vector<Json> ticks;
        for (const Record& r : shell->records()) {
            if (r.kind == "notify") break;
            if (r.kind == "emit" && r.name == "countdown-update") ticks.push_back(r.payload);
        }
        return ticks;
    }

    // Waits until the records hold at least n notify entries; returns false if wait_for gives up
    // first.
    bool wait_for_notifications(std::size_t n) {
        return shell->wait_for([n](const std::vector<Record>& records) {
            std::size_t seen = 0;
            for (const Record& r : records) seen += r.kind == "notify";
            return seen >= n;
        });
    }
};

// With a one-minute interval, the records must hold 61 countdown events with remaining 60 down to
// 0, then the notify, then the next cycle's first event at 60 with nothing between. The number of
// blink rows in reminder_logs must equal the notify count, one log per fire.
TEST_F(CountdownTest, ACycleEmitsEveryTickThenFiresThenOpensTheNextAtOnce) {
    set_interval(1);
    start_reminder_loop(app());
    // The first event of the next cycle, which follows the fire.
    ASSERT_TRUE(shell->wait_for([](const std::vector<Record>& records) {
        bool fired = false;
        for (const Record& r : records) {
            if (r.kind == "notify") fired = true;
            if (fired && r.kind == "emit") return true;
        }
        return false;
    }));
    // Stopped only once the next cycle has emitted, so the records below hold a whole cycle and
    // the start of the next.
    ASSERT_TRUE(stop_background(shell));

    std::vector<Record> records = shell->records();
    // 63 = 61 ticks + the notify + the next cycle's first tick.
    ASSERT_GE(records.size(), 63u);
    for (std::size_t i = 0; i < 61; ++i) {
        ASSERT_EQ(records[i].kind, "emit") << i;
        EXPECT_EQ(records[i].name, "countdown-update");
        // Record i carries remaining 60 - i; record 60 is the tick at zero.
        EXPECT_EQ(records[i].payload["remaining"], 60 - static_cast<std::int64_t>(i));
        EXPECT_EQ(records[i].payload["interval_min"], 1);
        EXPECT_EQ(records[i].payload["paused"], false);
    }
    // No event during the fire: the reminder follows the event at zero.
    EXPECT_EQ(records[61].kind, "notify");
    EXPECT_EQ(records[62].kind, "emit");
    EXPECT_EQ(records[62].payload["remaining"], 60);
    EXPECT_EQ(
        query_int(state(), "SELECT COUNT(*) FROM reminder_logs WHERE reminder_type = 'blink'"),
        static_cast<std::int64_t>(shell->count("notify")));
}

// The values are given as remaining, interval_min, paused, screen_secs, yet the compact form must
// list the keys sorted by name.
TEST_F(CountdownTest, EventPayloadHasItsKeysInAscendingOrder) {
    EXPECT_EQ(compact_json(countdown_to_json({1200, 20, true, 7})),
              R"({"interval_min":20,"paused":true,"remaining":1200,"screen_secs":7})");
}

// Each case builds a fresh shell. The first event carries the full length of the stored interval,
// even kMost minutes whose length saturates at kMost, and the second event is one less.
TEST_F(CountdownTest, TheFirstEventOfAThreadCarriesTheStoredIntervalInFull) {
    struct Case {
        std::int64_t minutes;
        std::int64_t length;
    };
    for (const Case& c : {Case{20, 1200}, Case{kMost, kMost}}) {
        SCOPED_TRACE("blink_interval_min " + std::to_string(c.minutes));
        make_shell({});
        set_interval(c.minutes);
        start_reminder_loop(app());
        ASSERT_TRUE(shell->wait_for_events("countdown-update", 3));
        ASSERT_TRUE(stop_background(shell));
        std::vector<Json> ticks = shell->events("countdown-update");
        EXPECT_EQ(ticks[0]["remaining"], c.length);
        EXPECT_EQ(ticks[0]["interval_min"], c.minutes);
        EXPECT_EQ(ticks[1]["remaining"], c.length - 1);
        // Read after the thread has stopped, so remaining may hold any tick's value; hence the
        // range check instead of an exact one.
        CountdownSnapshot stored = get_countdown(state(), shell->env().timing);
        EXPECT_EQ(stored.interval_min, c.minutes);
        EXPECT_GE(stored.remaining, 0);
        EXPECT_LE(stored.remaining, c.length);
    }
}

// Paused before the loop starts: every tick must report 60 and paused true, and the shared state
// keeps 60.
TEST_F(CountdownTest, PausedTicksCarryTheFlagAndTheFrozenCountUntilItClears) {
    set_interval(1);
    ASSERT_TRUE(pause_reminders(state(), true).ok());
    start_reminder_loop(app());
    ASSERT_TRUE(shell->wait_for_events("countdown-update", 10));
    for (const Json& tick : shell->events("countdown-update")) {
        EXPECT_EQ(tick["remaining"], 60);
        EXPECT_EQ(tick["paused"], true);
    }
    EXPECT_EQ(get_countdown(state(), shell->env().timing).remaining, 60);

    // Clearing the flag lets the cycle run out: the last tick before the first notify must read 0
    // with paused false.
    ASSERT_TRUE(pause_reminders(state(), false).ok());
    ASSERT_TRUE(wait_for_notifications(1));
    std::vector<Json> ticks = ticks_before_first_fire();
    ASSERT_FALSE(ticks.empty());
    EXPECT_EQ(ticks.back()["remaining"], 0);
    EXPECT_EQ(ticks.back()["paused"], false);
}

// Changing the interval from 20 to 1 minute through save_settings must open a new cycle whose
// first event reads 60. The older thread may still emit one 20-minute event after that.
TEST_F(CountdownTest, SavingSettingsMidCycleStartsANewCycleAtOnce) {
    set_interval(20);
    start_reminder_loop(app());
    ASSERT_TRUE(shell->wait_for_events("countdown-update", 5));

    auto stored = stored_settings(state());
    ASSERT_TRUE(stored.ok());
    Json settings = Json::parse(settings_to_json(*stored));
    settings["blink_interval_min"] = 1;
    // Records from before the save are skipped when searching for the new cycle's first event.
    std::size_t before = shell->records().size();
    ASSERT_TRUE(call_command(app(), "save_settings", {{"settings", settings}}).ok());
    ASSERT_TRUE(shell->wait_for([](const std::vector<Record>& records) {
        for (const Record& r : records)
            if (r.kind == "emit" && r.payload["interval_min"] == 1) return true;
        return false;
    }));
    // Let the old thread pass a few of its checks.
    ASSERT_TRUE(
        shell->wait_for_events("countdown-update", shell->events("countdown-update").size() + 10));

    // The old thread may finish the tick it was in when superseded, no more.
    std::vector<Record> records = shell->records();
    auto first_new = std::find_if(
        records.begin() + static_cast<std::ptrdiff_t>(before), records.end(),
        [](const Record& r) { return r.kind == "emit" && r.payload["interval_min"] == 1; });
    ASSERT_NE(first_new, records.end());
    EXPECT_EQ(first_new->payload["remaining"], 60);
    auto old_after = std::count_if(first_new, records.end(), [](const Record& r) {
        return r.kind == "emit" && r.payload["interval_min"] == 20;
    });
    EXPECT_LE(old_after, 1);
}

// With the settings row deleted, the running one-minute cycle finishes with at most one notify.
// The thread then cannot open another cycle and ends by releasing its handle, which
// wait_until_sole_owner waits for. Commands keep working, and get_countdown reports the last
// tick's values: interval 1, remaining 0.
TEST_F(CountdownTest, UnreadableSettingsEndTheThreadQuietlyWhileCommandsGoOn) {
    set_interval(1);
    start_reminder_loop(app());
    ASSERT_TRUE(shell->wait_for_events("countdown-update", 3));
    ASSERT_TRUE(exec_sql(state(), "DELETE FROM settings").ok());

    // The running cycle completes; the next one cannot open and the thread
    // ends: it has let its handle go, so no event can follow.
    ASSERT_TRUE(wait_until_sole_owner(shell));
    std::size_t events = shell->events("countdown-update").size();
    EXPECT_LE(shell->count("notify"), 1u);

    auto countdown = call_command(app(), "get_countdown");
    ASSERT_TRUE(countdown.ok());
    Json snapshot = Json::parse(*countdown);
    EXPECT_EQ(snapshot["interval_min"], 1);
    EXPECT_EQ(snapshot["remaining"], 0);
    EXPECT_TRUE(call_command(app(), "pause_reminders", {{"paused", false}}).ok());
    EXPECT_TRUE(call_command(app(), "get_eye_donation_pledge").ok());

    // A row that can be read again and a restart bring the count back.
    ASSERT_TRUE(exec_sql(state(), "INSERT INTO settings (id, user_id) VALUES (1, '')").ok());
    start_reminder_loop(app());
    EXPECT_TRUE(shell->wait_for_events("countdown-update", events + 3));
}

TEST_F(CountdownTest, APoisonedDatabaseLockEndsTheThreadWithoutAReminder) {
    set_interval(1);
    start_reminder_loop(app());
    ASSERT_TRUE(shell->wait_for_events("countdown-update", 3));
    // Poisoned after three ticks: the thread must end with no notify and no rows in reminder_logs.
    poison(state().db);
    ASSERT_TRUE(wait_until_sole_owner(shell));
    EXPECT_EQ(shell->count("notify"), 0u);
    EXPECT_EQ(query_int(state(), "SELECT COUNT(*) FROM reminder_logs"), 0);

    // Poisoned before the first cycle: not a single event.
    shell->clear_records();
    start_reminder_loop(app());
    ASSERT_TRUE(wait_until_sole_owner(shell));
    EXPECT_TRUE(shell->records().empty());
    EXPECT_TRUE(call_command(app(), "get_countdown").ok());
}

// The recording fake behind a shell that throws from one call, as a shell
// failing in a way nobody planned for would: `throw_on` names an event or
// "notify".
class ThrowingShell : public Shell {
public:
    // Forwards every call to the recording FakeShell. Only emit of the event named throw_on, or
    // notify when throw_on is "notify", throws std::runtime_error instead of forwarding, so that
    // call never reaches the records.
    ThrowingShell(std::shared_ptr<FakeShell> inner, std::string throw_on)
        : m_inner(std::move(inner)), m_throw_on(std::move(throw_on)) {}

    AppState& state() override { return m_inner->state(); }
    const CoreEnv& env() const override { return m_inner->env(); }
    Result<void> emit(std::string_view event, const Json& payload) override {
        if (event == m_throw_on) throw std::runtime_error("emit");
        return m_inner->emit(event, payload);
    }
    bool has_window(std::string_view label) override { return m_inner->has_window(label); }
    Result<void> unminimize(std::string_view label) override { return m_inner->unminimize(label); }
    Result<void> show(std::string_view label) override { return m_inner->show(label); }
    Result<void> hide(std::string_view label) override { return m_inner->hide(label); }
    Result<void> set_focus(std::string_view label) override { return m_inner->set_focus(label); }
    Result<void> demand_focus(std::string_view label) override {
        return m_inner->demand_focus(label);
    }
    Result<void> close(std::string_view label) override { return m_inner->close(label); }
    Result<bool> is_minimized(std::string_view label) override {
        return m_inner->is_minimized(label);
    }
    Result<void> build_window(const WindowDescription& description) override {
        return m_inner->build_window(description);
    }
    void on_window_event(std::string_view label,
                         std::function<void(WindowEvent&)> handler) override {
        m_inner->on_window_event(label, std::move(handler));
    }
    Result<void> notify(const std::string& title, const std::string& body) override {
        if (m_throw_on == "notify") throw std::runtime_error("notify");
        return m_inner->notify(title, body);
    }
    Result<void> build_tray(TraySpec spec) override { return m_inner->build_tray(std::move(spec)); }
    void exit(int code) override { m_inner->exit(code); }

private:
    // Shared with the fixture, so the test reads the records the thread made through this wrapper.
    std::shared_ptr<FakeShell> m_inner;
    std::string m_throw_on;
};

// For each throw point, the thread must end on its own with the program still usable. Event counts
// show where it stopped: 0 when the first countdown-update throws, 61 (60 down to 0) when the fire
// throws. Every state lock stays unpoisoned, commands still answer, and a fresh start ticks again.
TEST_F(CountdownTest, AThrowingShellEndsTheThreadQuietlyAndTheProgramGoesOn) {
    struct Case {
        std::string throw_on;
        std::string mode;
        std::size_t events;  // recorded before the thread ended
    };
    const Case cases[] = {
        {"countdown-update", "silent", 0},  // the first tick
        {"notify", "silent", 61},           // the fire of a "silent" reminder
        {"blink-reminder", "popup", 61},    // the fire of a "popup" reminder
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("throwing from " + c.throw_on);
        make_shell({});
        shell->add_window("main");
        set_interval(1, c.mode);
        auto throwing = std::make_shared<ThrowingShell>(shell, c.throw_on);
        // Each start bumps the generation once, so the value expected after this start shows no
        // later start superseded the thread.
        std::uint64_t generation = reminder_generation.load() + 1;
        start_reminder_loop(throwing);

        // Not superseded, yet the thread let its handle go: it has ended.
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds{60};
        // Polls every millisecond, for up to 60 s, until only the test's pointer to the wrapper
        // remains.
        while (throwing.use_count() > 1 && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds{1});
        ASSERT_EQ(throwing.use_count(), 1);
        EXPECT_EQ(reminder_generation.load(), generation);
        EXPECT_EQ(shell->events("countdown-update").size(), c.events);

        // Nothing was held when it threw, so nothing is poisoned.
        EXPECT_FALSE(state().db.is_poisoned());
        EXPECT_FALSE(state().paused.is_poisoned());
        EXPECT_FALSE(state().remaining.is_poisoned());
        EXPECT_FALSE(state().interval_min.is_poisoned());
        EXPECT_FALSE(state().screen_day.is_poisoned());
        EXPECT_FALSE(state().screen_start.is_poisoned());
        EXPECT_TRUE(call_command(app(), "get_countdown").ok());
        EXPECT_TRUE(call_command(app(), "blink_now").ok());

        // The next start counts again.
        std::size_t seen = shell->events("countdown-update").size();
        start_reminder_loop(app());
        EXPECT_TRUE(shell->wait_for_events("countdown-update", seen + 3));
    }
}

// Before any tick, the snapshot reports remaining 0, screen_secs 0 and interval_min 20 although 5
// was just saved. The interval reported here does not come from the settings just written.
TEST_F(CountdownTest, GetCountdownBeforeTheFirstTick) {
    set_interval(5);
    auto reply = call_command(app(), "get_countdown");
    ASSERT_TRUE(reply.ok()) << reply.error();
    EXPECT_EQ(*reply, R"({"interval_min":20,"paused":false,"remaining":0,"screen_secs":0})");
}

// screen_secs_today counts seconds since the recorded start while the UTC date stays the same. A
// different date text restarts the count from the current time.
TEST_F(CountdownTest, ScreenTimeCountsFromStartAndRestartsWhenTheDateChanges) {
    const Timing& timing = shell->env().timing;
    EXPECT_EQ(screen_secs_today(state(), timing), 0);
    shell->clock().advance(100);
    EXPECT_EQ(screen_secs_today(state(), timing), 100);

    // 2023-11-15 00:00:05 UTC: the next day of the test's calendar.
    shell->clock().set(1700006405);
    EXPECT_EQ(screen_secs_today(state(), timing), 0);
    shell->clock().advance(7);
    EXPECT_EQ(screen_secs_today(state(), timing), 7);

    // Clock set back on the same date: never negative.
    shell->clock().set(1700006400);
    EXPECT_EQ(screen_secs_today(state(), timing), 0);
    // Back to the day before: a changed date text restarts the count too.
    shell->clock().set(1700000000);
    EXPECT_EQ(screen_secs_today(state(), timing), 0);
    EXPECT_EQ(*state().screen_day.lock(), "2023-11-14");
}

// The clock is advanced 500 s before the start, so the first tick shows 500. Moving it to ten
// seconds into the next day makes later ticks, and the stored snapshot, show 0.
TEST_F(CountdownTest, TicksReportScreenTimeAndItsResetAtMidnight) {
    set_interval(20);
    shell->clock().advance(500);
    start_reminder_loop(app());
    ASSERT_TRUE(shell->wait_for_events("countdown-update", 2));
    EXPECT_EQ(shell->events("countdown-update")[0]["screen_secs"], 500);

    shell->clock().set(1700006410);  // ten seconds into the next day
    std::size_t seen = shell->events("countdown-update").size();
    ASSERT_TRUE(shell->wait_for_events("countdown-update", seen + 3));
    EXPECT_EQ(shell->events("countdown-update").back()["screen_secs"], 0);
    EXPECT_EQ(get_countdown(state(), shell->env().timing).screen_secs, 0);
}

// Only a boolean paused is accepted. A string, the number 0 or a missing key fail with an error
// naming paused and leave the flag as it was, and success replies with null. The cases run in
// order on one flag, so each row's flag_after follows from the rows above it.
TEST_F(CountdownTest, PauseRemindersSetsTheFlagAndRefusesOtherTypes) {
    struct Case {
        Json args;
        bool ok;
        bool flag_after;
    };
    const Case cases[] = {
        {{{"paused", true}}, true, true},
        {{{"paused", true}}, true, true},  // twice stays paused
        {{{"paused", "false"}}, false, true},
        {{{"paused", 0}}, false, true},
        {Json::object(), false, true},
        {{{"paused", false}}, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.dump());
        auto reply = call_command(app(), "pause_reminders", c.args);
        ASSERT_EQ(reply.ok(), c.ok);
        if (c.ok) {
            EXPECT_EQ(*reply, "null");
        } else {
            EXPECT_NE(reply.error().find("paused"), std::string::npos);
        }
        EXPECT_EQ(*state().paused.lock(), c.flag_after);
    }
}

// With the flag's lock poisoned, the command fails with the poisoned-lock text and the flag stays
// false. lock() still yields the value, and get_countdown still answers.
TEST_F(CountdownTest, PauseRemindersOnAPoisonedFlagFailsAndLeavesIt) {
    poison(state().paused);
    auto reply = call_command(app(), "pause_reminders", {{"paused", true}});
    ASSERT_FALSE(reply.ok());
    EXPECT_EQ(reply.error(), "poisoned lock: another task failed inside");
    EXPECT_FALSE(*state().paused.lock());
    EXPECT_TRUE(call_command(app(), "get_countdown").ok());
}

// Each start increments reminder_generation by exactly one, even while an earlier loop is still
// running.
TEST_F(CountdownTest, EachStartBumpsTheGenerationByOne) {
    set_interval(20);
    std::uint64_t before = reminder_generation.load();
    start_reminder_loop(app());
    start_reminder_loop(app());
    EXPECT_EQ(reminder_generation.load(), before + 2);
}

}  // namespace
}  // namespace corvessa::test
