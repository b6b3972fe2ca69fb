/*
 * Keeps the app's persistent state in one SQLite connection: the schema makes five tables, four
 * limited by CHECK to the single row id 1, and seeds the settings and stats rows. Each function
 * prepares a Statement for one use, binds numbered parameters, steps it and lets the statement be
 * finalised at scope exit. Rows are read back through ColumnReader, whose strict type checks turn
 * a mistyped or non-UTF-8 column into an error naming that column. Device ids come from
 * new_uuid_v4, fed by the kernel's random source.
 */
#include "core/store/storage.hpp"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/random.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <string_view>

#include "core/base/utf8.hpp"
#include "core/env.hpp"

namespace corvessa {

namespace {

// ---- statement texts ----

constexpr std::array<std::string_view, 7> kSchema{
    "CREATE TABLE IF NOT EXISTS product_registration (\n"
    "    id INTEGER PRIMARY KEY CHECK (id = 1),\n"
    "    device_id TEXT NOT NULL,\n"
    "    full_name TEXT NOT NULL,\n"
    "    mobile TEXT NOT NULL,\n"
    "    email TEXT NOT NULL,\n"
    "    registered_at TEXT NOT NULL\n"
    ")",
    "CREATE TABLE IF NOT EXISTS settings (\n"
    "    id INTEGER PRIMARY KEY CHECK (id = 1),\n"
    "    user_id TEXT NOT NULL,\n"
    "    blink_interval_min INTEGER NOT NULL DEFAULT 20,\n"
    "    break_20_interval_min INTEGER NOT NULL DEFAULT 20,\n"
    "    long_break_interval_min INTEGER NOT NULL DEFAULT 60,\n"
    "    sound_enabled INTEGER NOT NULL DEFAULT 1,\n"
    "    volume INTEGER NOT NULL DEFAULT 80,\n"
    "    sound_voice TEXT NOT NULL DEFAULT 'girl_1',\n"
    "    reminder_display_mode TEXT NOT NULL DEFAULT 'popup',\n"
    "    theme TEXT NOT NULL DEFAULT 'light',\n"
    "    auto_start INTEGER NOT NULL DEFAULT 0,\n"
    "    full_name TEXT NOT NULL DEFAULT '',\n"
    "    mobile TEXT NOT NULL DEFAULT '',\n"
    "    email TEXT NOT NULL DEFAULT '',\n"
    "    registered INTEGER NOT NULL DEFAULT 0\n"
    ")",
    "CREATE TABLE IF NOT EXISTS reminder_logs (\n"
    "    id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
    "    user_id TEXT NOT NULL,\n"
    "    reminder_type TEXT NOT NULL,\n"
    "    triggered_at TEXT NOT NULL,\n"
    "    action TEXT NOT NULL DEFAULT 'shown'\n"
    ")",
    "CREATE TABLE IF NOT EXISTS eye_donation_pledge (\n"
    "    id INTEGER PRIMARY KEY CHECK (id = 1),\n"
    "    device_id TEXT NOT NULL,\n"
    "    full_name TEXT NOT NULL,\n"
    "    mobile TEXT NOT NULL,\n"
    "    email TEXT NOT NULL,\n"
    "    willing INTEGER NOT NULL,\n"
    "    note TEXT NOT NULL DEFAULT '',\n"
    "    pledged_at TEXT NOT NULL,\n"
    "    cloud_synced INTEGER NOT NULL DEFAULT 0\n"
    ")",
    "CREATE TABLE IF NOT EXISTS app_stats (\n"
    "    id INTEGER PRIMARY KEY CHECK (id = 1),\n"
    "    total_active_users INTEGER NOT NULL DEFAULT 0\n"
    ")",
    "INSERT OR IGNORE INTO settings (id, user_id) VALUES (1, '')",
    "INSERT OR IGNORE INTO app_stats (id, total_active_users) VALUES (1, 0)",
};

// The column order matches the Settings fields and the read() calls in load_settings, because
// ColumnReader takes columns by position.
constexpr std::string_view kSettingsRead =
    "SELECT user_id, blink_interval_min, break_20_interval_min, long_break_interval_min,\n"
    "sound_enabled, volume, sound_voice, reminder_display_mode, theme, auto_start,\n"
    "full_name, mobile, email, registered\n"
    "FROM settings WHERE id = 1";

// Parameters ?1 to ?14 follow the same field order; run_update binds them by these numbers.
constexpr std::string_view kSettingsUpdate =
    "UPDATE settings SET\n"
    "user_id = ?1, blink_interval_min = ?2, break_20_interval_min = ?3,\n"
    "long_break_interval_min = ?4, sound_enabled = ?5, volume = ?6, sound_voice = ?7,\n"
    "reminder_display_mode = ?8, theme = ?9, auto_start = ?10,\n"
    "full_name = ?11, mobile = ?12, email = ?13, registered = ?14\n"
    "WHERE id = 1";

// The action is always 'shown' here, the same as the schema's default.
constexpr std::string_view kReminderLogInsert =
    "INSERT INTO reminder_logs (user_id, reminder_type, triggered_at, action)\n"
    "VALUES (?1, ?2, ?3, 'shown')";

// The CHECK on id keeps one registration; a second sign-up overwrites every column, registered_at
// included.
constexpr std::string_view kRegistrationUpsert =
    "INSERT INTO product_registration (id, device_id, full_name, mobile, email, registered_at)\n"
    "VALUES (1, ?1, ?2, ?3, ?4, ?5)\n"
    "ON CONFLICT(id) DO UPDATE SET\n"
    "device_id = excluded.device_id,\n"
    "full_name = excluded.full_name,\n"
    "mobile = excluded.mobile,\n"
    "email = excluded.email,\n"
    "registered_at = excluded.registered_at";

// A new or changed pledge sets cloud_synced back to 0, so it counts as unsent until
// mark_pledge_synced runs.
constexpr std::string_view kPledgeUpsert =
    "INSERT INTO eye_donation_pledge\n"
    "(id, device_id, full_name, mobile, email, willing, note, pledged_at, cloud_synced)\n"
    "VALUES (1, ?1, ?2, ?3, ?4, ?5, ?6, ?7, 0)\n"
    "ON CONFLICT(id) DO UPDATE SET\n"
    "device_id = excluded.device_id,\n"
    "full_name = excluded.full_name,\n"
    "mobile = excluded.mobile,\n"
    "email = excluded.email,\n"
    "willing = excluded.willing,\n"
    "note = excluded.note,\n"
    "pledged_at = excluded.pledged_at,\n"
    "cloud_synced = 0";

// Changes nothing when there is no pledge row; mark_pledge_synced then returns 0.
constexpr std::string_view kPledgeSynced =
    "UPDATE eye_donation_pledge SET cloud_synced = 1 WHERE id = 1";

constexpr std::string_view kPledgeRead =
    "SELECT device_id, full_name, mobile, email, willing, note, pledged_at\n"
    "FROM eye_donation_pledge WHERE id = 1";

// The error load_settings gives when the settings row is missing.
constexpr std::string_view kNoRows = "Query returned no rows";

// ---- statements ----

Error db_error(sqlite3* db) { return fail(sqlite3_errmsg(db)); }

// The two results of sqlite3_step that are not errors.
enum class Step { Row, Done };

// One statement, prepared for a single use and finalised when it goes.
class Statement {
public:
    static Result<Statement> prepare(Database& db, std::string_view sql) {
        sqlite3_stmt* raw = nullptr;
        // The length is passed, so the view need not end in a NUL.
        int rc =
            sqlite3_prepare_v2(db.get(), sql.data(), static_cast<int>(sql.size()), &raw, nullptr);
        // Wrapped before rc is checked, so a handle left by a failed prepare is finalised as well.
        Statement statement(db.get(), raw);
        if (rc != SQLITE_OK) return db_error(db.get());
        return statement;
    }

