#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "core/store/records.hpp"
#include "core/store/storage.hpp"

namespace corvessa {

// A fatal start-up failure: written as "message: description", exit code 101.
struct StartupFailure {
    std::string message;
    std::string description;

    std::string text() const { return message + ": " + description; }
};

// What start-up needs from the database before the shell exists.
struct StartupData {
    Database db;
    std::string device_id;
    Settings settings;
};

struct StartupLoad {
    std::optional<StartupData> data;
    StartupFailure failure;  // set when `data` is empty
};

// Opens `database` in a folder that already exists (a missing one fails the
// open) and applies the schema (closing it again when that fails), then gets
// or creates the device id and loads the settings.
StartupLoad load_startup_data(const std::filesystem::path& database);

}  // namespace corvessa
