/*
 * Builds the requests to the service and turns its replies into results. Each call assembles a
 * JSON object, and service_post compacts it and sends it to an address under the configured base.
 * finish then hands the reply to use_reply, which rejects statuses outside 200 to 299 and parses
 * the body. Calls that need a plain yes or no go one step further through acceptance. Failure
 * texts carrying text from the transport or the reply pass through without_key before callers see
 * them.
 */
#include "core/service/service_client.hpp"

#include <utility>

#include "core/base/build_config.hpp"
#include "core/base/json_read.hpp"
#include "core/env.hpp"
#include "core/service/http.hpp"

namespace corvessa {

namespace {

using Json = nlohmann::json;

// Sent as platform in every body here, and also as sync_source at registration.
constexpr const char* kPlatform = "desktop";

// Scanned front to back by reason_phrase; each code appears once, so the order only keeps the
// table readable.
const std::pair<long, std::string_view> kReasons[] = {
    {100, "Continue"},
    {101, "Switching Protocols"},
    {102, "Processing"},
    {103, "Early Hints"},
    {200, "OK"},
    {201, "Created"},
    {202, "Accepted"},
    {203, "Non-Authoritative Information"},
    {204, "No Content"},
    {205, "Reset Content"},
    {206, "Partial Content"},
    {207, "Multi-Status"},
    {208, "Already Reported"},
    {226, "IM Used"},
    {300, "Multiple Choices"},
    {301, "Moved Permanently"},
    {302, "Found"},
    {303, "See Other"},
    {304, "Not Modified"},
    {305, "Use Proxy"},
    {307, "Temporary Redirect"},
    {308, "Permanent Redirect"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {402, "Payment Required"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"},
    {408, "Request Timeout"},
    {409, "Conflict"},
    {410, "Gone"},
    {411, "Length Required"},
    {412, "Precondition Failed"},
    {413, "Content Too Large"},
    {414, "URI Too Long"},
    {415, "Unsupported Media Type"},
    {416, "Range Not Satisfiable"},
    {417, "Expectation Failed"},
    {421, "Misdirected Request"},
    {422, "Unprocessable Content"},
    {423, "Locked"},
    {424, "Failed Dependency"},
    {425, "Too Early"},
    {426, "Upgrade Required"},
    {428, "Precondition Required"},
    {429, "Too Many Requests"},
    {431, "Request Header Fields Too Large"},
    {451, "Unavailable For Legal Reasons"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway Timeout"},
    {505, "HTTP Version Not Supported"},
    {506, "Variant Also Negotiates"},
    {507, "Insufficient Storage"},
    {508, "Loop Detected"},
    {510, "Not Extended"},
    {511, "Network Authentication Required"},
};

// Every failure text of a service call is made here, with the key masked.
Error service_failure(const ServiceConfig& config, std::string text) {
    return fail(without_key(std::move(text), config.key));
}

std::string address(const ServiceConfig& config, const std::string& path) {
    size_t start = path.find_first_not_of('/');
    // Leading slashes of the path are dropped and exactly one is put back, so "//heartbeat.php"
    // and "heartbeat.php" both give base_url + "/heartbeat.php", and an empty path or "/" gives
    // base_url + "/". A slash at the end of base_url itself is not trimmed.
    return config.base_url + "/" + (start == std::string::npos ? "" : path.substr(start));
}

Result<Json> parse_reply(const ServiceConfig& config, const std::string& body) {
    JsonRead read = read_json(body);
    if (read) return std::move(read.value);
    // The text names the parser's fault and quotes the whole body, and the key is then masked in
    // it.
    return service_failure(config, "Invalid JSON: " + read.fault->text() + " (" + body + ")");
}

// A transport failure is the result as it stands.
Result<Json> finish(const ServiceConfig& config, Result<http::Reply> reply) {
    // There is no status or body to look at here, only the transport's text, masked.
    if (!reply) return service_failure(config, reply.error());
    http::Reply read = std::move(reply).value();
    return use_reply(config, read.status, read.body);
}

// Only an object whose `success` is the literal true counts as accepted.
Result<void> acceptance(const ServiceConfig& config, Result<Json> reply, const char* fallback) {
    // A failed call's error passes through as it stands, already masked.
    const Json value = TRY(std::move(reply));
    // Valid JSON that is not an object, such as an array or a bare true, is refused with the
    // caller's fallback text.
    if (!value.is_object()) return fail(fallback);
    auto success = value.find("success");
    // {"success":"true"} or {"success":1} is refused: the value must be a JSON boolean.
    if (success != value.end() && success->is_boolean() && success->get<bool>()) return {};
    // The service's own message is used only when it is a string; any other message, or none,
    // gives the fallback.
    auto message = value.find("message");
    if (message != value.end() && message->is_string())
        return service_failure(config, message->get<std::string>());
    return fail(fallback);
}

}  // namespace

// The status is looked at only now that the whole body is read.
Result<nlohmann::json> use_reply(const ServiceConfig& config, long status,
                                 const std::string& body) {
    // A 3xx reply fails here too, for example as "HTTP 301 Moved Permanently: " followed by the
    // body.
    if (status < 200 || status > 299) {
        return service_failure(config, "HTTP " + std::to_string(status) + " " +
                                           std::string(reason_phrase(status)) + ": " + body);
    }
    return parse_reply(config, body);
}

Result<nlohmann::json> service_get(const ServiceConfig& config, const std::string& path) {
    return finish(config, http::get(config, address(config, path)));
}

Result<nlohmann::json> service_post(const ServiceConfig& config, const std::string& path,
                                    nlohmann::json body) {
    std::string text = compact_json(body);
    // Only the text is sent, so the object is emptied before the request waits on the network
    // rather than held through it.
    body = nullptr;
    return finish(config, http::post_json(config, address(config, path), text));
}

Result<void> send_heartbeat(const ServiceConfig& config, const std::string& device_id,
                            const std::string& full_name, const std::string& event_type) {
    Json body = Json::object();
    body["app_version"] = build::kAppVersion;
    body["device_id"] = device_id;
    body["event_type"] = event_type;
    body["full_name"] = full_name;
    body["platform"] = kPlatform;
    // The time the body was built, not the time it reaches the service.
    body["reported_at"] = utc_timestamp();
    // Only the transport, the status and the JSON are checked; the reply's content is dropped, so
    // a reply with success false still counts as sent.
    TRY(service_post(config, "heartbeat.php", std::move(body)));
    return {};
}

Result<void> register_with_service(const ServiceConfig& config, const std::string& device_id,
                                   const std::string& full_name, const std::string& mobile,
                                   const std::string& email) {
    // One timestamp serves both fields, so activated_at and terms_accepted_at are always
    // identical.
    std::string accepted_at = utc_timestamp();
    Json body = Json::object();
    body["activated_at"] = accepted_at;
    body["app_version"] = build::kAppVersion;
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
    body["app_version"] = build::kAppVersion;
    body["device_id"] = device_id;
    body["email"] = email;
    body["full_name"] = full_name;
    body["mobile"] = mobile;
    body["note"] = note;
    body["platform"] = kPlatform;
    // Sent as a JSON boolean, not as text.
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
    // Sent as a JSON integer.
    body["doctor_id"] = doctor_id;
    body["email"] = email;
    body["message"] = message;
    body["patient_name"] = patient_name;
    body["phone"] = phone;
    // The reply object is handed back whole; unlike registration and the pledge, no success field
    // is checked.
    return service_post(config, "patient_query.php", std::move(body));
}

std::string_view reason_phrase(long status) {
    for (const auto& [code, phrase] : kReasons)
        if (code == status) return phrase;
    // Any code missing from the table, such as 299 or 0, gets this text.
    return "<unknown status code>";
}

std::string without_key(std::string text, std::string_view key) {
    // With key "ab", "xabyab" becomes "x[key withheld]y[key withheld]": the first match is at 1,
    // and the next search starts at 15, past the mask.
    constexpr std::string_view kMask = "[key withheld]";
    // An empty key would be found at every position, so the loop below would go on inserting masks
    // without end.
    if (key.empty()) return text;
    // The search goes on after the mask: a key may occur inside the mask.
    for (size_t at = text.find(key); at != std::string::npos;
         at = text.find(key, at + kMask.size()))
        text.replace(at, key.size(), kMask);
    return text;
}

ServiceConfig build_service_config() {
    return ServiceConfig{build::kServiceBaseUrl, build::kServiceKey};
}

}  // namespace corvessa