    // SQLITE_TRANSIENT makes SQLite copy the text, so the argument need not outlive the call.
    void bind(int index, std::string_view text) {
        // A null pointer would bind NULL, not an empty text.
        sqlite3_bind_text64(m_stmt.get(), index, text.data() ? text.data() : "", text.size(),
                            SQLITE_TRANSIENT, SQLITE_UTF8);
    }
    void bind(int index, std::int64_t value) { sqlite3_bind_int64(m_stmt.get(), index, value); }
    // Stored as 1 or 0, the values flag() reads back.
    void bind(int index, bool value) { bind(index, std::int64_t{value ? 1 : 0}); }

    // Any other code, such as SQLITE_BUSY after the busy time-out, becomes the connection's
    // current error message.
    Result<Step> step() {
        switch (sqlite3_step(m_stmt.get())) {
            case SQLITE_ROW:
                return Step::Row;
            case SQLITE_DONE:
                return Step::Done;
            default:
                return db_error(m_db);
        }
    }

    // Runs a statement that gives no rows; the result is the rows it changed.
    Result<std::int64_t> execute() {
        // Whether a row came back is ignored; only a failure stops execute.
        TRY(step());
        // sqlite3_changes64 counts the rows of the latest INSERT, UPDATE or DELETE on the
        // connection: 1 for a log insert, 0 for an UPDATE whose WHERE matched nothing.
        return static_cast<std::int64_t>(sqlite3_changes64(m_db));
    }

