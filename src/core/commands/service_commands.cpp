/*
 * Command bodies that only ask the web service. Each one reads its arguments, then either builds a
 * path for a GET or sends the patient query, and answers with the service's JSON written
 * compactly. An argument failure returns before any request is made.
 */
#include <string>
#include <utility>

#include "core/base/json_read.hpp"
#include "core/commands/command_bodies.hpp"
#include "core/service/service_client.hpp"

namespace corvessa {

namespace {

const ServiceConfig& service_of(const CommandCall& call) { return call.app->env().service; }

// The service's value goes to the page written again from its parsed form.
CommandReply reply_of(Result<Json> value) { return compact_json(TRY(std::move(value))); }

// `path` is relative to the service's base URL, and the GET's failure text becomes the reply
// unchanged.
CommandReply get_path(const CommandCall& call, const std::string& path) {
    return reply_of(service_get(service_of(call), path));
}

}  // namespace

CommandReply run_fetch_news(const CommandCall& call) {
    const std::int64_t limit = TRY(arg_int(call, "limit"));
    // The limit goes into the query as plain decimal text, so limit 5 gives
    // "news.php?target=desktop&limit=5". A negative value is passed through as written.
    return get_path(call, "news.php?target=desktop&limit=" + std::to_string(limit));
}

CommandReply run_fetch_doctor_desk(const CommandCall& call) {
    const std::int64_t limit = TRY(arg_int(call, "limit"));
    return get_path(call, "doctor_desk.php?limit=" + std::to_string(limit));
}

CommandReply run_submit_patient_query(const CommandCall& call) {
    const std::string patient_name = TRY(arg_text(call, "patientName"));
    const std::string city = TRY(arg_text(call, "city"));
    const std::string email = TRY(arg_text(call, "email"));
    const std::string phone = TRY(arg_text(call, "phone"));
    const std::string message = TRY(arg_text(call, "message"));
    // The arguments are read in this order, so a call missing both city and doctorId reports city.
    const std::int64_t doctor_id = TRY(arg_int(call, "doctorId"));
    return reply_of(
        send_patient_query(service_of(call), patient_name, city, email, phone, message, doctor_id));
}

CommandReply run_fetch_stats(const CommandCall& call) { return get_path(call, "stats.php"); }

CommandReply run_check_app_update(const CommandCall& call) { return get_path(call, "version.php"); }

CommandReply run_fetch_doctors_list(const CommandCall& call) {
    return get_path(call, "doctors_list.php");
}

}  // namespace corvessa
