/*
 * Implements the recording fake shell and the helpers tests use around its database and background
 * threads. Most requests take the fake's mutex, append a Record, wake waiters on m_changed, and
 * only then apply their effect, unless their kind is set failing. Closes are queued and applied
 * only by run_queued(). Window and tray handlers are copied out under the lock and called after it
 * is released, so a handler may call back into the fake. create() opens the database and applies
 * its schema before building the fake, and stop_background() must run before a fake is replaced or
 * torn down.
 */
#include "support/fake_shell.hpp"

#include <sqlite3.h>

#include <ctime>
#include <thread>
#include <utility>

#include "core/reminding/countdown.hpp"
#include "core/store/storage.hpp"

namespace corvessa::test {

namespace {

Record make_record(std::string kind, std::string label = {}) {
    Record r;
    r.kind = std::move(kind);
    r.label = std::move(label);
    return r;
}

Error missing_window(std::string_view label) {
    return corvessa::fail("no window labelled " + std::string(label));
}

}  // namespace

// Formats the time as a UTC calendar date, e.g. 1700000000 gives "2023-11-14"; gmtime_r keeps the
// result independent of the process time zone and of other threads.
std::string TestClock::date_of(std::int64_t unix_seconds) {
    std::time_t t = static_cast<std::time_t>(unix_seconds);
    std::tm utc{};
    gmtime_r(&t, &utc);
    // The ten date characters plus the terminator fit in these 16 bytes.
    char text[16];
    std::strftime(text, sizeof text, "%Y-%m-%d", &utc);
    return text;
}

// Wires the core's environment to the test's clock and beeper, so clock moves made by the test are
// what the core reads, and dates are UTC through date_of.
FakeShell::FakeShell(FakeShellOptions options, std::shared_ptr<TestClock> clock,
                     std::shared_ptr<CountingBeeper> beeper)
    : m_clock(std::move(clock)), m_beeper(std::move(beeper)) {
    m_env.service = std::move(options.service);
    m_env.timing.tick = options.tick;
    // The lambda holds its own copy of the shared clock, so the callback keeps the clock alive
    // independently of the fake's members.
    std::shared_ptr<TestClock> c = m_clock;
    m_env.timing.now_unix = [c] { return c->now(); };
    m_env.timing.local_date = [](std::int64_t t) { return TestClock::date_of(t); };
    m_env.beeper = m_beeper;
    m_env.beep_gap = options.beep_gap;
}

// Fails with the database's error before any fake exists. The constructor is private so every fake
// is owned by a shared_ptr, which handle()'s shared_from_this needs. The state starts with the
// clock's start time and its UTC date.
Result<std::shared_ptr<FakeShell>> FakeShell::create(const std::filesystem::path& db_path,
                                                     FakeShellOptions options) {
    auto db = open_database(db_path);
    if (!db) return std::move(db).take_error();
    auto schema = apply_schema(*db);
    if (!schema) return std::move(schema).take_error();
    auto clock = std::make_shared<TestClock>(options.start_time);
    std::int64_t start = clock->now();
    std::shared_ptr<FakeShell> shell(
        new FakeShell(std::move(options), clock, std::make_shared<CountingBeeper>()));
    shell->m_state = std::make_unique<AppState>(std::move(*db), TestClock::date_of(start), start);
    return shell;
}

// The notification wakes wait_for, whose predicate is checked once the caller releases m_mutex.
void FakeShell::add_record(Record record) {
    m_records.push_back(std::move(record));
    m_changed.notify_all();
}

// The record is kept even when emit is set failing, with ok false, so tests can check that the
// attempt happened.
Result<void> FakeShell::emit(std::string_view event, const nlohmann::json& payload) {
    std::lock_guard lock(m_mutex);
    Record r = make_record("emit");
    r.name = std::string(event);
    r.payload = payload;
    r.ok = !failing("emit");
    add_record(std::move(r));
    if (failing("emit")) return corvessa::fail("emit refused");
    return {};
}

bool FakeShell::has_window(std::string_view label) {
    std::lock_guard lock(m_mutex);
    return m_windows.find(label) != m_windows.end();
}

// Shared path for per-window requests: the request is recorded first, a set-failing kind is
// reported before a missing window, and `apply` runs only when neither applies. apply runs with
// m_mutex held, so it may touch m_windows or m_queued_closes directly but must not call a locking
// method of the fake.
Result<void> FakeShell::window_request(const char* kind, std::string_view label,
                                       const std::function<void(WindowState&)>& apply) {
    std::lock_guard lock(m_mutex);
    Record r = make_record(kind, std::string(label));
    auto it = m_windows.find(label);
    bool refused = failing(kind);
    // Either failure marks ok false, e.g. show on an unknown label records ok false and returns
    // the missing-window error.
    r.ok = !refused && it != m_windows.end();
    add_record(std::move(r));
    if (refused) return corvessa::fail(std::string(kind) + " refused");
    if (it == m_windows.end()) return missing_window(label);
    if (apply) apply(it->second);
    return {};
}

Result<void> FakeShell::unminimize(std::string_view label) {
    return window_request("unminimize", label, [](WindowState& w) { w.minimized = false; });
}

Result<void> FakeShell::show(std::string_view label) {
    return window_request("show", label, [](WindowState& w) { w.visible = true; });
}

Result<void> FakeShell::hide(std::string_view label) {
    return window_request("hide", label, [](WindowState& w) {
        w.visible = false;
        w.focused = false;
    });
}

// Focus is exclusive: the named window gains it and every other window loses it.
Result<void> FakeShell::set_focus(std::string_view label) {
    std::string target(label);
    return window_request("set_focus", label, [this, target](WindowState&) {
        for (auto& [name, w] : m_windows) w.focused = name == target;
    });
}

// In the fake this has the same effect as set_focus; only the record kind differs.
Result<void> FakeShell::demand_focus(std::string_view label) {
    std::string target(label);
    return window_request("demand_focus", label, [this, target](WindowState&) {
        for (auto& [name, w] : m_windows) w.focused = name == target;
    });
}

// Only queues the label; the window stays open until run_queued(). A close on an unknown label is
// recorded and fails without queueing.
Result<void> FakeShell::close(std::string_view label) {
    std::string target(label);
    return window_request("close", label,
                          [this, target](WindowState&) { m_queued_closes.push_back(target); });
}

// Goes through the recorded request path, so a failing kind or a missing window yields an error
// instead of false.
Result<bool> FakeShell::is_minimized(std::string_view label) {
    bool minimized = false;
    auto r = window_request("is_minimized", label,
                            [&minimized](WindowState& w) { minimized = w.minimized; });
    if (!r) return std::move(r).take_error();
    return minimized;
}

// A duplicate label is refused with ok false and leaves the existing window untouched; a
// set-failing refusal is reported before the duplicate.
Result<void> FakeShell::build_window(const WindowDescription& description) {
    std::lock_guard lock(m_mutex);
    Record r = make_record("build_window", description.label);
    r.window = description;
    bool exists = m_windows.count(description.label) > 0;
    r.ok = !failing("build_window") && !exists;
    add_record(std::move(r));
    if (failing("build_window")) return corvessa::fail("build_window refused");
    if (exists) return corvessa::fail("a window labelled " + description.label + " already exists");
    // The shell's defaults: a new window is shown at once and takes the focus.
    for (auto& entry : m_windows) entry.second.focused = false;
    WindowState built;
    built.focused = true;
    built.description = description;
    m_windows[description.label] = std::move(built);
    return {};
}

// Handlers accumulate per label, even for labels with no window yet; fire_window_event calls them
// in registration order.
void FakeShell::on_window_event(std::string_view label, std::function<void(WindowEvent&)> handler) {
    std::lock_guard lock(m_mutex);
    m_handlers[std::string(label)].push_back(std::move(handler));
}

Result<void> FakeShell::notify(const std::string& title, const std::string& body) {
    std::lock_guard lock(m_mutex);
    Record r = make_record("notify");
    r.title = title;
    r.body = body;
    r.ok = !failing("notify");
    add_record(std::move(r));
    if (failing("notify")) return corvessa::fail("notify refused");
    return {};
}

// The spec is stored only on success; its callbacks are what tray_menu and tray_icon invoke later,
// until drop_handlers resets it.
Result<void> FakeShell::build_tray(TraySpec spec) {
    std::lock_guard lock(m_mutex);
    Record r = make_record("build_tray");
    r.menu = spec.menu;
    r.tooltip = spec.tooltip;
    r.ok = !failing("build_tray");
    add_record(std::move(r));
    if (failing("build_tray")) return corvessa::fail("build_tray refused");
    m_tray = std::move(spec);
    return {};
}

// Exit is never refused, whatever set_failing says, and a later exit overwrites the stored code.
void FakeShell::exit(int code) {
    std::lock_guard lock(m_mutex);
    Record r = make_record("exit");
    r.code = code;
    add_record(std::move(r));
    m_exit_code = code;
}

// Test controls bypass recording and failing and replace any existing state for the label; a
// default WindowState is not focused, unlike a window from build_window.
void FakeShell::add_window(const std::string& label, WindowState state) {
    std::lock_guard lock(m_mutex);
    m_windows[label] = std::move(state);
}

void FakeShell::remove_window(const std::string& label) {
    std::lock_guard lock(m_mutex);
    m_windows.erase(label);
}

// Unknown labels are ignored; minimizing also drops focus, while restoring does not give it back.
void FakeShell::set_minimized(const std::string& label, bool minimized) {
    std::lock_guard lock(m_mutex);
    auto it = m_windows.find(label);
    if (it == m_windows.end()) return;
    it->second.minimized = minimized;
    if (minimized) it->second.focused = false;
}

std::optional<WindowState> FakeShell::window(const std::string& label) {
    std::lock_guard lock(m_mutex);
    auto it = m_windows.find(label);
    if (it == m_windows.end()) return std::nullopt;
    return it->second;
}

// Handlers are copied under the lock and run without it, so a handler may call show, close or
// other locking requests. A handler sets refuse_close to veto; otherwise CloseRequested queues the
// label, and the event is returned so the test can inspect what handlers set.
WindowEvent FakeShell::fire_window_event(const std::string& label, WindowEventKind kind) {
    std::vector<std::function<void(WindowEvent&)>> handlers;
    {
        std::lock_guard lock(m_mutex);
        auto it = m_handlers.find(label);
        if (it != m_handlers.end()) handlers = it->second;
    }
    WindowEvent event;
    event.kind = kind;
    for (auto& handler : handlers) handler(event);
    if (kind == WindowEventKind::CloseRequested && !event.refuse_close) {
        std::lock_guard lock(m_mutex);
        m_queued_closes.push_back(label);
    }
    return event;
}

// Labels already gone (queued twice or removed by remove_window) are skipped without a record, so
// the count covers only erased windows, e.g. a queue of a, a, b with both windows present gives 2.
// The queue is cleared either way.
int FakeShell::run_queued() {
    std::lock_guard lock(m_mutex);
    int closed = 0;
    for (const std::string& label : m_queued_closes) {
        if (m_windows.erase(label) == 0) continue;
        ++closed;
        add_record(make_record("closed", label));
    }
    m_queued_closes.clear();
    return closed;
}

void FakeShell::set_failing(const std::string& kind, bool is_failing) {
    std::lock_guard lock(m_mutex);
    if (is_failing)
        m_failing.insert(kind);
    else
        m_failing.erase(kind);
}

bool FakeShell::has_tray() {
    std::lock_guard lock(m_mutex);
    return m_tray.has_value();
}

// No call is made when no tray was built or its menu callback is empty.
void FakeShell::tray_menu(const std::string& item_id) {
    std::function<void(const std::string&)> handler;
    {
        std::lock_guard lock(m_mutex);
        if (m_tray) handler = m_tray->on_menu;
    }
    if (handler) handler(item_id);
}

void FakeShell::tray_icon(const TrayIconEvent& event) {
    std::function<void(const TrayIconEvent&)> handler;
    {
        std::lock_guard lock(m_mutex);
        if (m_tray) handler = m_tray->on_icon;
    }
    if (handler) handler(event);
}

std::optional<int> FakeShell::exit_code() {
    std::lock_guard lock(m_mutex);
    return m_exit_code;
}

// Returns a copy, so the snapshot stays stable while other threads keep recording.
std::vector<Record> FakeShell::records() {
    std::lock_guard lock(m_mutex);
    return m_records;
}

std::vector<nlohmann::json> FakeShell::events(const std::string& name) {
    std::lock_guard lock(m_mutex);
    std::vector<nlohmann::json> out;
    for (const Record& r : m_records)
        if (r.kind == "emit" && r.name == name) out.push_back(r.payload);
    return out;
}

std::size_t FakeShell::count(const std::string& kind) {
    std::lock_guard lock(m_mutex);
    std::size_t n = 0;
    for (const Record& r : m_records) n += r.kind == kind;
    return n;
}

void FakeShell::clear_records() {
    std::lock_guard lock(m_mutex);
    m_records.clear();
}

// The predicate is rechecked on each add_record notification and on spurious wakeups; the result
// is the predicate's last value, so it is true if the predicate held when the deadline hit.
bool FakeShell::wait_for(const std::function<bool(const std::vector<Record>&)>& predicate,
                         std::chrono::milliseconds deadline) {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, deadline, [&] { return predicate(m_records); });
}

