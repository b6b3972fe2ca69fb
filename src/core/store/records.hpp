#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace corvessa {

// The user's settings, the single row of table `settings`. The field order is
// the order of the JSON members and of the array form.
struct Settings {
    std::string user_id;
    std::int64_t blink_interval_min = 20;
    std::int64_t break_20_interval_min = 20;
    std::int64_t long_break_interval_min = 60;
    bool sound_enabled = true;
    std::int64_t volume = 80;
    std::string sound_voice = "girl_1";
    std::string reminder_display_mode = "popup";
    std::string theme = "light";
    bool auto_start = false;
    std::string full_name;
    std::string mobile;
    std::string email;
    bool registered = false;

    bool operator==(const Settings&) const = default;
};

struct EyeDonationPledge {
    std::string device_id;
    std::string full_name;
    std::string mobile;
    std::string email;
    bool willing = false;
    std::string note;
    std::string pledged_at;

    bool operator==(const EyeDonationPledge&) const = default;
};

// Compact JSON, members in declaration order.
std::string settings_to_json(const Settings& settings);
std::string pledge_to_json(const std::optional<EyeDonationPledge>& pledge);

// Reads the object or array form; on failure gives the reader's description.
struct SettingsRead;
SettingsRead settings_from_json(const nlohmann::json& value);

struct SettingsRead {
    std::optional<Settings> settings;
    std::string failure;  // set when `settings` is empty
};

}  // namespace corvessa