    Result<std::string> text(int column) const {
        // The type is checked before the text is fetched, so NULL or a number is refused rather
        // than converted to text.
        if (auto wrong = expect(column, SQLITE_TEXT, "TEXT")) return std::move(*wrong);
        const auto* bytes =
            reinterpret_cast<const char*>(sqlite3_column_text(m_stmt.get(), column));
        // sqlite3_column_bytes comes after sqlite3_column_text so the length is that of the text
        // just fetched; the explicit length keeps any embedded NUL.
        std::string value(bytes ? bytes : "", sqlite3_column_bytes(m_stmt.get(), column));
        // The pages only ever get valid UTF-8, so a hand-edited row is refused here.
        if (!is_valid_utf8(value))
            return fail("invalid UTF-8 in column `" + column_name(column) + "`");
        return value;
    }

    Result<std::int64_t> integer(int column) const {
        // Strict: a TEXT '20' or a REAL 20.0 is refused rather than converted.
        if (auto wrong = expect(column, SQLITE_INTEGER, "INTEGER")) return std::move(*wrong);
        return static_cast<std::int64_t>(sqlite3_column_int64(m_stmt.get(), column));
    }

    // Stored flags are true exactly when they hold 1.
    Result<bool> flag(int column) const { return TRY(integer(column)) == 1; }

private:
    // Private, so statements come only from prepare.
    Statement(sqlite3* db, sqlite3_stmt* stmt) : m_db(db), m_stmt(stmt) {}

    // Gives nothing on a match, otherwise an error such as "invalid column type NULL in column
    // `volume`, expected INTEGER".
    std::optional<Error> expect(int column, int type, std::string_view name) const {
        int found = sqlite3_column_type(m_stmt.get(), column);
        if (found == type) return std::nullopt;
        return fail("invalid column type " + storage_class(found) + " in column `" +
                    column_name(column) + "`, expected " + std::string(name));
    }

    std::string column_name(int column) const {
        const char* name = sqlite3_column_name(m_stmt.get(), column);
        // Falls back to the column index when SQLite gives no name.
        return name ? name : std::to_string(column);
    }

    static std::string storage_class(int type) {
        switch (type) {
            case SQLITE_INTEGER:
                return "INTEGER";
            case SQLITE_FLOAT:
                return "REAL";
            case SQLITE_TEXT:
                return "TEXT";
            case SQLITE_BLOB:
                return "BLOB";
            default:
                // SQLITE_NULL and any unknown code are reported as NULL.
                return "NULL";
        }
    }

    // Not owned: the Database must outlive the statement.
    sqlite3* m_db;
    Handle<sqlite3_stmt, sqlite3_finalize> m_stmt;
};

// Reads the columns of a row in order into fields, keeping the first failure.
struct ColumnReader {
    const Statement& row;
    std::optional<Error> failure;
    // Advances on every call, even after a failure, so the fields must be read in the SELECT's
    // column order.
    int column = 0;

    void operator()(std::string& target) { keep(target, row.text(column++)); }
    void operator()(std::int64_t& target) { keep(target, row.integer(column++)); }
    void operator()(bool& target) { keep(target, row.flag(column++)); }