// Matching emits recorded before this call count too, unless clear_records ran first.
bool FakeShell::wait_for_events(const std::string& name, std::size_t n,
                                std::chrono::milliseconds deadline) {
    return wait_for(
        [&](const std::vector<Record>& records) {
            std::size_t seen = 0;
            for (const Record& r : records) seen += r.kind == "emit" && r.name == name;
            return seen >= n;
        },
        deadline);
}

// Clearing the handlers and the tray releases the handle copies they captured, which
// wait_until_sole_owner counts through use_count.
void FakeShell::drop_handlers() {
    std::lock_guard lock(m_mutex);
    m_handlers.clear();
    m_tray.reset();
}

// Polls use_count every millisecond and checks the deadline before each sleep, so it can overshoot
// by about one sleep.
bool wait_until_sole_owner(const std::shared_ptr<FakeShell>& shell,
                           std::chrono::milliseconds deadline) {
    auto until = std::chrono::steady_clock::now() + deadline;
    while (shell.use_count() > 1) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds{1});
    }
    return true;
}

// A null fake counts as stopped. Handlers are dropped first so their captured handles cannot keep
// use_count above one; the generation bump is what supersedes the countdown threads.
bool stop_background(std::shared_ptr<FakeShell>& shell, std::chrono::milliseconds deadline) {
    if (!shell) return true;
    shell->drop_handlers();
    reminder_generation.fetch_add(1);
    return wait_until_sole_owner(shell, deadline);
}

