/*
 * Command bodies for the countdown: blink now, read the current count, and set the pause flag.
 * Failures pass up through TRY, and every success except the count answers JSON null.
 */
#include "core/base/json_read.hpp"
#include "core/commands/command_bodies.hpp"
#include "core/reminding/countdown.hpp"
#include "core/reminding/reminder.hpp"

namespace corvessa {

CommandReply run_blink_now(const CommandCall& call) {
    TRY(blink_now(call.app, call.app->state()));
    return kNullReply;
}

CommandReply run_get_countdown(const CommandCall& call) {
    return compact_json(
        countdown_to_json(get_countdown(call.app->state(), call.app->env().timing)));
}

CommandReply run_pause_reminders(const CommandCall& call) {
    // A missing or non-boolean `paused` fails here, before the flag is touched.
    const bool paused = TRY(arg_bool(call, "paused"));
    TRY(pause_reminders(call.app->state(), paused));
    return kNullReply;
}

}  // namespace corvessa
