#pragma once

#include "core/commands/command.hpp"

// The bodies of the commands, grouped by what they do, one source file per
// group; command.cpp lists them all in one table.
namespace corvessa {

// storage_commands.cpp: the stored settings, the stored pledge, the version.
CommandReply run_get_settings(const CommandCall& call);
CommandReply run_save_settings(const CommandCall& call);
CommandReply run_get_current_app_version(const CommandCall& call);
CommandReply run_get_eye_donation_pledge(const CommandCall& call);
CommandReply run_get_product_registration(const CommandCall& call);

// service_commands.cpp: calls that only ask the web service.
CommandReply run_fetch_news(const CommandCall& call);
CommandReply run_fetch_stats(const CommandCall& call);
CommandReply run_check_app_update(const CommandCall& call);
CommandReply run_fetch_doctor_desk(const CommandCall& call);
CommandReply run_fetch_doctors_list(const CommandCall& call);
CommandReply run_submit_patient_query(const CommandCall& call);

// reminder_commands.cpp: the countdown and reminders.
CommandReply run_blink_now(const CommandCall& call);
CommandReply run_get_countdown(const CommandCall& call);
CommandReply run_pause_reminders(const CommandCall& call);

// window_commands.cpp: the main and clock windows.
CommandReply run_close_clock(const CommandCall& call);
CommandReply run_show_main_window(const CommandCall& call);
CommandReply run_hide_main_window(const CommandCall& call);

// signup_commands.cpp: sign-up and the eye-donation pledge.
CommandReply run_login_or_register(const CommandCall& call);
CommandReply run_save_eye_donation(const CommandCall& call);

}  // namespace corvessa
