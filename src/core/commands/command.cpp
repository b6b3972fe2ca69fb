/*
 * Holds the table of every command name with its body, looks up a call's name in it, and reads
 * typed arguments out of a call's JSON. Each argument reader turns a missing key or a wrong type
 * into the invalid-arguments text, so command bodies can pass the failure straight up with TRY.
 * Dispatch scans the table in order and replies once through the callback. An unknown name returns
 * false and leaves any reply to the caller.
 */
#include "core/commands/command.hpp"

#include <limits>

#include "core/base/json_read.hpp"
#include "core/commands/command_bodies.hpp"

namespace corvessa {

namespace {

// Every command of the program, in the order of its list.
const Command kCommands[] = {
    {"blink_now", run_blink_now},
    {"fetch_news", run_fetch_news},
    {"fetch_stats", run_fetch_stats},
    {"close_clock", run_close_clock},
    {"get_settings", run_get_settings},
    {"get_countdown", run_get_countdown},
    {"save_settings", run_save_settings},
    {"pause_reminders", run_pause_reminders},
    {"check_app_update", run_check_app_update},
    {"show_main_window", run_show_main_window},
    {"hide_main_window", run_hide_main_window},
    {"login_or_register", run_login_or_register},
    {"fetch_doctor_desk", run_fetch_doctor_desk},
    {"save_eye_donation", run_save_eye_donation},
    {"fetch_doctors_list", run_fetch_doctors_list},
    {"submit_patient_query", run_submit_patient_query},
    {"get_current_app_version", run_get_current_app_version},
    {"get_eye_donation_pledge", run_get_eye_donation_pledge},
    {"get_product_registration", run_get_product_registration},
};

// Returns null both when the args are not an object and when the key is absent, so both cases are
// reported as a missing key.
const Json* find_arg(const CommandCall& call, std::string_view key) {
    if (!call.args.is_object()) return nullptr;
    auto it = call.args.find(key);
    return it == call.args.end() ? nullptr : &*it;
}

std::string missing(std::string_view key) { return "missing required key " + std::string(key); }

}  // namespace

std::span<const Command> command_table() { return kCommands; }

std::string command_not_found_text(std::string_view name) {
    return "command " + std::string(name) + " not found";
}

std::string invalid_args_text(std::string_view command, std::string_view key,
                              std::string_view reason) {
    return "invalid args `" + std::string(key) + "` for command `" + std::string(command) +
           "`: " + std::string(reason);
}

// Only a JSON string is accepted; a number or boolean is never converted to text.
Result<std::string> arg_text(const CommandCall& call, std::string_view key) {
    const Json* v = find_arg(call, key);
    if (!v) return fail(invalid_args_text(call.name, key, missing(key)));
    if (!v->is_string())
        return fail(invalid_args_text(call.name, key,
                                      "invalid type: " + type_name_of(*v) + ", expected a string"));
    return v->get<std::string>();
}

Result<std::int64_t> arg_int(const CommandCall& call, std::string_view key) {
    const Json* v = find_arg(call, key);
    if (!v) return fail(invalid_args_text(call.name, key, missing(key)));
    // nlohmann stores a non-negative integer parsed from text as unsigned, so this case is checked
    // first. For example, 9223372036854775808 is one past the i64 maximum and fails with "invalid
    // value: integer `9223372036854775808`, expected i64" rather than wrapping.
    if (v->is_number_unsigned()) {
        auto u = v->get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return fail(invalid_args_text(
                call.name, key,
                "invalid value: integer `" + std::to_string(u) + "`, expected i64"));
        return static_cast<std::int64_t>(u);
    }
    // Negative integers arrive here. A floating-point number is not an integer, so 1.5 falls to
    // the type failure.
    if (v->is_number_integer()) return v->get<std::int64_t>();
    return fail(
        invalid_args_text(call.name, key, "invalid type: " + type_name_of(*v) + ", expected i64"));
}

Result<bool> arg_bool(const CommandCall& call, std::string_view key) {
    const Json* v = find_arg(call, key);
    if (!v) return fail(invalid_args_text(call.name, key, missing(key)));
    if (!v->is_boolean())
        return fail(invalid_args_text(
            call.name, key, "invalid type: " + type_name_of(*v) + ", expected a boolean"));
    return v->get<bool>();
}

// The settings reader's own failure text becomes the reason inside the invalid-arguments message.
Result<Settings> arg_settings(const CommandCall& call, std::string_view key) {
    const Json* v = find_arg(call, key);
    if (!v) return fail(invalid_args_text(call.name, key, missing(key)));
    SettingsRead read = settings_from_json(*v);
    if (!read.settings) return fail(invalid_args_text(call.name, key, read.failure));
    // Moves the parsed settings out of the optional rather than copying them.
    return std::move(*read.settings);
}

// All table names are distinct, so at most one command matches.
bool dispatch_command(const CommandCall& call, const std::function<void(CommandReply)>& reply) {
    for (const Command& command : kCommands) {
        if (command.name != call.name) continue;
        // The callback is called exactly once, with the body's reply, whether that reply is a
        // success or a failure.
        reply(command.run(call));
        return true;
    }
    return false;
}

}  // namespace corvessa
