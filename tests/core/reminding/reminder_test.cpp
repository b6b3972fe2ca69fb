#include "core/reminding/reminder.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <thread>

#include "core/reminding/countdown.hpp"
#include "support/fake_shell.hpp"
#include "support/stand_in_service.hpp"

namespace corvessa::test {
namespace {

using Json = nlohmann::json;

// True for any record whose kind is one of these window operations, so a test can count them or
// find the first one; a window request of any other kind would not be seen here.
bool is_window_request(const Record& r) {
    static const char* kinds[] = {"unminimize",   "show",  "hide",         "set_focus",
                                  "demand_focus", "close", "is_minimized", "build_window"};
    return std::any_of(std::begin(kinds), std::end(kinds),
                       [&](const char* k) { return r.kind == k; });
}

// Gives the position of the first record that match accepts, or -1 when none does; a missing event
// therefore yields -1, and any window index of zero or more then fails EXPECT_LT.
std::ptrdiff_t index_of(const std::vector<Record>& records,
                        const std::function<bool(const Record&)>& match) {
    auto it = std::find_if(records.begin(), records.end(), match);
    return it == records.end() ? -1 : it - records.begin();
}

// Builds an invisible window, minimized on request, so a reminder has to restore and show it; the
// other WindowState fields keep their defaults.
WindowState hidden_window(bool minimized = false) {
    WindowState w;
    w.visible = false;
    w.minimized = minimized;
    return w;
}

// A reminder shows up in the records as an emit request named blink-reminder; its payload is the
// display mode that was used.
bool is_reminder_event(const Record& r) { return r.kind == "emit" && r.name == "blink-reminder"; }

class ReminderTest : public FakeShellTest {
protected:
    void SetUp() override {
        FakeShellOptions options;
        options.service = service.config();
        make_shell(options);
    }

    // One settings change sets a one-minute interval, the display mode, the sound flag and a fixed
    // user id and name; the heartbeat test expects that id and name back in the log row and the
    // request body.
    void set_mode(const std::string& mode, bool sound = false) {
        ASSERT_TRUE(change_settings(state(), [&](Settings& s) {
                        s.blink_interval_min = 1;
                        s.reminder_display_mode = mode;
                        s.sound_enabled = sound;
                        s.user_id = "d0c5e3a0-0000-4000-8000-000000000001";
                        s.full_name = "Asha Rao";
                    }).ok());
    }

    // A beep thread takes its own copy of the beeper before start_beep_loop
    // returns: with only the fake's copies left, no series runs or is coming.
    bool beeps_ended() { return shell->env().beeper.use_count() == m_idle_beeper_owners; }
    // Polls every millisecond for up to 60 seconds and then checks once more, so a series still
    // running at the deadline reports false.
    bool wait_until_beeps_end() {
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds{60};
        while (!beeps_ended() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds{1});
        return beeps_ended();
    }
    // Hides the base make_shell so that every rebuild, including those inside the test loops,
    // takes a new idle-owner baseline for the beeper of the new shell.
    void make_shell(FakeShellOptions options) {
        FakeShellTest::make_shell(std::move(options));
        m_idle_beeper_owners = shell->env().beeper.use_count();
    }

    // Counts log rows of one reminder_type; a failed query becomes -1, which no expected count
    // equals.
    std::int64_t log_rows(const std::string& type) {
        return query_int(state(),
                         "SELECT COUNT(*) FROM reminder_logs WHERE reminder_type = '" + type + "'")
            .value_or(-1);
    }

