/*
 * Checks and trims sign-up details, registers the device with the web service, stores the sign-up,
 * and keeps the eye donation pledge in step with the service. The database in AppState is shared
 * behind a lock that each step takes only for its own read or write, so no lock is held during a
 * network call. Sign-up runs these steps in order: check the details, get the device id, register
 * remotely, save locally, send the heartbeat, restart the countdown and read the settings fresh.
 */
#include "core/service/signup.hpp"

#include <cstdint>

#include "core/base/utf8.hpp"
#include "core/reminding/countdown.hpp"
#include "core/service/service_client.hpp"
#include "core/store/storage.hpp"

namespace corvessa {

namespace {

// These are the Unicode White_Space code points: tab to carriage return, space, next line, the
// no-break spaces, the ogham space mark, U+2000 to U+200A, the line and paragraph separators, the
// medium mathematical space and the ideographic space; the zero-width space U+200B is not among
// them.
bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

Result<Settings> read_settings(AppState& state) {
    auto db = TRY(lock_or_fail(state.db));
    return load_settings(*db);
}

Result<std::string> device_id(AppState& state) {
    auto db = TRY(lock_or_fail(state.db));
    return get_or_create_device_id(*db);
}

struct SignUp {
    std::string name;
    std::string mobile;  // digits only
    std::string email;
};

Result<SignUp> check_sign_up(const std::string& full_name, const std::string& mobile,
                             const std::string& email) {
    SignUp s{trim_white_space(full_name), trim_white_space(mobile), trim_white_space(email)};
    if (s.name.empty()) return fail("Full name is required.");
    if (s.mobile.empty()) return fail("Mobile number is required.");
    // Emptiness is tested before the digits are picked, so "abc" passes that test and then fails
    // the length test with zero digits.
    s.mobile = digits_only(s.mobile);
    // Ten or more digits pass: "+91 98765 43210" keeps the twelve digits 919876543210, and those
    // are stored as they are.
    if (s.mobile.size() < 10) return fail("Enter a valid 10-digit mobile number.");
    // Only an '@' and a '.' anywhere in the text are needed, so "a.b@c" passes.
    if (s.email.empty() || s.email.find('@') == std::string::npos ||
        s.email.find('.') == std::string::npos)
        return fail("Valid email address is required.");
    return s;
}

}  // namespace

std::string digits_only(std::string_view text) {
    std::string digits;
    for (char c : text)
        if (c >= '0' && c <= '9') digits.push_back(c);
    return digits;
}

std::string trim_white_space(std::string_view text) {
    // begin stays at the text's size until the first non-white character is found; end is the byte
    // just past the last one. "  ab " gives begin 2 and end 4, hence "ab"; an empty or all-white
    // text leaves begin at the size and end at 0.
    std::size_t begin = text.size();
    std::size_t end = 0;
    for (std::size_t i = 0; i < text.size();) {
        // A malformed sequence decodes as U+FFFD, which is no white space.
        Utf8Char c = decode_utf8(text, i);
        if (!is_white_space(c.point)) {
            if (begin == text.size()) begin = i;
            end = i + c.length;
        }
        i += c.length;
    }
    if (begin >= end) return {};
    return std::string(text.substr(begin, end - begin));
}

Result<Settings> login_or_register(const AppHandle& app, AppState& state,
                                   const std::string& full_name, const std::string& mobile,
                                   const std::string& email) {
    const SignUp s = TRY(check_sign_up(full_name, mobile, email));
    const std::string id = TRY(device_id(state));
    const ServiceConfig& service = app->env().service;
    // Nothing is stored until the service has taken the sign-up.
    TRY(register_with_service(service, id, s.name, s.mobile, s.email));
    {
        auto db = TRY(lock_or_fail(state.db));
        TRY(save_registration(*db, id, s.name, s.mobile, s.email));
    }
    (void)send_heartbeat(service, id, s.name, "registration");
    // Reached only once the service has taken the sign-up and it is stored; a failure of either
    // returns before this.
    start_reminder_loop(app);
    return read_settings(state);
}

Result<void> save_eye_donation(const ServiceConfig& service, AppState& state, bool willing,
                               const std::string& note) {
    const Settings settings = TRY(read_settings(state));
    if (!settings.registered) return fail("Not registered. Please register first.");

    // The pledge is built from the stored settings, with user_id as its device id; only willing
    // and note come from the caller.
    EyeDonationPledge pledge{
        settings.user_id, settings.full_name, settings.mobile, settings.email, willing, note,
        utc_timestamp()};
    {
        auto db = TRY(lock_or_fail(state.db));
        TRY(upsert_pledge(*db, pledge));
    }
    // A refused pledge stays stored, marked as not synced.
    TRY(sync_pledge_to_service(service, pledge.device_id, pledge.full_name, pledge.mobile,
                               pledge.email, willing, note));
    // The lock is taken again only after the sync has returned.
    auto db = TRY(lock_or_fail(state.db));
    TRY(mark_pledge_synced(*db));
    return {};
}

}  // namespace corvessa
