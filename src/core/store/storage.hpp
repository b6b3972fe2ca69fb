#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "core/base/handle.hpp"
#include "core/base/result.hpp"
#include "core/store/records.hpp"

struct sqlite3;
extern "C" int sqlite3_close_v2(sqlite3*);

namespace corvessa {

// The one connection of the process. A database error is its display text.
class Database {
public:
    Database() = default;
    explicit Database(sqlite3* db) : m_db(db) {}
    sqlite3* get() const { return m_db.get(); }
    explicit operator bool() const { return static_cast<bool>(m_db); }

private:
    Handle<sqlite3, sqlite3_close_v2> m_db;
};

// Opens read-write, creating the file, with a 5000 ms busy time-out.
Result<Database> open_database(const std::filesystem::path& path);
// The seven schema statements, one by one, stopping at the first failure.
Result<void> apply_schema(Database& db);

Result<Settings> load_settings(Database& db);
Result<void> update_settings(Database& db, const Settings& settings);
Result<std::int64_t> insert_reminder_log(Database& db, const std::string& user_id,
                                         const std::string& reminder_type);
Result<void> save_registration(Database& db, const std::string& device_id,
                               const std::string& full_name, const std::string& mobile,
                               const std::string& email);
Result<std::string> get_or_create_device_id(Database& db);
Result<void> upsert_pledge(Database& db, const EyeDonationPledge& pledge);
Result<std::int64_t> mark_pledge_synced(Database& db);
Result<std::optional<EyeDonationPledge>> load_pledge(Database& db);

// A random version-4 UUID, lower-case, hyphenated.
std::string new_uuid_v4();

}  // namespace corvessa
