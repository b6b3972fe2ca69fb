/*
 * Opens the database, narrows the file modes of it and its journal files, applies the schema, then
 * gets or creates the device id and loads the settings. Each stage stops at its first failure with
 * a StartupFailure whose message names the stage.
 */
#include "core/store/startup_data.hpp"

#include <system_error>

namespace corvessa {

namespace {

// Builds a load with no data, which the caller treats as a fatal failure.
StartupLoad fatal(std::string message, std::string description) {
    return {std::nullopt, {std::move(message), std::move(description)}};
}

constexpr const char* kOpenFailed = "failed to open corvessa.db";

// Takes the group's and everyone else's rights away, as from a profile made
// by an older build under the usual umask.
void keep_to_owner(const std::filesystem::path& path) {
    // Errors are dropped: a file whose mode cannot change keeps it, and start-up goes on.
    std::error_code ignored;
    std::filesystem::permissions(
        path, std::filesystem::perms::group_all | std::filesystem::perms::others_all,
        std::filesystem::perm_options::remove, ignored);
}

// SQLite gives its journal files the database file's rights.
void make_private_files(const std::filesystem::path& database) {
    // The empty suffix is the database file itself; the others are the rollback and WAL journal
    // files.
    for (const char* suffix : {"", "-journal", "-wal", "-shm"}) {
        std::filesystem::path file = database;
        file += suffix;
        if (std::error_code missing; std::filesystem::exists(file, missing)) keep_to_owner(file);
    }
}

}  // namespace

StartupLoad load_startup_data(const std::filesystem::path& database) {
    Result<Database> opened = open_database(database);
    // Open and schema failures share one message, so both print "failed to open corvessa.db:
    // <description>".
    if (!opened) return fatal(kOpenFailed, opened.error());
    // Runs after the open, which creates the database file when it is missing.
    make_private_files(database);
    Database db = std::move(opened).value();
    if (Result<void> schema = apply_schema(db); !schema) {
        std::string description = schema.error();
        // The description is copied out first, then the connection is closed before the failure is
        // returned.
        db = Database();
        return fatal(kOpenFailed, std::move(description));
    }

    // Runs before load_settings, so the settings loaded carry the id this call may have just
    // stored.
    Result<std::string> device_id = get_or_create_device_id(db);
    if (!device_id) return fatal("device id", device_id.error());
    Result<Settings> settings = load_settings(db);
    if (!settings) return fatal("settings", settings.error());
    return {StartupData{std::move(db), std::move(device_id).value(), std::move(settings).value()},
            {}};
}

}  // namespace corvessa
