#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/commands/command.hpp"
#include "core/shell.hpp"
#include "support/temp_dir.hpp"

namespace corvessa::test {

// The countdown's clock in a test: a Unix time that only the test moves. Its
// calendar is UTC, so a test crosses midnight by moving the time past it.
class TestClock {
public:
    explicit TestClock(std::int64_t start) : m_now(start) {}
    std::int64_t now() const { return m_now.load(); }
    void set(std::int64_t unix_seconds) { m_now.store(unix_seconds); }
    void advance(std::int64_t seconds) { m_now.fetch_add(seconds); }
    static std::string date_of(std::int64_t unix_seconds);

private:
    std::atomic<std::int64_t> m_now;
};

// Counts the beeps instead of playing them.
class CountingBeeper : public Beeper {
public:
    void beep() override { m_count.fetch_add(1); }
    int count() const { return m_count.load(); }

private:
    std::atomic<int> m_count{0};
};

// One thing the core asked of the shell, in the order asked.
//   kind: "unminimize", "show", "hide", "set_focus", "demand_focus", "close", "is_minimized",
//         "build_window", "emit", "notify", "build_tray", "exit";
//         "closed" when a queued close is carried out by run_queued().
struct Record {
    std::string kind;
    std::string label;                        // window requests
    std::string name;                         // emit: the event name
    nlohmann::json payload;                   // emit: the payload
    std::optional<WindowDescription> window;  // build_window
    std::string title;                        // notify
    std::string body;                         // notify
    std::vector<MenuItem> menu;               // build_tray
    std::string tooltip;                      // build_tray
    int code = 0;                             // exit
    bool ok = true;                           // false when the request was answered with a failure
};

struct WindowState {
    bool visible = true;
    bool minimized = false;
    bool focused = false;
    std::optional<WindowDescription> description;  // none for add_window()
};

struct FakeShellOptions {
    std::chrono::milliseconds tick{2};
    std::chrono::milliseconds beep_gap{1};
    std::int64_t start_time = 1700000000;  // 2023-11-14 22:13:20 UTC
    // Port 1 on loopback refuses at once: calls fail fast unless a test gives
    // the stand-in service's address.
    ServiceConfig service{"http://127.0.0.1:1/api", "test-key", std::chrono::milliseconds{5000}};
};

// A recording shell for the core's tests.
//
// The window thread: the test's own thread plays it. Requests from any thread
// are applied at once under the fake's lock, except close, which is recorded
// when asked and carried out only when the test calls run_queued(), as the
// real event loop does after the current handler or command has returned.
// Window and tray handlers are called by the fire_* / tray_* methods on the
// calling thread, without the fake's lock held.
//
// Every request is recorded, thread-safely (look-ups with has_window() are
// not: they ask, they do not request); wait_for() waits for a predicate
// over the records. Requests named in set_failing() are recorded with ok = false and
// answered with a failure, without changing any window.
class FakeShell : public Shell, public std::enable_shared_from_this<FakeShell> {
public:
    static Result<std::shared_ptr<FakeShell>> create(const std::filesystem::path& db_path,
                                                     FakeShellOptions options = {});
    ~FakeShell() override = default;

    AppHandle handle() { return shared_from_this(); }
    TestClock& clock() { return *m_clock; }
    CountingBeeper& beeper() { return *m_beeper; }

    // Shell
    AppState& state() override { return *m_state; }
    const CoreEnv& env() const override { return m_env; }
    Result<void> emit(std::string_view event, const nlohmann::json& payload) override;
    bool has_window(std::string_view label) override;
    Result<void> unminimize(std::string_view label) override;
    Result<void> show(std::string_view label) override;
    Result<void> hide(std::string_view label) override;
    Result<void> set_focus(std::string_view label) override;
    Result<void> demand_focus(std::string_view label) override;
    Result<void> close(std::string_view label) override;
    Result<bool> is_minimized(std::string_view label) override;
    Result<void> build_window(const WindowDescription& description) override;
    void on_window_event(std::string_view label,
                         std::function<void(WindowEvent&)> handler) override;
    Result<void> notify(const std::string& title, const std::string& body) override;
    Result<void> build_tray(TraySpec spec) override;
    void exit(int code) override;

