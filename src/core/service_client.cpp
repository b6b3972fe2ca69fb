#include "core/service_client.hpp"

#include <utility>

#include "core/build_config.hpp"
#include "core/http.hpp"
#include "core/storage.hpp"

namespace corvessa {

namespace {

using Json = nlohmann::json;

constexpr const char* kAppVersion = "1.0.0";
constexpr const char* kPlatform = "desktop";
constexpr std::chrono::milliseconds kServiceTimeout{20000};

std::string address(const ServiceConfig& config, const std::string& path) {
    size_t start = path.find_first_not_of('/');
    return config.base_url + "/" + (start == std::string::npos ? "" : path.substr(start));
}

// Builds the value like the DOM parser does and keeps where and why parsing
// stopped, so a fault can be described without an exception.
class ReplyReader {
public:
    explicit ReplyReader(Json& root) : m_dom(root, false) {}

    bool null() { return m_dom.null(); }
    bool boolean(bool v) { return m_dom.boolean(v); }
    bool number_integer(Json::number_integer_t v) { return m_dom.number_integer(v); }
    bool number_unsigned(Json::number_unsigned_t v) { return m_dom.number_unsigned(v); }
    bool number_float(Json::number_float_t v, const Json::string_t& s) {
        return m_dom.number_float(v, s);
    }
    bool string(Json::string_t& v) { return m_dom.string(v); }
    bool binary(Json::binary_t& v) { return m_dom.binary(v); }
    bool start_object(std::size_t n) { return m_dom.start_object(n); }
    bool key(Json::string_t& v) { return m_dom.key(v); }
    bool end_object() { return m_dom.end_object(); }
    bool start_array(std::size_t n) { return m_dom.start_array(n); }
    bool end_array() { return m_dom.end_array(); }

    template <class Exception>
    bool parse_error(std::size_t position, const std::string&, const Exception& ex) {
        m_position = position;
        m_reason = ex.what();
        return false;
    }

    std::size_t position() const { return m_position; }
    const std::string& reason() const { return m_reason; }

private:
    nlohmann::detail::json_sax_dom_parser<Json> m_dom;
    std::size_t m_position = 0;
    std::string m_reason;
};

// The reader's own text without its exception tag and its position, which
// is given again below in lines and columns.
std::string bare_reason(std::string reason) {
    if (size_t tag = reason.find("] ");
        reason.starts_with("[json.exception.") && tag != std::string::npos)
        reason.erase(0, tag + 2);
    if (size_t colon = reason.find(": ");
        reason.starts_with("parse error") && colon != std::string::npos)
        reason.erase(0, colon + 2);
    return reason;
}

// The reader counts bytes read, the faulty one included; people count lines
// and characters from 1.
std::string line_and_column(const std::string& text, std::size_t bytes_read) {
    std::size_t fault = bytes_read > 0 ? bytes_read - 1 : 0;
    std::size_t line = 1, column = 1;
    for (std::size_t i = 0; i < fault && i < text.size(); ++i) {
        auto c = static_cast<unsigned char>(text[i]);
        if (c == '\n') {
            ++line;
            column = 1;
        } else if ((c & 0xC0) != 0x80) {
            ++column;
        }
    }
    return "line " + std::to_string(line) + ", column " + std::to_string(column);
}

Result<Json> parse_reply(const ServiceConfig& config, const std::string& body) {
    Json value;
    ReplyReader reader(value);
    bool parsed = false;
    try {
        parsed = Json::sax_parse(body, &reader);
    } catch (const std::exception& e) {
        return fail(http::without_key("Invalid JSON: " + std::string(e.what()) + " (" + body + ")",
                                      config.key));
    }
    if (parsed) return value;
    std::string description =
        bare_reason(reader.reason()) + " at " + line_and_column(body, reader.position());
    return fail(http::without_key("Invalid JSON: " + description + " (" + body + ")", config.key));
}

// The status is looked at only now that the whole body is read.
Result<Json> use_reply(const ServiceConfig& config, Result<http::Reply> reply) {
    if (!reply) return std::move(reply).take_error();
    long status = reply->status;
    if (status < 200 || status > 299) {
        std::string head =
            "HTTP " + std::to_string(status) + " " + std::string(http::reason_phrase(status));
        return fail(http::without_key(head + ": " + reply->body, config.key));
    }
    return parse_reply(config, reply->body);
}

std::string compact(const Json& value) {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Only an object whose `success` is the literal true counts as accepted.
Result<void> acceptance(const ServiceConfig& config, Result<Json> reply, const char* fallback) {
    if (!reply) return std::move(reply).take_error();
    const Json& value = *reply;
    if (!value.is_object()) return fail(fallback);
    auto success = value.find("success");
    if (success != value.end() && success->is_boolean() && success->get<bool>()) return {};
    auto message = value.find("message");
    if (message != value.end() && message->is_string())
        return fail(http::without_key(message->get<std::string>(), config.key));
    return fail(fallback);
}

}  // namespace

Result<nlohmann::json> service_get(const ServiceConfig& config, const std::string& path) {
    return use_reply(config, http::get(config, address(config, path)));
}

Result<nlohmann::json> service_post(const ServiceConfig& config, const std::string& path,
                                    nlohmann::json body) {
    std::string text = compact(body);
    body = nullptr;
    return use_reply(config, http::post_json(config, address(config, path), text));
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
    auto reply = service_post(config, "heartbeat.php", std::move(body));
    if (!reply) return std::move(reply).take_error();
    return {};
}

Result<void> register_with_service(const ServiceConfig& config, const std::string& device_id,
                                   const std::string& full_name, const std::string& mobile,
                                   const std::string& email) {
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
    return service_post(config, "patient_query.php", std::move(body));
}

ServiceConfig build_service_config() {
    return ServiceConfig{build::kServiceBaseUrl, build::kServiceKey, kServiceTimeout};
}

}  // namespace corvessa
