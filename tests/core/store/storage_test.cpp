/*
 * Exercises the SQLite storage layer in the order the program starts. First the private data
 * folder is created, then load_startup_data opens or creates corvessa.db with five tables and a
 * seeded settings row carrying a fresh version-4 device id. The StorageTest fixture gives each
 * test its own temporary directory. The tests call the row functions on the returned handle and
 * inspect the results with raw SQL through exec and column. Other cases cover file permissions
 * under a 022 umask, a lock held by another connection, files SQLite cannot open, and stored
 * values of the wrong storage class.
 */
#include "core/store/storage.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "core/store/startup_data.hpp"
#include "platform/profile.hpp"
#include "support/temp_dir.hpp"

namespace corvessa::test {
namespace {

// Runs SQL that returns no rows. The ASSERT inside this void helper ends only the helper, not the
// calling test.
void exec(sqlite3* db, const std::string& sql) {
    char* message = nullptr;
    int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message);
    // The message belongs to SQLite, so it is copied before sqlite3_free releases it.
    std::string text = message ? message : "";
    sqlite3_free(message);
    ASSERT_EQ(rc, SQLITE_OK) << sql << ": " << text;
}

// The first column of every row, as text.
std::vector<std::string> column(sqlite3* db, const std::string& sql) {
    std::vector<std::string> values;
    sqlite3_stmt* st = nullptr;
    // A length of -1 reads the SQL up to its NUL. If prepare fails, st stays null and the loop is
    // skipped.
    EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr), SQLITE_OK) << sql;
    while (st && sqlite3_step(st) == SQLITE_ROW) {
        const unsigned char* text = sqlite3_column_text(st, 0);
        // SQL NULL comes back as the literal text "NULL", so it stays distinguishable from an
        // empty string.
        values.emplace_back(text ? reinterpret_cast<const char*>(text) : "NULL");
    }
    sqlite3_finalize(st);
    return values;
}