    // Test controls.
    void add_window(const std::string& label, WindowState state = {});
    void remove_window(const std::string& label);  // as if the user closed it
    void set_minimized(const std::string& label, bool minimized);
    std::optional<WindowState> window(const std::string& label);
    // Calls the handlers of `label`; a close that no handler refused is queued.
    WindowEvent fire_window_event(const std::string& label, WindowEventKind kind);
    // Carries out the queued closes; gives how many windows were closed.
    int run_queued();
    void set_failing(const std::string& kind, bool failing = true);

    bool has_tray();
    void tray_menu(const std::string& item_id);
    void tray_icon(const TrayIconEvent& event);
    std::optional<int> exit_code();

    std::vector<Record> records();
    std::vector<nlohmann::json> events(const std::string& name);
    std::size_t count(const std::string& kind);
    void clear_records();
    // Waits until `predicate` holds over the records (called with the fake's
    // lock held: it must not call the fake). False when the deadline passed.
    bool wait_for(const std::function<bool(const std::vector<Record>&)>& predicate,
                  std::chrono::milliseconds deadline = std::chrono::seconds{30});
    // Waits until at least `n` events named `name` were emitted.
    bool wait_for_events(const std::string& name, std::size_t n,
                         std::chrono::milliseconds deadline = std::chrono::seconds{30});

    // Drops the window and tray handlers, which hold copies of the handle.
    void drop_handlers();

private:
    FakeShell(FakeShellOptions options, std::shared_ptr<TestClock> clock,
              std::shared_ptr<CountingBeeper> beeper);
    Result<void> window_request(const char* kind, std::string_view label,
                                const std::function<void(WindowState&)>& apply);
    void add_record(Record record);  // m_mutex held
    bool failing(const std::string& kind) const { return m_failing.count(kind) > 0; }

    std::shared_ptr<TestClock> m_clock;
    std::shared_ptr<CountingBeeper> m_beeper;
    CoreEnv m_env;
    std::unique_ptr<AppState> m_state;

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Record> m_records;
    std::map<std::string, WindowState, std::less<>> m_windows;
    std::map<std::string, std::vector<std::function<void(WindowEvent&)>>, std::less<>> m_handlers;
    std::vector<std::string> m_queued_closes;
    std::set<std::string> m_failing;
    std::optional<TraySpec> m_tray;
    std::optional<int> m_exit_code;
};

// Waits until the test's handle is the only one left: every thread that held
// a copy (a countdown thread) has ended. False on time-out.
bool wait_until_sole_owner(const std::shared_ptr<FakeShell>& shell,
                           std::chrono::milliseconds deadline = std::chrono::seconds{60});

// Supersedes every countdown thread and waits (up to `deadline`) until the
// test's handle is the only one left, so no detached thread still uses the
// fake or its database. Drops the handlers first. False on time-out.
bool stop_background(std::shared_ptr<FakeShell>& shell,
                     std::chrono::milliseconds deadline = std::chrono::seconds{60});

// Runs SQL on the fake's database under its lock.
Result<void> exec_sql(AppState& state, const std::string& sql);
// The first column of the first row as an integer or text; none without a row.
std::optional<std::int64_t> query_int(AppState& state, const std::string& sql);
std::optional<std::string> query_text(AppState& state, const std::string& sql);
// Reads, changes and writes back the stored settings.
Result<void> change_settings(AppState& state, const std::function<void(Settings&)>& change);
Result<Settings> stored_settings(AppState& state);
// Runs one command through the dispatcher, as the shell would.
CommandReply call_command(const AppHandle& app, std::string_view name,
                          const nlohmann::json& args = nlohmann::json::object());

// Marks the mutex poisoned, as a holder that failed inside would.
template <class T>
void poison(PoisonMutex<T>& mutex) {
    try {
        auto held = mutex.lock();
        throw 0;
    } catch (int) {
    }
}

// A fixture with a database in a temp folder and a fake shell on it; tear-down
// stops the countdown threads before the fake and the folder go away.
class FakeShellTest : public ::testing::Test {
protected:
    void SetUp() override { make_shell({}); }
    void TearDown() override;
    // Replaces the fake (e.g. to point it at a stand-in service).
    void make_shell(FakeShellOptions options);
    AppHandle app() { return shell->handle(); }
    AppState& state() { return shell->state(); }

    TempDir dir;
    std::shared_ptr<FakeShell> shell;
};

}  // namespace corvessa::test
