/*
 * Tests the tray built by create_tray and its menu and icon handlers, driven through the fake
 * shell. SetUp builds the tray once, so build_tray is the first record, and the tests then call
 * tray_menu or tray_icon and look at the shared paused flag, reminder_generation, window states
 * and recorded requests. Pause inverts the flag without restarting the countdown, blink shows a
 * manual reminder, and quit asks the shell to exit with code 0. Menu ids are matched exactly, and
 * only a released left click on the icon shows the main window.
 */
#include "core/reminding/tray.hpp"

#include <gtest/gtest.h>

#include "core/reminding/countdown.hpp"
#include "support/fake_shell.hpp"

namespace corvessa::test {
namespace {

class TrayTest : public FakeShellTest {
protected:
    void SetUp() override {
        FakeShellTest::SetUp();
        ASSERT_TRUE(create_tray(app()).ok());
    }
    // Reads the shared paused flag under its lock.
    bool paused() { return *state().paused.lock(); }
};

// After SetUp the only record is the tray itself, with four items in this order, each enabled and
// without an accelerator.
TEST_F(TrayTest, HasFourPlainItemsInOrderAndItsTooltip) {
    std::vector<Record> records = shell->records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].kind, "build_tray");
    EXPECT_EQ(records[0].tooltip, "Corvessa - Eye Wellness");
    struct Expected {
        const char* id;
        const char* label;
    };
    const Expected expected[] = {{"show", "Show Corvessa"},
                                 {"blink", "Blink Now"},
                                 {"pause", "Pause Reminders"},
                                 {"quit", "Quit"}};
    ASSERT_EQ(records[0].menu.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) {
        const MenuItem& item = records[0].menu[i];
        EXPECT_EQ(item.id, expected[i].id);
        EXPECT_EQ(item.label, expected[i].label);
        EXPECT_TRUE(item.enabled);
        EXPECT_FALSE(item.accelerator);
    }
}

TEST_F(TrayTest, AFailureToBuildIsReturned) {
    // A new shell is needed because SetUp already built a tray on the old one; the refused
    // request's text comes back as the error.
    make_shell({});
    shell->set_failing("build_tray");
    auto built = create_tray(app());
    ASSERT_FALSE(built.ok());
    EXPECT_EQ(built.error(), "build_tray refused");
}

TEST_F(TrayTest, PauseInvertsTheFlagAndDoesNothingElse) {
    std::uint64_t generation = reminder_generation.load();
    // Clearing the records first lets the final check see only what the pause item produced.
    shell->clear_records();
    shell->tray_menu("pause");
    EXPECT_TRUE(paused());
    shell->tray_menu("pause");
    EXPECT_FALSE(paused());

    // After the command set it, the item resumes: it inverts, it does not pause.
    ASSERT_TRUE(pause_reminders(state(), true).ok());
    shell->tray_menu("pause");
    EXPECT_FALSE(paused());

    // Pausing sends no request and leaves the generation alone, so the countdown is not restarted.
    EXPECT_TRUE(shell->records().empty());
    EXPECT_EQ(reminder_generation.load(), generation);
}

TEST_F(TrayTest, ShowBringsUpTheMainWindow) {
    // The show item ends with the main window visible, not minimized and focused.
    shell->add_window("main", WindowState{false, true, false, std::nullopt});
    shell->tray_menu("show");
    WindowState main = *shell->window("main");
    EXPECT_TRUE(main.visible);
    EXPECT_FALSE(main.minimized);
    EXPECT_TRUE(main.focused);
}

TEST_F(TrayTest, BlinkWhilePausedShowsAReminderWithoutRestartingTheCount) {
    // Sound is off so no beep series outlives the test.
    ASSERT_TRUE(change_settings(state(), [](Settings& s) { s.sound_enabled = false; }).ok());
    shell->add_window("main", WindowState{false, false, false, std::nullopt});
    ASSERT_TRUE(pause_reminders(state(), true).ok());
    std::uint64_t generation = reminder_generation.load();
    shell->tray_menu("blink");
    // A tray blink while paused shows a popup, logs one manual row, keeps the generation and
    // leaves the pause on.
    EXPECT_EQ(shell->events("blink-reminder"), std::vector<nlohmann::json>{"popup"});
    EXPECT_TRUE(shell->window("main")->visible);
    EXPECT_EQ(
        query_int(state(), "SELECT COUNT(*) FROM reminder_logs WHERE reminder_type = 'manual'"), 1);
    EXPECT_EQ(reminder_generation.load(), generation);
    EXPECT_TRUE(paused());
}

TEST_F(TrayTest, BlinkFailureIsShownNowhere) {
    // With the settings row gone the blink fails, and the failure shows no notification, window or
    // event.
    ASSERT_TRUE(exec_sql(state(), "DELETE FROM settings").ok());
    shell->clear_records();
    shell->tray_menu("blink");
    EXPECT_TRUE(shell->records().empty());
}

TEST_F(TrayTest, QuitAsksForExitCodeZeroAndUnknownItemsAreIgnored) {
    shell->add_window("main");
    shell->clear_records();
    // Differently cased, padded, empty, other-named and unknown ids are all ignored: no request,
    // no pause, no exit.
    for (const char* id : {"Quit", "quit ", "", "Show", "hide"}) shell->tray_menu(id);
    EXPECT_TRUE(shell->records().empty());
    EXPECT_FALSE(paused());
    EXPECT_FALSE(shell->exit_code());

    shell->tray_menu("quit");
    // Only the exact id quit sets exit code 0 and sends exactly one exit request.
    EXPECT_EQ(shell->exit_code(), 0);
    EXPECT_EQ(shell->count("exit"), 1u);
}

// Of these eight events only a Click with the Left button in the Released state shows the main
// window.
TEST_F(TrayTest, OnlyAReleasedLeftClickShowsTheMainWindow) {
    struct Case {
        TrayIconEvent event;
        bool shows;
    };
    using K = TrayEventKind;
    using B = MouseButton;
    using S = ButtonState;
    const Case cases[] = {
        {{K::Click, B::Left, S::Released}, true},
        {{K::Click, B::Left, S::Pressed}, false},
        {{K::Click, B::Right, S::Released}, false},
        {{K::Click, B::Middle, S::Released}, false},
        {{K::DoubleClick, B::Left, S::Released}, false},
        {{K::Enter, B::Left, S::Released}, false},
        {{K::Move, B::Left, S::Released}, false},
        {{K::Leave, B::Left, S::Released}, false},
    };
    shell->add_window("main", WindowState{false, false, false, std::nullopt});
    for (const Case& c : cases) {
        // Packs kind, button and state into hundreds, tens and units so a failure names its case,
        // which works while each enum value is below ten.
        SCOPED_TRACE(static_cast<int>(c.event.kind) * 100 + static_cast<int>(c.event.button) * 10 +
                     static_cast<int>(c.event.state));
        shell->clear_records();
        shell->tray_icon(c.event);
        EXPECT_EQ(shell->count("show"), c.shows ? 1u : 0u);
    }
}

}  // namespace
}  // namespace corvessa::test