bool is_lower_v4(const std::string& id) {
    // Lower-case hex in 8-4-4-4-12 groups, with version nibble 4 and the variant digit one of 8,
    // 9, a or b.
    static const std::regex form(
        "[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    return std::regex_match(id, form);
}

class StorageTest : public ::testing::Test {
protected:
    std::filesystem::path db_path() const { return dir.path() / ".corvessa" / "corvessa.db"; }

    // As the program starts: the data folder first.
    StartupData start() {
        // The folder is created before the load, as at program start.
        create_private_parent(db_path());
        StartupLoad load = load_startup_data(db_path());
        EXPECT_TRUE(load.data) << load.failure.text();
        // Moved out so the test owns the open database handle.
        return std::move(*load.data);
    }

    TempDir dir;
};

TEST_F(StorageTest, FirstStartCreatesTheFileWithDefaultsAndADeviceId) {
    StartupData data = start();
    EXPECT_TRUE(std::filesystem::exists(db_path()));
    EXPECT_EQ(column(data.db.get(),
                     "SELECT name FROM sqlite_master WHERE type = 'table' "
                     "AND name NOT LIKE 'sqlite_%' ORDER BY name"),
              (std::vector<std::string>{"app_stats", "eye_donation_pledge", "product_registration",
                                        "reminder_logs", "settings"}));
    // 36 characters: 32 hex digits plus 4 hyphens.
    EXPECT_EQ(data.device_id.size(), 36u);
    EXPECT_TRUE(is_lower_v4(data.device_id)) << data.device_id;

    Settings expected;
    expected.user_id = data.device_id;
    EXPECT_EQ(data.settings, expected);
    // Read back from the file as well, so the seeded row is checked and not just the returned
    // copy.
    auto stored = load_settings(data.db);
    ASSERT_TRUE(stored) << stored.error();
    EXPECT_EQ(*stored, expected);
    // The app_stats row with id 1 is seeded with a zero count.
    EXPECT_EQ(column(data.db.get(), "SELECT total_active_users FROM app_stats WHERE id = 1"),
              std::vector<std::string>{"0"});
}

TEST_F(StorageTest, LaterStartsChangeNothing) {
    std::string first_id;
    {
        StartupData data = start();
        first_id = data.device_id;
        Settings changed = data.settings;
        changed.theme = "dark";
        changed.full_name = "Ana";
        ASSERT_TRUE(update_settings(data.db, changed));
        // Changed directly, to show that a later start does not reset the counter.
        exec(data.db.get(), "UPDATE app_stats SET total_active_users = 7");
    }
    StartupData again = start();
    EXPECT_EQ(again.device_id, first_id);
    EXPECT_EQ(again.settings.theme, "dark");
    EXPECT_EQ(again.settings.full_name, "Ana");
    EXPECT_EQ(column(again.db.get(), "SELECT total_active_users FROM app_stats"),
              std::vector<std::string>{"7"});
    // A later start must not seed a second settings row.
    EXPECT_EQ(column(again.db.get(), "SELECT count(*) FROM settings"),
              std::vector<std::string>{"1"});
}

TEST_F(StorageTest, DeletedSettingsRowFailsThenIsSeededAtTheNextStart) {
    std::string first_id;
    {
        StartupData data = start();
        first_id = data.device_id;
        exec(data.db.get(), "DELETE FROM settings");
        auto missing = load_settings(data.db);
        ASSERT_FALSE(missing);
        EXPECT_EQ(missing.error(), "Query returned no rows");
        // An update of the missing row is no error and creates nothing.
        EXPECT_TRUE(update_settings(data.db, data.settings));
        EXPECT_EQ(column(data.db.get(), "SELECT count(*) FROM settings"),
                  std::vector<std::string>{"0"});
        // With no settings row, the device id cannot be created either, and the same no-rows
        // message is returned.
        auto no_id = get_or_create_device_id(data.db);
        ASSERT_FALSE(no_id);
        EXPECT_EQ(no_id.error(), "Query returned no rows");
    }
    // The next start seeds the row again, with a new id.
    StartupData again = start();
    EXPECT_TRUE(is_lower_v4(again.device_id));
    EXPECT_NE(again.device_id, first_id);
    Settings expected;
    expected.user_id = again.device_id;
    EXPECT_EQ(again.settings, expected);
}

unsigned mode_of(const std::filesystem::path& path) {
    struct stat status {};
    EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
    // Keeps the permission bits plus setuid, setgid and sticky, and drops the file-type bits.
    return status.st_mode & 07777;
}

// The usual umask for the length of a test.
class Umask {
public:
    // umask returns the previous mask, which the destructor restores. Copying is deleted so the
    // restore happens only once.
    explicit Umask(mode_t mask) : m_previous(::umask(mask)) {}
    ~Umask() { ::umask(m_previous); }
    Umask(const Umask&) = delete;
    Umask& operator=(const Umask&) = delete;

private:
    mode_t m_previous;
};

TEST_F(StorageTest, TheProfileIsPrivateToItsOwnerWhateverTheUmask) {
    // Under 022, a new folder and file would normally get 0755 and 0644, so 0700 and 0600 show
    // that the rights are set explicitly.
    Umask usual(022);
    const auto folder = db_path().parent_path();
    {
        StartupData data = start();
        EXPECT_EQ(mode_of(folder), 0700u);
        EXPECT_EQ(mode_of(db_path()), 0600u);
        // A journal that SQLite makes later takes the file's rights.
        exec(data.db.get(), "BEGIN IMMEDIATE");
        exec(data.db.get(), "INSERT INTO reminder_logs (user_id, reminder_type, triggered_at, action) "
                           "VALUES ('u', 'blink', 'x', 'shown')");
        EXPECT_EQ(mode_of(db_path().string() + "-journal"), 0600u);
        exec(data.db.get(), "ROLLBACK");
    }
    EXPECT_EQ(mode_of(dir.path()), 0700u) << "the temp folder is the test's own";
}

TEST_F(StorageTest, AProfileOfAnOlderBuildIsMadePrivateAndNothingElseIsTouched) {
    Umask usual(022);
    const auto folder = db_path().parent_path();
    { StartupData data = start(); }
    // Only the data folder, the database and its journal are tightened. The temp folder and an
    // unrelated file in the data folder keep their loose modes.
    struct Made {
        std::filesystem::path path;
        unsigned before;
        unsigned after;
    } made[] = {
        {dir.path(), 0755, 0755},
        {folder, 0755, 0700},
        {db_path(), 0644, 0600},
        {db_path().string() + "-journal", 0664, 0600},
        {folder / "notes.txt", 0644, 0644},
    };
    for (const Made& m : made) {
        // Creates the journal and the extra file, empty, when they are absent.
        if (!std::filesystem::exists(m.path)) std::ofstream(m.path) << "";
        ASSERT_EQ(::chmod(m.path.c_str(), m.before), 0) << m.path;
    }
    // The second start is what applies the permission changes.
    StartupData data = start();
    for (const Made& m : made) EXPECT_EQ(mode_of(m.path), m.after) << m.path;
}

TEST_F(StorageTest, LockedDatabaseFailsToOpenAfterTheBusyTimeout) {
    { StartupData data = start(); }
    sqlite3* holder = nullptr;
    ASSERT_EQ(sqlite3_open(db_path().c_str(), &holder), SQLITE_OK);
    // Another connection holds an exclusive lock until the rollback below.
    exec(holder, "BEGIN EXCLUSIVE");

    auto began = std::chrono::steady_clock::now();
    StartupLoad load = load_startup_data(db_path());
    auto waited = std::chrono::steady_clock::now() - began;

    exec(holder, "ROLLBACK");
    sqlite3_close(holder);
    ASSERT_FALSE(load.data);
    // The message names only the file name, and the description is SQLite's own text.
    EXPECT_EQ(load.failure.message, "failed to open corvessa.db");
    EXPECT_EQ(load.failure.description, "database is locked");
    // A lower bound only: the open must wait on the busy timeout rather than fail at once.
    EXPECT_GE(waited, std::chrono::milliseconds(4500));
}

TEST_F(StorageTest, FileThatIsNotADatabaseFailsToOpen) {
    std::filesystem::create_directories(db_path().parent_path());
    // 4096 bytes with no SQLite header.
    std::ofstream(db_path()) << std::string(4096, 'x');
    StartupLoad load = load_startup_data(db_path());
    ASSERT_FALSE(load.data);
    EXPECT_EQ(load.failure.message, "failed to open corvessa.db");
    EXPECT_EQ(load.failure.description, "file is not a database");
    // text() joins message and description with a colon and a space.
    EXPECT_EQ(load.failure.text(), "failed to open corvessa.db: file is not a database");
}

TEST_F(StorageTest, PathsSqliteCannotTakeFailToOpen) {
    // One name has an embedded NUL (hence the length of 11) and one has the lone byte 0xE9. The
    // message still names corvessa.db, whatever the path.
    for (std::string bad : {std::string("with\0nul.db", 11), std::string("latin\xe9.db")}) {
        StartupLoad load = load_startup_data(dir.path() / bad);
        ASSERT_FALSE(load.data);
        EXPECT_EQ(load.failure.message, "failed to open corvessa.db");
    }
    // A folder where the file should be cannot be opened as a database.
    std::filesystem::create_directories(db_path());
    StartupLoad load = load_startup_data(db_path());
    ASSERT_FALSE(load.data);
    EXPECT_EQ(load.failure.message, "failed to open corvessa.db");
}

TEST_F(StorageTest, FailuresAfterTheOpenNameTheirStep) {
    // Existing tables are kept as they are, so a hand-made settings table can
    // hold what the program never writes.
    std::filesystem::create_directories(db_path().parent_path());
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(db_path().c_str(), &raw), SQLITE_OK);
    // Untyped columns accept any storage class, which lets the test store values the program never
    // writes.
    exec(raw,
         "CREATE TABLE settings (id INTEGER PRIMARY KEY, user_id, blink_interval_min, "
         "break_20_interval_min, long_break_interval_min, sound_enabled, volume, "
         "sound_voice, reminder_display_mode, theme, auto_start, full_name, mobile, "
         "email, registered)");
    // user_id is NULL.
    exec(raw,
         "INSERT INTO settings VALUES (1, NULL, 20, 20, 60, 1, 80, 'g', 'popup', "
         "'light', 0, '', '', '', 0)");
    StartupLoad load = load_startup_data(db_path());
    ASSERT_FALSE(load.data);
    // The failure is reported under the device id step, and its description names user_id.
    EXPECT_EQ(load.failure.message, "device id");
    EXPECT_NE(load.failure.description.find("user_id"), std::string::npos)
        << load.failure.description;

    // With user_id valid, an integer theme still fails under the device id step, naming the theme
    // column.
    exec(raw, "UPDATE settings SET user_id = 'dev', theme = 7");
    load = load_startup_data(db_path());
    ASSERT_FALSE(load.data);
    EXPECT_EQ(load.failure.message, "device id");
    EXPECT_NE(load.failure.description.find("`theme`"), std::string::npos);
    sqlite3_close(raw);
}