    // Lives as long as the test, so its config stays valid for every shell built during that test.
    StandInService service;

private:
    // use_count of the environment's beeper taken right after the last shell was built.
    long m_idle_beeper_owners = 0;
};

// A display-mode setting and the blink-reminder payload it should produce.
struct ModeCase {
    std::string mode;
    std::string event;  // empty: none
};

// Only the exact lowercase words select clock or silent: a capitalized, empty or space-padded mode
// is shown as a popup.
const ModeCase kModes[] = {
    {"clock", "clock"}, {"silent", ""}, {"popup", "popup"},
    {"Clock", "popup"}, {"", "popup"},  {" clock ", "popup"},
};

TEST_F(ReminderTest, FireReminderShowsByTheExactMode) {
    for (const ModeCase& c : kModes) {
        SCOPED_TRACE("mode '" + c.mode + "'");
        // A new shell per case keeps windows, records and events of one mode out of the next.
        make_shell({});
        shell->add_window("main", hidden_window(true));
        fire_reminder(app(), c.mode);
        std::vector<Record> records = shell->records();
        std::vector<Json> events = shell->events("blink-reminder");

        // Silent mode emits nothing and asks for no window, only one notification; with no other
        // records that notification is records[0]. Its body is 51 bytes because the dash takes
        // three bytes in UTF-8: 14 before it, 3 for it and 34 after.
        if (c.event.empty()) {
            EXPECT_TRUE(events.empty());
            EXPECT_EQ(std::count_if(records.begin(), records.end(), is_window_request), 0);
            ASSERT_EQ(shell->count("notify"), 1u);
            EXPECT_EQ(records[0].title, "Corvessa");
            EXPECT_EQ(records[0].body, "Time to blink \u2014 look 20 feet away for 20 seconds!");
            EXPECT_EQ(records[0].body.size(), 51u);
            continue;
        }
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0], c.event);
        EXPECT_EQ(shell->count("notify"), 0u);
        // The window comes before the event, so the page is up when it arrives.
        std::ptrdiff_t event_at = index_of(records, is_reminder_event);
        std::ptrdiff_t window_at = index_of(records, is_window_request);
        ASSERT_GE(window_at, 0);
        EXPECT_LT(window_at, event_at);
        // Clock mode builds and focuses the clock window and leaves the main window hidden; every
        // other emitted mode restores, shows and focuses the main window and builds no clock.
        if (c.event == "clock") {
            ASSERT_TRUE(shell->window("clock"));
            EXPECT_TRUE(shell->window("clock")->focused);
            EXPECT_FALSE(shell->window("main")->visible);
        } else {
            EXPECT_FALSE(shell->window("clock"));
            EXPECT_TRUE(shell->window("main")->visible);
            EXPECT_FALSE(shell->window("main")->minimized);
            EXPECT_TRUE(shell->window("main")->focused);
        }
    }
}

// fire_reminder reports nothing back, so the test can only see that each failing request was tried
// exactly once and that the call returned normally.
TEST_F(ReminderTest, DisplayFailuresAreDropped) {
    shell->set_failing("build_window");
    shell->set_failing("emit");
    fire_reminder(app(), "clock");
    EXPECT_EQ(shell->count("build_window"), 1u);
    EXPECT_EQ(shell->count("emit"), 1u);
    shell->set_failing("notify");
    fire_reminder(app(), "silent");
    EXPECT_EQ(shell->count("notify"), 1u);
}

TEST_F(ReminderTest, ADueReminderIsLoggedReportedThenShown) {
    for (const ModeCase& c : kModes) {
        SCOPED_TRACE("mode '" + c.mode + "'");
        FakeShellOptions options;
        options.service = service.config();
        // A cycle long enough that a stalled test thread does not see a
        // second reminder before it stops the countdown.
        options.tick = std::chrono::milliseconds{5};
        make_shell(options);
        // The previous case's requests and log rows would otherwise be counted in this one.
        service.clear_requests();
        ASSERT_TRUE(exec_sql(state(), "DELETE FROM reminder_logs").ok());
        shell->add_window("main");
        set_mode(c.mode);
        start_reminder_loop(app());
        // Silent mode is recognized by its notification, every other mode by its blink-reminder
        // event.
        ASSERT_TRUE(shell->wait_for([&](const std::vector<Record>& records) {
            return std::any_of(records.begin(), records.end(), [&](const Record& r) {
                return c.event.empty() ? r.kind == "notify" : is_reminder_event(r);
            });
        }));
        // The heartbeat blocks the countdown thread before the display.
        EXPECT_GE(service.request_count(), 1u);
        // Stopping the countdown before reading the log and requests keeps another cycle from
        // adding rows or heartbeats while they are checked.
        ASSERT_TRUE(stop_background(shell));

        EXPECT_EQ(log_rows("blink"), 1);
        EXPECT_EQ(query_text(state(), "SELECT user_id FROM reminder_logs").value_or(""),
                  "d0c5e3a0-0000-4000-8000-000000000001");
        std::vector<RecordedRequest> requests = service.requests();
        // One due reminder sends exactly one heartbeat, carrying the user id as device_id together
        // with the full name.
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].target, "/api/heartbeat.php");
        Json body = Json::parse(requests[0].body);
        EXPECT_EQ(body["event_type"], "heartbeat");
        EXPECT_EQ(body["device_id"], "d0c5e3a0-0000-4000-8000-000000000001");
        EXPECT_EQ(body["full_name"], "Asha Rao");

        std::vector<Json> events = shell->events("blink-reminder");
        if (c.event.empty()) {
            EXPECT_TRUE(events.empty());
            EXPECT_EQ(shell->count("notify"), 1u);
        } else {
            ASSERT_EQ(events.size(), 1u);
            EXPECT_EQ(events[0], c.event);
            // Nobody asked for it now: the window is demanded to the front.
            EXPECT_EQ(shell->count(c.event == "clock" ? "build_window" : "demand_focus"), 1u);
            EXPECT_EQ(shell->count("set_focus"), 0u);
        }
    }
}