namespace {

using Statement = Handle<sqlite3_stmt, sqlite3_finalize>;

// The database lock is held through prepare, step and read, and the Statement handle finalizes the
// statement on each return after a successful prepare. A failed prepare and a query with no row
// both yield nullopt, so they look the same.
template <class T>
std::optional<T> query_one(AppState& state, const std::string& sql, T (*read)(sqlite3_stmt*)) {
    auto db = state.db.lock();
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(db->get(), sql.c_str(), -1, &raw, nullptr) != SQLITE_OK)
        return std::nullopt;
    Statement statement(raw);
    if (sqlite3_step(raw) != SQLITE_ROW) return std::nullopt;
    return read(raw);
}

}  // namespace

// sqlite3_exec allocates the message on failure; it is copied before sqlite3_free releases it,
// with a fixed text when none was given.
Result<void> exec_sql(AppState& state, const std::string& sql) {
    auto db = state.db.lock();
    char* message = nullptr;
    if (sqlite3_exec(db->get(), sql.c_str(), nullptr, nullptr, &message) == SQLITE_OK) return {};
    std::string text = message ? message : "sqlite3_exec failed";
    sqlite3_free(message);
    return corvessa::fail(text);
}

std::optional<std::int64_t> query_int(AppState& state, const std::string& sql) {
    return query_one<std::int64_t>(
        state, sql, [](sqlite3_stmt* s) -> std::int64_t { return sqlite3_column_int64(s, 0); });
}