TEST_F(StorageTest, WrongStorageClassNamesTheColumn) {
    StartupData data = start();
    struct Case {
        std::string assignment;
        std::string column;
    };
    // Text in an integer column, a real in an integer column, blobs in text columns, and text that
    // is not UTF-8.
    const std::vector<Case> cases = {
        {"volume = 'loud'", "volume"},
        {"blink_interval_min = 2.5", "blink_interval_min"},
        {"registered = 'yes'", "registered"},
        {"theme = X'00ff'", "theme"},
        {"email = CAST('a\xff' AS BLOB)", "email"},
        {"full_name = CAST(X'61ff' AS TEXT)", "full_name"},  // not UTF-8
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.assignment);
        // Restores valid values before each case, so only one column is wrong at a time.
        ASSERT_TRUE(update_settings(data.db, data.settings));
        exec(data.db.get(), "UPDATE settings SET " + c.assignment);
        auto read = load_settings(data.db);
        ASSERT_FALSE(read);
        EXPECT_NE(read.error().find("`" + c.column + "`"), std::string::npos) << read.error();
    }
}

TEST_F(StorageTest, OnlyAStoredOneReadsAsTrue) {
    StartupData data = start();
    struct Case {
        int stored;
        bool read;
    };
    // Only an exact 1 reads as true; 2 and -1 read as false.
    for (Case c : {Case{0, false}, Case{1, true}, Case{2, false}, Case{-1, false}}) {
        SCOPED_TRACE(c.stored);
        std::string v = std::to_string(c.stored);
        exec(data.db.get(), "UPDATE settings SET sound_enabled = " + v + ", auto_start = " + v +
                                ", registered = " + v);
        auto read = load_settings(data.db);
        ASSERT_TRUE(read) << read.error();
        EXPECT_EQ(read->sound_enabled, c.read);
        EXPECT_EQ(read->auto_start, c.read);
        EXPECT_EQ(read->registered, c.read);

        // Upserted on each pass, so a row exists before willing is overwritten.
        ASSERT_TRUE(upsert_pledge(data.db, {"d", "n", "m", "e", true, "", "t"}));
        exec(data.db.get(), "UPDATE eye_donation_pledge SET willing = " + v);
        auto pledge = load_pledge(data.db);
        ASSERT_TRUE(pledge) << pledge.error();
        ASSERT_TRUE(pledge->has_value());
        EXPECT_EQ((*pledge)->willing, c.read);
    }
}

