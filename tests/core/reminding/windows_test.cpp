/*
 * Tests the window helpers show_main_window, hide_main_window, show_clock_window, the close_clock
 * command and handle_main_window_event against the fake shell. requests reduces the recorded
 * requests to kind and label so a test can compare the exact order of window steps. Closing the
 * clock is queued and takes effect only when run_queued drains the shell's queue, which several
 * tests rely on. The clock window is built once, reused while it stays open, and built again with
 * the same description after it was closed or after a failed build.
 */
#include "core/reminding/windows.hpp"

#include <gtest/gtest.h>

#include "support/fake_shell.hpp"

namespace corvessa::test {
namespace {

// The window requests of the records, as "kind label".
std::vector<std::string> requests(FakeShell& shell) {
    // Records without a label are skipped, so only requests aimed at a window appear.
    std::vector<std::string> out;
    for (const Record& r : shell.records())
        if (!r.label.empty()) out.push_back(r.kind + " " + r.label);
    return out;
}

using Steps = std::vector<std::string>;

WindowState window_state(bool visible, bool minimized) {
    WindowState w;
    w.visible = visible;
    w.minimized = minimized;
    return w;
}

class WindowsTest : public FakeShellTest {};

// The main window is unminimized, shown and focused before the clock close is asked for.
TEST_F(WindowsTest, ShowMainWindowRestoresItThenClosesTheClock) {
    shell->add_window("main", window_state(false, true));
    shell->add_window("clock");
    show_main_window(app());
    EXPECT_EQ(requests(*shell),
              (Steps{"unminimize main", "show main", "set_focus main", "close clock"}));
    // The close is queued: the clock is still there until the loop runs it.
    EXPECT_TRUE(shell->has_window("clock"));
    // run_queued returns how many queued steps it ran: here the one close.
    EXPECT_EQ(shell->run_queued(), 1);
    EXPECT_FALSE(shell->has_window("clock"));
    WindowState main = *shell->window("main");
    EXPECT_TRUE(main.visible);
    EXPECT_FALSE(main.minimized);
    EXPECT_TRUE(main.focused);
}

// Each step is tried even after earlier ones fail, so a failing unminimize or show still leaves
// the focus request.
TEST_F(WindowsTest, ShowMainWindowTriesEveryStepWhenOneFails) {
    shell->add_window("main", window_state(false, true));
    shell->set_failing("unminimize");
    shell->set_failing("show");
    show_main_window(app());
    EXPECT_EQ(requests(*shell), (Steps{"unminimize main", "show main", "set_focus main"}));
}

// With no windows at all both commands reply null and send nothing; the extra arguments do not
// make the call fail.
TEST_F(WindowsTest, CommandsAnswerNullWhenTheirWindowsAreMissing) {
    for (const char* command : {"show_main_window", "close_clock"}) {
        SCOPED_TRACE(command);
        auto reply = call_command(app(), command, {{"app", 1}, {"state", 2}});
        ASSERT_TRUE(reply.ok()) << reply.error();
        EXPECT_EQ(*reply, "null");
    }
    EXPECT_TRUE(shell->records().empty());

    // Without a main window the clock still comes up.
    auto reply = call_command(app(), "hide_main_window");
    ASSERT_TRUE(reply.ok()) << reply.error();
    EXPECT_EQ(*reply, "null");
    // Hiding needs no main window: the only request is building the clock.
    EXPECT_EQ(requests(*shell), (Steps{"build_window clock"}));
}

TEST_F(WindowsTest, HideMainWindowHidesItAndBringsUpTheClock) {
    shell->add_window("main");
    ASSERT_TRUE(call_command(app(), "hide_main_window").ok());
    EXPECT_EQ(requests(*shell), (Steps{"hide main", "build_window clock"}));
    EXPECT_FALSE(shell->window("main")->visible);
    EXPECT_TRUE(shell->window("clock")->focused);
}

// The second call finds the clock and only shows and focuses it, so there is one build in all; the
// build uses this fixed description.
TEST_F(WindowsTest, ClockWindowIsBuiltOnceAndFloatsFramelessAtItsPlace) {
    show_clock_window(app());
    show_clock_window(app());
    EXPECT_EQ(requests(*shell), (Steps{"build_window clock", "show clock", "set_focus clock"}));

    std::vector<Record> records = shell->records();
    ASSERT_TRUE(records[0].window);
    const WindowDescription& d = *records[0].window;
    EXPECT_EQ(d.label, "clock");
    EXPECT_EQ(d.page, "clock.html");
    EXPECT_EQ(d.title, "Corvessa Clock");
    EXPECT_EQ(d.width, 210);
    EXPECT_EQ(d.height, 210);
    EXPECT_EQ(d.position, (std::pair{60, 60}));
    EXPECT_FALSE(d.resizable);
    EXPECT_FALSE(d.decorations);
    EXPECT_TRUE(d.transparent);
    EXPECT_TRUE(d.always_on_top);
    EXPECT_TRUE(d.skip_taskbar);
}

// After a close the next show builds the clock again, at 60,60 and 210 wide as the first time.
TEST_F(WindowsTest, AClosedClockIsBuiltAnewAtItsFirstPlace) {
    show_clock_window(app());
    ASSERT_TRUE(call_command(app(), "close_clock").ok());
    EXPECT_EQ(shell->run_queued(), 1);
    show_clock_window(app());
    std::vector<Record> records = shell->records();
    std::vector<WindowDescription> built;
    for (const Record& r : records)
        if (r.kind == "build_window") built.push_back(*r.window);
    ASSERT_EQ(built.size(), 2u);
    EXPECT_EQ(built[1].position, (std::pair{60, 60}));
    EXPECT_EQ(built[1].width, 210);
}

// A failed build leaves no clock and is not remembered: the next call builds again, two builds in
// all.
TEST_F(WindowsTest, AClockThatCannotBeBuiltIsTriedAgainNextTime) {
    shell->set_failing("build_window");
    show_clock_window(app());
    EXPECT_FALSE(shell->has_window("clock"));
    shell->set_failing("build_window", false);
    show_clock_window(app());
    EXPECT_TRUE(shell->has_window("clock"));
    EXPECT_EQ(shell->count("build_window"), 2u);
}

// Registers handle_main_window_event for the main window; the handle is copied into the callback
// so the fixture need not outlive it.
class MainWindowEventTest : public FakeShellTest {
protected:
    void SetUp() override {
        FakeShellTest::SetUp();
        shell->add_window("main");
        AppHandle handle = app();
        shell->on_window_event("main",
                               [handle](WindowEvent& e) { handle_main_window_event(handle, e); });
    }
};

TEST_F(MainWindowEventTest, CloseIsRefusedHidesAndNotifiesEveryTime) {
    // Every close request is refused, hides the main window, opens the clock and notifies; the
    // loop runs it twice to show it holds each time.
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        WindowEvent event = shell->fire_window_event("main", WindowEventKind::CloseRequested);
        EXPECT_TRUE(event.refuse_close);
        shell->run_queued();
        ASSERT_TRUE(shell->has_window("main"));
        EXPECT_FALSE(shell->window("main")->visible);
        EXPECT_TRUE(shell->has_window("clock"));
    }
    std::vector<Record> notes;
    for (const Record& r : shell->records())
        if (r.kind == "notify") notes.push_back(r);
    ASSERT_EQ(notes.size(), 2u);
    EXPECT_EQ(notes[0].title, "Corvessa");
    EXPECT_EQ(notes[0].body,
              "Running in the tray. A round countdown clock will guide your next blink.");
    // The second close finds the clock open: shown and focused where it is.
    EXPECT_EQ(shell->count("build_window"), 1u);
    EXPECT_EQ(shell->count("set_focus"), 1u);
}

TEST_F(MainWindowEventTest, CloseStillHidesWhenTheNotificationFails) {
    // A failing notification does not stop the close from being refused and the window hidden.
    shell->set_failing("notify");
    WindowEvent event = shell->fire_window_event("main", WindowEventKind::CloseRequested);
    EXPECT_TRUE(event.refuse_close);
    EXPECT_FALSE(shell->window("main")->visible);
}

// A resize of a window that is not minimized opens nothing, and when the minimized check fails the
// window is treated as not minimized; only a resize with a minimized window that reads as such
// opens the clock.
TEST_F(MainWindowEventTest, OnlyAMinimisingResizeBringsUpTheClock) {
    shell->fire_window_event("main", WindowEventKind::Resized);
    EXPECT_FALSE(shell->has_window("clock"));

    shell->set_minimized("main", true);
    shell->set_failing("is_minimized");
    shell->fire_window_event("main", WindowEventKind::Resized);
    EXPECT_FALSE(shell->has_window("clock"));

    shell->set_failing("is_minimized", false);
    shell->fire_window_event("main", WindowEventKind::Resized);
    EXPECT_TRUE(shell->has_window("clock"));
}

TEST_F(MainWindowEventTest, GainingTheFocusClosesTheClockLosingItDoesNothing) {
    show_clock_window(app());
    // Losing focus and other events queue nothing, so run_queued runs zero steps and the clock
    // stays.
    for (WindowEventKind kind : {WindowEventKind::FocusLost, WindowEventKind::Other}) {
        shell->fire_window_event("main", kind);
        EXPECT_EQ(shell->run_queued(), 0);
    }
    EXPECT_TRUE(shell->has_window("clock"));
    shell->fire_window_event("main", WindowEventKind::FocusGained);
    EXPECT_EQ(shell->run_queued(), 1);
    EXPECT_FALSE(shell->has_window("clock"));
    // With no clock there is nothing to close.
    shell->fire_window_event("main", WindowEventKind::FocusGained);
    EXPECT_EQ(shell->count("close"), 1u);
}

// Restoring the window does not close the clock by itself; the FocusGained that follows queues the
// close, which run_queued carries out.
TEST_F(MainWindowEventTest, MinimiseThenRestoreOpensAndClosesTheClock) {
    shell->set_minimized("main", true);
    shell->fire_window_event("main", WindowEventKind::Resized);
    ASSERT_TRUE(shell->has_window("clock"));
    shell->set_minimized("main", false);
    shell->fire_window_event("main", WindowEventKind::Resized);
    shell->fire_window_event("main", WindowEventKind::FocusGained);
    shell->run_queued();
    EXPECT_FALSE(shell->has_window("clock"));
}

}  // namespace
}  // namespace corvessa::test