// A NULL column reads as an empty string, so NULL and '' cannot be told apart.
std::optional<std::string> query_text(AppState& state, const std::string& sql) {
    return query_one<std::string>(state, sql, [](sqlite3_stmt* s) -> std::string {
        const unsigned char* text = sqlite3_column_text(s, 0);
        return text ? reinterpret_cast<const char*>(text) : "";
    });
}

Result<Settings> stored_settings(AppState& state) {
    auto db = state.db.lock();
    return load_settings(*db);
}

// The database lock is held across load, change and update, so the read-modify-write is not
// interleaved with other users of that lock; a failed load skips the change.
Result<void> change_settings(AppState& state, const std::function<void(Settings&)>& change) {
    auto db = state.db.lock();
    auto settings = load_settings(*db);
    if (!settings) return std::move(settings).take_error();
    change(*settings);
    return update_settings(*db, *settings);
}

// The dispatcher answers through a callback: an unknown name becomes the not-found error, a known
// command that never called back becomes "no reply", and a second callback would replace the first
// reply.
CommandReply call_command(const AppHandle& app, std::string_view name, const nlohmann::json& args) {
    CommandCall call{name, args, app};
    std::optional<CommandReply> reply;
    bool found = dispatch_command(call, [&](CommandReply r) { reply.emplace(std::move(r)); });
    if (!found) return corvessa::fail(command_not_found_text(name));
    if (!reply) return corvessa::fail("no reply");
    return std::move(*reply);
}

// The old fake is stopped before reset so its countdown threads do not outlive it; on failure
// ASSERT_TRUE returns and leaves the old fake in place. The new fake opens the same file path, so
// stored data carries over.
void FakeShellTest::make_shell(FakeShellOptions options) {
    if (shell) {
        ASSERT_TRUE(stop_background(shell)) << "a countdown thread did not end";
    }
    shell.reset();
    auto created = FakeShell::create(dir.path() / "corvessa.db", std::move(options));
    ASSERT_TRUE(created.ok()) << created.error();
    shell = std::move(*created);
}

// EXPECT rather than ASSERT so the reset still runs after a time-out.
void FakeShellTest::TearDown() {
    EXPECT_TRUE(stop_background(shell)) << "a countdown thread did not end";
    shell.reset();
}

}  // namespace corvessa::test
