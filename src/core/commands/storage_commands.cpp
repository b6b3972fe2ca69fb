#include "core/base/build_config.hpp"
#include "core/base/json_read.hpp"
#include "core/commands/command_bodies.hpp"
#include "core/reminding/countdown.hpp"
#include "core/store/storage.hpp"

namespace corvessa {

CommandReply run_get_settings(const CommandCall& call) {
    auto db = TRY(lock_or_fail(call.app->state().db));
    Result<Settings> settings = load_settings(*db);
    db.release();
    return settings_to_json(TRY(std::move(settings)));
}

CommandReply run_save_settings(const CommandCall& call) {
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

CommandReply run_get_current_app_version(const CommandCall&) {
    return compact_json(build::kAppVersion);
}

CommandReply run_get_eye_donation_pledge(const CommandCall& call) {
    auto db = TRY(lock_or_fail(call.app->state().db));
    Result<std::optional<EyeDonationPledge>> pledge = load_pledge(*db);
    db.release();
    return pledge_to_json(TRY(std::move(pledge)));
}

// The sign-up row is never read back: the settings hold the same fields.
CommandReply run_get_product_registration(const CommandCall& call) {
    return run_get_settings(call);
}

}  // namespace corvessa