    template <class T>
    void keep(T& target, Result<T> value) {
        // After the first failure later values are still read but dropped, so the error names the
        // first bad column.
        if (failure) return;
        if (!value)
            failure = std::move(value).take_error();
        else
            target = std::move(value).value();
    }
};

Result<void> run_update(Database& db, const Settings& s) {
    // All fourteen fields are bound, so an update rewrites the whole settings row from s.
    Statement st = TRY(Statement::prepare(db, kSettingsUpdate));
    st.bind(1, s.user_id);
    st.bind(2, s.blink_interval_min);
    st.bind(3, s.break_20_interval_min);
    st.bind(4, s.long_break_interval_min);
    st.bind(5, s.sound_enabled);
    st.bind(6, s.volume);
    st.bind(7, s.sound_voice);
    st.bind(8, s.reminder_display_mode);
    st.bind(9, s.theme);
    st.bind(10, s.auto_start);
    st.bind(11, s.full_name);
    st.bind(12, s.mobile);
    st.bind(13, s.email);
    st.bind(14, s.registered);
    // A missing row changes nothing and still counts as success.
    TRY(st.execute());
    return {};
}

// Fills out from getrandom with no flags, continuing after partial reads and retrying on EINTR.
bool fill_random(unsigned char* out, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        ssize_t n = getrandom(out + done, size - done, 0);
        if (n < 0 && errno == EINTR) continue;
        // Any other error leaves getrandom for the device file below.
        if (n < 0) break;
        done += static_cast<std::size_t>(n);
    }
    if (done == size) return true;
    // Falls back to /dev/urandom; done starts again at 0, so the buffer is refilled from its
    // start.
    int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    done = 0;
    while (done < size) {
        ssize_t n = ::read(fd, out + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        // A read of 0 is end of file and fails the fill unless every byte has arrived.
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
    return done == size;
}

}  // namespace

Result<Database> open_database(const std::filesystem::path& path) {
    const std::string& name = path.native();
    // A NUL would end the name early at c_str(), opening a different file.
    if (name.find('\0') != std::string::npos) return fail("path contains a NUL character");
    // SQLite takes file names as UTF-8; other bytes are refused, not guessed at.
    if (!is_valid_utf8(name)) return fail("path is not valid UTF-8");
    sqlite3* raw = nullptr;
    int rc = sqlite3_open_v2(name.c_str(), &raw,
                             SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI |
                                 SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE,
                             nullptr);
    // Wrapped before rc is checked: SQLite can hand back a connection that must be closed even
    // when the open fails.
    Database db(raw);
    if (rc != SQLITE_OK) {
        // A null handle leaves no connection to ask, so the result code itself is described.
        if (!raw) return fail(sqlite3_errstr(rc));
        return db_error(raw);
    }
    // Waits up to 5000 ms for a lock held by another connection before a step reports SQLITE_BUSY.
    sqlite3_busy_timeout(raw, 5000);
    return db;
}

Result<void> apply_schema(Database& db) {
    // IF NOT EXISTS and OR IGNORE make a rerun on an existing database harmless; the seed inserts
    // come after the tables they fill.
    for (std::string_view sql : kSchema) {
        Statement statement = TRY(Statement::prepare(db, sql));
        TRY(statement.execute());
    }
    return {};
}

Result<Settings> load_settings(Database& db) {
    Statement statement = TRY(Statement::prepare(db, kSettingsRead));
    // No row is an error here; the schema's seed insert normally guarantees the row.
    if (TRY(statement.step()) == Step::Done) return fail(std::string(kNoRows));
    Settings s;
    ColumnReader read{statement, std::nullopt};
    read(s.user_id);
    read(s.blink_interval_min);
    read(s.break_20_interval_min);
    read(s.long_break_interval_min);
    read(s.sound_enabled);
    read(s.volume);
    read(s.sound_voice);
    read(s.reminder_display_mode);
    read(s.theme);
    read(s.auto_start);
    read(s.full_name);
    read(s.mobile);
    read(s.email);
    read(s.registered);
    // The first column failure is returned and the partly filled settings are dropped.
    if (read.failure) return std::move(*read.failure);
    return s;
}

Result<void> update_settings(Database& db, const Settings& settings) {
    // The whole row is replaced, so the caller passes every field.
    return run_update(db, settings);
}

Result<std::int64_t> insert_reminder_log(Database& db, const std::string& user_id,
                                         const std::string& reminder_type) {
    // The timestamp is taken once, before the statement is prepared.
    std::string now = utc_timestamp();
    Statement statement = TRY(Statement::prepare(db, kReminderLogInsert));
    statement.bind(1, user_id);
    statement.bind(2, reminder_type);
    statement.bind(3, now);
    // The result is the number of rows inserted, 1 on success.
    return statement.execute();
}

// Not one transaction: a failure after the upsert leaves the sign-up row written.
Result<void> save_registration(Database& db, const std::string& device_id,
                               const std::string& full_name, const std::string& mobile,
                               const std::string& email) {
    std::string now = utc_timestamp();
    {
        Statement statement = TRY(Statement::prepare(db, kRegistrationUpsert));
        statement.bind(1, device_id);
        statement.bind(2, full_name);
        statement.bind(3, mobile);
        statement.bind(4, email);
        statement.bind(5, now);
        TRY(statement.execute());
    }
    // The current row is loaded so the other settings survive; the device id becomes the user id.
    Settings settings = TRY(load_settings(db));
    settings.user_id = device_id;
    settings.full_name = full_name;
    settings.mobile = mobile;
    settings.email = email;
    settings.registered = true;
    return run_update(db, settings);
}

Result<std::string> get_or_create_device_id(Database& db) {
    Settings settings = TRY(load_settings(db));
    // The seeded empty user_id means no id yet; once stored, the same id comes back on every later
    // call.
    if (!settings.user_id.empty()) return settings.user_id;
    settings.user_id = new_uuid_v4();
    // If this write fails, the new id is lost and the next call makes another.
    TRY(run_update(db, settings));
    return settings.user_id;
}

Result<void> upsert_pledge(Database& db, const EyeDonationPledge& pledge) {
    Statement statement = TRY(Statement::prepare(db, kPledgeUpsert));
    statement.bind(1, pledge.device_id);
    statement.bind(2, pledge.full_name);
    statement.bind(3, pledge.mobile);
    statement.bind(4, pledge.email);
    statement.bind(5, pledge.willing);
    statement.bind(6, pledge.note);
    statement.bind(7, pledge.pledged_at);
    TRY(statement.execute());
    return {};
}

Result<std::int64_t> mark_pledge_synced(Database& db) {
    Statement statement = TRY(Statement::prepare(db, kPledgeSynced));
    return statement.execute();
}

Result<std::optional<EyeDonationPledge>> load_pledge(Database& db) {
    Statement statement = TRY(Statement::prepare(db, kPledgeRead));
    // No row gives an empty optional, not an error as in load_settings.
    if (TRY(statement.step()) == Step::Done) return std::optional<EyeDonationPledge>{};
    EyeDonationPledge p;
    ColumnReader read{statement, std::nullopt};
    read(p.device_id);
    read(p.full_name);
    read(p.mobile);
    read(p.email);
    read(p.willing);
    read(p.note);
    read(p.pledged_at);
    if (read.failure) return std::move(*read.failure);
    return std::optional<EyeDonationPledge>(std::move(p));
}

std::string new_uuid_v4() {
    std::array<unsigned char, 16> bytes{};
    // Without a cryptographic source a device id could repeat across machines.
    if (!fill_random(bytes.data(), bytes.size())) std::abort();
    // Version bits: the high four bits of byte 6 become 4, e.g. 0xA7 becomes 0x47.
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0f) | 0x40);
    // Variant bits: the top two bits of byte 8 become 10, e.g. 0xFF becomes 0xBF.
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3f) | 0x80);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text;
    text.reserve(36);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // Hyphens before bytes 4, 6, 8 and 10 give groups of 8, 4, 4, 4 and 12 hex digits, 36
        // characters in all.
        if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
        text += kHex[bytes[i] >> 4];
        text += kHex[bytes[i] & 0x0f];
    }
    return text;
}

}  // namespace corvessa
