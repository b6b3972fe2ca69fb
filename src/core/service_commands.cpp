/*
 * Serves the page commands that read from or post to the web service. Each command reads its
 * arguments from the call and returns the first argument failure as its reply. It then makes one
 * blocking service call and returns the parsed JSON serialized again; a service failure becomes
 * the reply as it stands.
 */
#include <string>
#include <utility>

#include "core/command.hpp"
#include "core/service_client.hpp"

namespace corvessa {

namespace {

const ServiceConfig& service_of(const CommandCall& call) { return call.app->env().service; }

// The service's value goes to the page written again from its parsed form.
CommandReply reply_of(Result<Json> value) {
    if (!value) return std::move(value).take_error();
    return to_reply(*value);
}

// Every GET command goes through here, with a path relative to the service's base address.
CommandReply get_path(const CommandCall& call, const std::string& path) {
    return reply_of(service_get(service_of(call), path));
}

CommandReply fetch_news(const CommandCall& call) {
    auto limit = arg_int(call, "limit");
    if (!limit) return std::move(limit).take_error();
    // The limit goes in unchecked: 5 gives "news.php?target=desktop&limit=5", and -1 gives
    // "limit=-1".
    return get_path(call, "news.php?target=desktop&limit=" + std::to_string(*limit));
}

CommandReply fetch_doctor_desk(const CommandCall& call) {
    auto limit = arg_int(call, "limit");
    if (!limit) return std::move(limit).take_error();
    return get_path(call, "doctor_desk.php?limit=" + std::to_string(*limit));
}

CommandReply submit_patient_query(const CommandCall& call) {
    auto patient_name = arg_text(call, "patientName");
    if (!patient_name) return std::move(patient_name).take_error();
    auto city = arg_text(call, "city");
    if (!city) return std::move(city).take_error();
    auto email = arg_text(call, "email");
    if (!email) return std::move(email).take_error();
    auto phone = arg_text(call, "phone");
    if (!phone) return std::move(phone).take_error();
    auto message = arg_text(call, "message");
    if (!message) return std::move(message).take_error();
    auto doctor_id = arg_int(call, "doctorId");
    // doctorId must read as an integer; the other five arguments must read as text.
    if (!doctor_id) return std::move(doctor_id).take_error();
    return reply_of(send_patient_query(service_of(call), *patient_name, *city, *email, *phone,
                                       *message, *doctor_id));
}

}  // namespace

std::span<const Command> service_commands() {
    // The table is built once, on the first call, and the returned span stays valid for the rest
    // of the program.
    static const Command table[] = {
        {"fetch_news", fetch_news},
        {"fetch_stats", [](const CommandCall& call) { return get_path(call, "stats.php"); }},
        {"check_app_update", [](const CommandCall& call) { return get_path(call, "version.php"); }},
        {"fetch_doctor_desk", fetch_doctor_desk},
        {"fetch_doctors_list",
         [](const CommandCall& call) { return get_path(call, "doctors_list.php"); }},
        {"submit_patient_query", submit_patient_query},
    };
    return table;
}

}  // namespace corvessa