// The service answers 500 to every request and the log table is gone, yet the popup still has to
// appear.
TEST_F(ReminderTest, AFailedHeartbeatOrLogWriteDoesNotStopTheReminder) {
    CannedReply down;
    down.status = 500;
    down.body = "down";
    service.reply_to_all(down);
    set_mode("popup");
    ASSERT_TRUE(exec_sql(state(), "DROP TABLE reminder_logs").ok());
    start_reminder_loop(app());
    ASSERT_TRUE(shell->wait_for_events("blink-reminder", 1));
    // ...and the count goes on into the next cycle.
    std::size_t seen = shell->events("countdown-update").size();
    EXPECT_TRUE(shell->wait_for_events("countdown-update", seen + 3));
}

TEST_F(ReminderTest, DueRemindersBeepOnlyWithSoundOn) {
    // Sound is on, so each due reminder should also start one beep series.
    set_mode("silent", true);
    start_reminder_loop(app());
    ASSERT_TRUE(shell->wait_for([](const std::vector<Record>& records) {
        return std::any_of(records.begin(), records.end(),
                           [](const Record& r) { return r.kind == "notify"; });
    }));
    // With the countdown thread gone, every series it started has its copy.
    ASSERT_TRUE(stop_background(shell));
    ASSERT_TRUE(wait_until_beeps_end());
    // One series per fire (a loaded machine may let a second cycle end).
    EXPECT_EQ(shell->beeper().count(), kBeepsPerSeries * static_cast<int>(shell->count("notify")));

    // The second half turns sound off: no series ever starts, so the owner count is already back
    // at its baseline right after the stop, with no waiting.
    make_shell({});
    set_mode("silent", false);
    start_reminder_loop(app());
    ASSERT_TRUE(shell->wait_for([](const std::vector<Record>& records) {
        return std::any_of(records.begin(), records.end(),
                           [](const Record& r) { return r.kind == "notify"; });
    }));
    ASSERT_TRUE(stop_background(shell));
    EXPECT_TRUE(beeps_ended());
    EXPECT_EQ(shell->beeper().count(), 0);
}

using BlinkNowTest = ReminderTest;

TEST_F(BlinkNowTest, WhilePausedShowsLogsManualAndLeavesTheCountAlone) {
    set_mode("popup", true);
    shell->add_window("main", hidden_window());
    // The loop is paused before it starts, so every tick it emits should show the full count and
    // paused true.
    ASSERT_TRUE(pause_reminders(state(), true).ok());
    start_reminder_loop(app());
    ASSERT_TRUE(shell->wait_for_events("countdown-update", 3));
    // blink_now must not change this counter; a changed value would mean the countdown was
    // restarted.
    std::uint64_t generation = reminder_generation.load();

    auto reply = call_command(app(), "blink_now");
    ASSERT_TRUE(reply.ok()) << reply.error();
    // The command's reply is the JSON text null.
    EXPECT_EQ(*reply, "null");
    EXPECT_TRUE(shell->window("main")->visible);
    EXPECT_EQ(shell->events("blink-reminder"), std::vector<Json>{"popup"});
    // A manual reminder logs a manual row and never a blink row.
    EXPECT_EQ(log_rows("manual"), 1);
    EXPECT_EQ(log_rows("blink"), 0);
    EXPECT_EQ(reminder_generation.load(), generation);

    std::size_t seen = shell->events("countdown-update").size();
    ASSERT_TRUE(shell->wait_for_events("countdown-update", seen + 5));
    // Every tick, including those before the call, shows remaining 60, the one-minute interval in
    // seconds, and paused true.
    for (const Json& tick : shell->events("countdown-update")) {
        EXPECT_EQ(tick["remaining"], 60);
        EXPECT_EQ(tick["paused"], true);
    }
    EXPECT_TRUE(*state().paused.lock());

    // Sound is on, so the manual reminder ran exactly one series.
    ASSERT_TRUE(wait_until_beeps_end());
    EXPECT_EQ(shell->beeper().count(), kBeepsPerSeries);
    EXPECT_EQ(service.request_count(), 0u);  // no heartbeat for a manual reminder
}

