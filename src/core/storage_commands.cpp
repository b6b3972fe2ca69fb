#include "core/build_config.hpp"
#include "core/command.hpp"
#include "core/countdown.hpp"
#include "core/storage.hpp"

namespace corvessa {

namespace {

CommandReply get_settings(const CommandCall& call) {
    auto db = TRY(lock_or_fail(call.app->state().db));
    Result<Settings> settings = load_settings(*db);
    db.release();
    return settings_to_json(TRY(std::move(settings)));
}

CommandReply save_settings(const CommandCall& call) {
    const Settings settings = TRY(arg_settings(call, "settings"));
    {
        auto db = TRY(lock_or_fail(call.app->state().db));
        TRY(update_settings(*db, settings));
    }
    // The countdown takes the database lock itself, so it starts only after
    // this hold has ended.
    start_reminder_loop(call.app);
    return kNullReply;
}

CommandReply get_current_app_version(const CommandCall&) { return to_reply(build::kAppVersion); }

CommandReply get_eye_donation_pledge(const CommandCall& call) {
    auto db = TRY(lock_or_fail(call.app->state().db));
    Result<std::optional<EyeDonationPledge>> pledge = load_pledge(*db);
    db.release();
    return pledge_to_json(TRY(std::move(pledge)));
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
