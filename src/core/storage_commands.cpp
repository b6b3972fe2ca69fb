#include "core/command.hpp"
#include "core/countdown.hpp"
#include "core/storage.hpp"

namespace corvessa {

namespace {

constexpr const char* kAppVersion = "1.0.0";

CommandReply get_settings(const CommandCall& call) {
    auto db = call.app->state().db.lock();
    if (!db) return fail(lock_error_to_string(std::move(db).error()));
    Result<Settings> settings = load_settings(*db);
    db.guard().release();
    if (!settings) return std::move(settings).take_error();
    return settings_to_json(*settings);
}

CommandReply save_settings(const CommandCall& call) {
    Result<Settings> settings = arg_settings(call, "settings");
    if (!settings) return std::move(settings).take_error();
    {
        auto db = call.app->state().db.lock();
        if (!db) return fail(lock_error_to_string(std::move(db).error()));
        Result<void> written = update_settings(*db, *settings);
        if (!written) return std::move(written).take_error();
    }
    // The countdown takes the database lock itself, so it starts only after
    // this hold has ended.
    start_reminder_loop(call.app);
    return kNullReply;
}

CommandReply get_current_app_version(const CommandCall&) { return to_reply(kAppVersion); }

CommandReply get_eye_donation_pledge(const CommandCall& call) {
    auto db = call.app->state().db.lock();
    if (!db) return fail(lock_error_to_string(std::move(db).error()));
    Result<std::optional<EyeDonationPledge>> pledge = load_pledge(*db);
    db.guard().release();
    if (!pledge) return std::move(pledge).take_error();
    return pledge_to_json(*pledge);
}

// The sign-up row is never read back: the settings hold the same fields.
CommandReply get_product_registration(const CommandCall& call) { return get_settings(call); }

const Command kStorageCommands[] = {
    {"get_settings", get_settings},
    {"save_settings", save_settings},
    {"get_current_app_version", get_current_app_version},
    {"get_eye_donation_pledge", get_eye_donation_pledge},
    {"get_product_registration", get_product_registration},
};

}  // namespace

std::span<const Command> storage_commands() { return kStorageCommands; }

}  // namespace corvessa
