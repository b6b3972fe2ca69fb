/*
 * Builds the JSON bodies for the web service's endpoints, sends them by GET or POST, and turns
 * each reply into a result. A transport failure passes through unchanged, any status outside 2xx
 * becomes a failure text with the service key masked, and a 2xx body is parsed as one JSON value.
 * Registration and pledge sync also require the reply to carry `success: true`; heartbeat and
 * patient query do not. build_service_config supplies the base address, the key and a 20-second
 * timeout.
 */
#include "core/service_client.hpp"

#include <utility>

#include "core/build_config.hpp"
#include "core/http.hpp"
#include "core/json_read.hpp"
#include "core/storage.hpp"

namespace corvessa {

namespace {

using Json = nlohmann::json;

constexpr const char* kAppVersion = "1.0.0";
constexpr const char* kPlatform = "desktop";
constexpr std::chrono::milliseconds kServiceTimeout{20000};

// Leading slashes of the path are dropped, so base and path meet at exactly one slash:
// "//stats.php" gives base_url + "/stats.php", and an empty or all-slash path gives base_url +
// "/". A slash at the end of base_url is kept.
std::string address(const ServiceConfig& config, const std::string& path) {
    size_t start = path.find_first_not_of('/');
    return config.base_url + "/" + (start == std::string::npos ? "" : path.substr(start));
}

Result<Json> parse_reply(const ServiceConfig& config, const std::string& body) {
    JsonRead read = read_json(body);
    if (read) return std::move(read.value);
    // The parser's fault text and the whole body both go into the failure, with the service key
    // masked.
    return fail(
        http::without_key("Invalid JSON: " + read.fault->text() + " (" + body + ")", config.key));
}

// A transport failure is the result as it stands.
Result<Json> finish(const ServiceConfig& config, Result<http::Reply> reply) {
    if (!reply) return std::move(reply).take_error();
    return use_reply(config, reply->status, reply->body);
}

std::string compact(const Json& value) {
    // Writes with no indentation and keeps non-ASCII as UTF-8; invalid UTF-8 in strings is
    // replaced by U+FFFD instead of throwing.
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Only an object whose `success` is the literal true counts as accepted.
Result<void> acceptance(const ServiceConfig& config, Result<Json> reply, const char* fallback) {
    if (!reply) return std::move(reply).take_error();
    const Json& value = *reply;
    // Transport, status and JSON failures come first, and a non-object reply gets the fallback
    // text. Of the rest, {"success":1} and {"success":"true"} are refused, and
    // {"success":false,"message":"Duplicate"} fails with "Duplicate".
    if (!value.is_object()) return fail(fallback);
    auto success = value.find("success");
    if (success != value.end() && success->is_boolean() && success->get<bool>()) return {};
    auto message = value.find("message");
    if (message != value.end() && message->is_string())
        return fail(http::without_key(message->get<std::string>(), config.key));
    return fail(fallback);
}

}  // namespace

// The status is looked at only now that the whole body is read.
Result<nlohmann::json> use_reply(const ServiceConfig& config, long status,
                                 const std::string& body) {
    // Any status outside 200 to 299 fails, 3xx included: a 404 with body "gone" gives "HTTP 404
    // Not Found: gone", with the key masked.
    if (status < 200 || status > 299) {
        std::string head =
            "HTTP " + std::to_string(status) + " " + std::string(http::reason_phrase(status));
        return fail(http::without_key(head + ": " + body, config.key));
    }
    return parse_reply(config, body);
}

Result<nlohmann::json> service_get(const ServiceConfig& config, const std::string& path) {
    return finish(config, http::get(config, address(config, path)));
}

Result<nlohmann::json> service_post(const ServiceConfig& config, const std::string& path,
                                    nlohmann::json body) {
    std::string text = compact(body);
    // The tree is dropped once it is serialized, so only the text is held through the blocking
    // request.
    body = nullptr;
    return finish(config, http::post_json(config, address(config, path), text));
}

Result<void> send_heartbeat(const ServiceConfig& config, const std::string& device_id,
                            const std::string& full_name, const std::string& event_type) {
    Json body = Json::object();
    body["app_version"] = kAppVersion;
    body["device_id"] = device_id;
    body["event_type"] = event_type;
    body["full_name"] = full_name;
    body["platform"] = kPlatform;
    body["reported_at"] = utc_timestamp();
    // Only transport, status and JSON failures count; the content of the reply is not looked at.
    auto reply = service_post(config, "heartbeat.php", std::move(body));
    if (!reply) return std::move(reply).take_error();
    return {};
}

Result<void> register_with_service(const ServiceConfig& config, const std::string& device_id,
                                   const std::string& full_name, const std::string& mobile,
                                   const std::string& email) {
    // One timestamp serves both activation and terms acceptance, so the two always match.
    std::string accepted_at = utc_timestamp();
    Json body = Json::object();
    body["activated_at"] = accepted_at;
    body["app_version"] = kAppVersion;
    body["device_id"] = device_id;
    body["email"] = email;
    body["full_name"] = full_name;
    body["mobile"] = mobile;
    body["platform"] = kPlatform;
    body["sync_source"] = kPlatform;
    body["terms_accepted_at"] = accepted_at;
    return acceptance(config, service_post(config, "register.php", std::move(body)),
                      "Registration failed");
}

Result<void> sync_pledge_to_service(const ServiceConfig& config, const std::string& device_id,
                                    const std::string& full_name, const std::string& mobile,
                                    const std::string& email, bool willing,
                                    const std::string& note) {
    Json body = Json::object();
    body["app_version"] = kAppVersion;
    body["device_id"] = device_id;
    body["email"] = email;
    body["full_name"] = full_name;
    body["mobile"] = mobile;
    body["note"] = note;
    body["platform"] = kPlatform;
    body["willing"] = willing;
    return acceptance(config, service_post(config, "eye_donation.php", std::move(body)),
                      "Donation save failed");
}

Result<nlohmann::json> send_patient_query(const ServiceConfig& config,
                                          const std::string& patient_name, const std::string& city,
                                          const std::string& email, const std::string& phone,
                                          const std::string& message, std::int64_t doctor_id) {
    Json body = Json::object();
    body["city"] = city;
    body["doctor_id"] = doctor_id;
    body["email"] = email;
    body["message"] = message;
    body["patient_name"] = patient_name;
    body["phone"] = phone;
    // The parsed reply goes back whole, with no success check.
    return service_post(config, "patient_query.php", std::move(body));
}

ServiceConfig build_service_config() {
    return ServiceConfig{build::kServiceBaseUrl, build::kServiceKey, kServiceTimeout};
}

}  // namespace corvessa
