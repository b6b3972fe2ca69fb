#pragma once

#include <string>
#include <string_view>

#include "core/app_state.hpp"
#include "core/base/result.hpp"
#include "core/env.hpp"
#include "core/shell.hpp"
#include "core/store/records.hpp"

namespace corvessa {

// Only the characters "0" to "9", in order; digits of other scripts are dropped.
std::string digits_only(std::string_view text);

// The text without Unicode white space at either end.
std::string trim_white_space(std::string_view text);

// Checks the details, signs up with the web service and only then stores
// them, reports the sign-up and restarts the countdown.
Result<Settings> login_or_register(const AppHandle& app, AppState& state,
                                   const std::string& full_name, const std::string& mobile,
                                   const std::string& email);

// Stores the pledge of a signed-up user, sends it and marks it synced once
// the service has taken it.
Result<void> save_eye_donation(const ServiceConfig& service, AppState& state, bool willing,
                               const std::string& note);

}  // namespace corvessa