// Each call starts its own series and writes its own manual row: two calls give twice the beeps
// and two rows.
TEST_F(BlinkNowTest, TwoCallsRunTwoSeriesAndSoundOffRunsNone) {
    set_mode("silent", true);
    ASSERT_TRUE(call_command(app(), "blink_now").ok());
    ASSERT_TRUE(call_command(app(), "blink_now").ok());
    ASSERT_TRUE(wait_until_beeps_end());
    EXPECT_EQ(shell->beeper().count(), 2 * kBeepsPerSeries);
    EXPECT_EQ(log_rows("manual"), 2);

    make_shell({});
    set_mode("silent", false);
    ASSERT_TRUE(call_command(app(), "blink_now").ok());
    EXPECT_TRUE(beeps_ended());
    EXPECT_EQ(shell->beeper().count(), 0);
}

TEST_F(BlinkNowTest, FailuresShowNothingAndLogNothing) {
    set_mode("popup", true);
    shell->add_window("main", hidden_window());

    // With the settings row gone the command cannot read its settings and returns a non-empty
    // error.
    ASSERT_TRUE(exec_sql(state(), "DELETE FROM settings").ok());
    auto unreadable = call_command(app(), "blink_now");
    ASSERT_FALSE(unreadable.ok());
    EXPECT_FALSE(unreadable.error().empty());

    // A poisoned database lock returns this exact error text.
    poison(state().db);
    auto poisoned = call_command(app(), "blink_now");
    ASSERT_FALSE(poisoned.ok());
    EXPECT_EQ(poisoned.error(), "poisoned lock: another task failed inside");

    // Neither failure showed, logged or beeped anything: not a single request was recorded.
    EXPECT_EQ(shell->records().size(), 0u);
    EXPECT_TRUE(beeps_ended());
    EXPECT_EQ(shell->beeper().count(), 0);
    // The window commands do not need the database.
    EXPECT_TRUE(call_command(app(), "show_main_window").ok());
}

TEST_F(BlinkNowTest, AFailedLogWriteStillShowsTheReminder) {
    set_mode("clock", false);
    // Dropping the table makes the manual log write fail; the reminder must be shown anyway and
    // the command still reply ok.
    ASSERT_TRUE(exec_sql(state(), "DROP TABLE reminder_logs").ok());
    auto reply = call_command(app(), "blink_now");
    ASSERT_TRUE(reply.ok()) << reply.error();
    EXPECT_EQ(shell->events("blink-reminder"), std::vector<Json>{"clock"});
}

// One series is ten beeps, each followed by the gap, so with a 5 ms gap it takes at least 10 × 5 =
// 50 ms.
TEST(BeepLoop, TenBeepsEachFollowedByTheGap) {
    auto beeper = std::make_shared<CountingBeeper>();
    auto started = std::chrono::steady_clock::now();
    beep_loop(beeper, std::chrono::milliseconds{5});
    EXPECT_EQ(beeper->count(), 10);
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds{50});
    beep_loop(nullptr, std::chrono::milliseconds{0});  // no beeper: silence, no fault
}

// A sound facility that fails in a way nobody planned for.
class ThrowingBeeper : public Beeper {
public:
    // Counts the call before throwing, so a test can tell how many beeps were tried before the
    // series ended.
    void beep() override {
        m_calls.fetch_add(1);
        throw std::runtime_error("no sound");
    }
    int calls() const { return m_calls.load(); }

private:
    std::atomic<int> m_calls{0};
};

// A throwing beeper ends the series after its first call, and the exception does not leave
// beep_loop.
TEST(BeepLoop, ABeeperThatThrowsEndsItsSeriesQuietly) {
    auto beeper = std::make_shared<ThrowingBeeper>();
    beep_loop(beeper, std::chrono::milliseconds{0});
    EXPECT_EQ(beeper->calls(), 1);

    // On its own thread too: the thread lets the beeper go and the test lives on.
    CoreEnv env;
    env.beeper = beeper;
    env.beep_gap = std::chrono::milliseconds{1};
    // The thread's beep is the second call; the test waits until that call has happened and the
    // thread has released its copy, leaving the use count at 2.
    start_beep_loop(env);
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds{60};
    while ((beeper->calls() < 2 || beeper.use_count() > 2) &&
           std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds{1});
    EXPECT_EQ(beeper->calls(), 2);
    EXPECT_EQ(beeper.use_count(), 2);  // this test's and env's
}

}  // namespace
}  // namespace corvessa::test
