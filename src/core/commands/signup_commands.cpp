/*
 * Command bodies for sign-up and the eye-donation pledge. Sign-up answers with the resulting
 * settings as JSON, and the pledge save answers null.
 */
#include "core/commands/command_bodies.hpp"
#include "core/service/signup.hpp"

namespace corvessa {

CommandReply run_login_or_register(const CommandCall& call) {
    const std::string full_name = TRY(arg_text(call, "fullName"));
    const std::string mobile = TRY(arg_text(call, "mobile"));
    const std::string email = TRY(arg_text(call, "email"));
    // Called only after all three texts are read; the first missing one, in the order fullName,
    // mobile, email, is the failure reported.
    return settings_to_json(
        TRY(login_or_register(call.app, call.app->state(), full_name, mobile, email)));
}

CommandReply run_save_eye_donation(const CommandCall& call) {
    const bool willing = TRY(arg_bool(call, "willing"));
    const std::string note = TRY(arg_text(call, "note"));
    TRY(save_eye_donation(call.app->env().service, call.app->state(), willing, note));
    return kNullReply;
}

}  // namespace corvessa
