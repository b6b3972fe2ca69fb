/*
 * Defines file-local bodies for the countdown, window and sign-up commands, and returns them as
 * one span from a list built on first use. null_or_error turns a Result<void> into JSON null or
 * its failure, so every body that only acts answers the same way.
 */
#include <vector>

#include "core/command.hpp"
#include "core/countdown.hpp"
#include "core/reminder.hpp"
#include "core/signup.hpp"
#include "core/windows.hpp"

namespace corvessa {

namespace {

// TRY returns the failure text as the reply; only a success reaches the null answer.
CommandReply null_or_error(Result<void> result) {
    TRY(std::move(result));
    return kNullReply;
}

CommandReply run_blink_now(const CommandCall& call) {
    return null_or_error(blink_now(call.app, call.app->state()));
}

CommandReply run_close_clock(const CommandCall& call) {
    close_clock_window(call.app);
    return kNullReply;
}

CommandReply run_get_countdown(const CommandCall& call) {
    return to_reply(countdown_to_json(get_countdown(call.app->state(), call.app->env().timing)));
}

CommandReply run_pause_reminders(const CommandCall& call) {
    // A bad `paused` argument returns before pause_reminders runs, so the flag stays unchanged.
    const bool paused = TRY(arg_bool(call, "paused"));
    return null_or_error(pause_reminders(call.app->state(), paused));
}

CommandReply run_show_main_window(const CommandCall& call) {
    show_main_window(call.app);
    return kNullReply;
}

CommandReply run_hide_main_window(const CommandCall& call) {
    hide_main_window(call.app);
    return kNullReply;
}

// The texts are read in the order fullName, mobile, email; the first missing or non-text one is
// the failure reported, before any sign-up work starts.
CommandReply run_login_or_register(const CommandCall& call) {
    const std::string full_name = TRY(arg_text(call, "fullName"));
    const std::string mobile = TRY(arg_text(call, "mobile"));
    const std::string email = TRY(arg_text(call, "email"));
    return settings_to_json(
        TRY(login_or_register(call.app, call.app->state(), full_name, mobile, email)));
}

CommandReply run_save_eye_donation(const CommandCall& call) {
    const bool willing = TRY(arg_bool(call, "willing"));
    const std::string note = TRY(arg_text(call, "note"));
    return null_or_error(
        save_eye_donation(call.app->env().service, call.app->state(), willing, note));
}

}  // namespace

std::span<const Command> reminder_commands() {
    // As a function-local static, the vector is built once, on the first call, with thread-safe
    // initialisation, and it lives until the program ends. The span returned below therefore never
    // dangles.
    static const std::vector<Command> commands = {
        {"blink_now", run_blink_now},
        {"close_clock", run_close_clock},
        {"get_countdown", run_get_countdown},
        {"pause_reminders", run_pause_reminders},
        {"show_main_window", run_show_main_window},
        {"hide_main_window", run_hide_main_window},
        {"login_or_register", run_login_or_register},
        {"save_eye_donation", run_save_eye_donation},
    };
    return commands;
}

}  // namespace corvessa
