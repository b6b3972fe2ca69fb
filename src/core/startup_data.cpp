/*
 * Opens the database at startup and reads what the program needs before it runs: the device id and
 * the settings. Each failure returns no data, along with a message and the failing step's
 * description. Open and schema failures share one message.
 */
#include "core/startup_data.hpp"

#include <system_error>

namespace corvessa {

namespace {

StartupLoad fatal(std::string message, std::string description) {
    return {std::nullopt, {std::move(message), std::move(description)}};
}

constexpr const char* kOpenFailed = "failed to open corvessa.db";

}  // namespace

StartupLoad load_startup_data(const std::filesystem::path& database) {
    // A folder that cannot be created shows up as the failure of the open.
    std::error_code ignored;
    std::filesystem::create_directories(database.parent_path(), ignored);

    Result<Database> opened = open_database(database);
    if (!opened) return fatal(kOpenFailed, opened.error());
    Database db = std::move(opened).value();
    if (Result<void> schema = apply_schema(db); !schema) {
        std::string description = schema.error();
        db = Database();
        return fatal(kOpenFailed, std::move(description));
    }

    // The device id is read or created only once the schema has been applied.
    Result<std::string> device_id = get_or_create_device_id(db);
    if (!device_id) return fatal("device id", device_id.error());
    Result<Settings> settings = load_settings(db);
    if (!settings) return fatal("settings", settings.error());
    return {StartupData{std::move(db), std::move(device_id).value(), std::move(settings).value()},
            {}};
}

}  // namespace corvessa