TEST_F(StorageTest, SettingsUpdateStoresWhatItIsGiven) {
    StartupData data = start();
    Settings odd;
    odd.user_id = "";
    odd.blink_interval_min = -5;
    odd.volume = 500;
    odd.reminder_display_mode = "sideways";
    odd.full_name = "Zoë \"Q\" \\ \n日本";
    odd.registered = true;
    odd.sound_enabled = false;
    // The update does no validation: negative, out-of-range and empty values are stored as given.
    ASSERT_TRUE(update_settings(data.db, odd));
    auto read = load_settings(data.db);
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(*read, odd);
    // An empty id is replaced by a new one, keeping the other fields.
    auto id = get_or_create_device_id(data.db);
    ASSERT_TRUE(id) << id.error();
    EXPECT_TRUE(is_lower_v4(*id));
    odd.user_id = *id;
    EXPECT_EQ(load_settings(data.db).value(), odd);
}

TEST_F(StorageTest, ReminderLogNumbersAreNeverReused) {
    StartupData data = start();
    for (int i = 0; i < 3; ++i) {
        auto inserted = insert_reminder_log(data.db, data.device_id, i == 1 ? "manual" : "blink");
        ASSERT_TRUE(inserted) << inserted.error();
        // Gives 1 on each of the three inserts, whose row ids run 1 to 3, so the returned value is
        // not the new id.
        EXPECT_EQ(*inserted, 1);
    }
    // After every row is deleted, the next id is 4, not 1.
    exec(data.db.get(), "DELETE FROM reminder_logs");
    ASSERT_TRUE(insert_reminder_log(data.db, "someone", "blink"));
    // action is stored as "shown" without being passed.
    EXPECT_EQ(column(data.db.get(),
                     "SELECT id || ' ' || user_id || ' ' || reminder_type || ' ' || "
                     "action FROM reminder_logs"),
              std::vector<std::string>{"4 someone blink shown"});
    std::string at = column(data.db.get(), "SELECT triggered_at FROM reminder_logs")[0];
    // triggered_at is written as local-style YYYY-MM-DD HH:MM:SS text.
    EXPECT_TRUE(std::regex_match(at, std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)"))) << at;
}

TEST_F(StorageTest, RegistrationWritesTheRowAndTheSettings) {
    StartupData data = start();
    Settings before = data.settings;
    before.theme = "dark";
    ASSERT_TRUE(update_settings(data.db, before));
    // The second registration replaces the first row. Settings take the id, contact fields and
    // registered flag, while other fields such as theme are kept.
    ASSERT_TRUE(save_registration(data.db, "dev-1", "Ana", "9876543210", "ana@x.in"));
    ASSERT_TRUE(save_registration(data.db, "dev-2", "Bea", "9123456780", "bea@x.in"));
    EXPECT_EQ(column(data.db.get(),
                     "SELECT device_id || ' ' || full_name || ' ' || mobile || ' ' "
                     "|| email FROM product_registration"),
              std::vector<std::string>{"dev-2 Bea 9123456780 bea@x.in"});
    Settings expected = before;
    expected.user_id = "dev-2";
    expected.full_name = "Bea";
    expected.mobile = "9123456780";
    expected.email = "bea@x.in";
    expected.registered = true;
    EXPECT_EQ(load_settings(data.db).value(), expected);
}

TEST_F(StorageTest, PledgeUpsertAndSyncFlag) {
    StartupData data = start();
    auto none = load_pledge(data.db);
    ASSERT_TRUE(none) << none.error();
    EXPECT_FALSE(none->has_value());
    // With no pledge row, 0 rows are marked. It is 1 once a pledge exists.
    auto unsynced = mark_pledge_synced(data.db);
    ASSERT_TRUE(unsynced) << unsynced.error();
    EXPECT_EQ(*unsynced, 0);

    EyeDonationPledge first{"dev", "Ana",  "9876543210",         "a@x.in",
                            true,  "note", "2024-05-01 13:45:09"};
    ASSERT_TRUE(upsert_pledge(data.db, first));
    EXPECT_EQ(mark_pledge_synced(data.db).value(), 1);
    EXPECT_EQ(column(data.db.get(), "SELECT cloud_synced FROM eye_donation_pledge"),
              std::vector<std::string>{"1"});

    EyeDonationPledge second{"dev", "Ana B", "9876543210",         "a@x.in",
                             false, "",      "2024-06-01 00:00:00"};
    // Upserting over the existing pledge keeps one row and resets cloud_synced to 0.
    ASSERT_TRUE(upsert_pledge(data.db, second));
    EXPECT_EQ(
        column(data.db.get(), "SELECT count(*) || ' ' || cloud_synced FROM eye_donation_pledge"),
        std::vector<std::string>{"1 0"});
    auto read = load_pledge(data.db);
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read->value(), second);
}

TEST_F(StorageTest, OneRowTablesRefuseOtherIds) {
    StartupData data = start();
    char* message = nullptr;
    // An id other than 1 must be rejected, so app_stats keeps a single row.
    int rc = sqlite3_exec(data.db.get(), "INSERT INTO app_stats (id) VALUES (2)", nullptr, nullptr,
                          &message);
    sqlite3_free(message);
    EXPECT_NE(rc, SQLITE_OK);
}

TEST(Uuid, IsRandomLowerCaseVersionFour) {
    std::string a = new_uuid_v4();
    std::string b = new_uuid_v4();
    EXPECT_TRUE(is_lower_v4(a)) << a;
    EXPECT_TRUE(is_lower_v4(b)) << b;
    // Two calls in a row must give different ids.
    EXPECT_NE(a, b);
}

}  // namespace
}  // namespace corvessa::test
