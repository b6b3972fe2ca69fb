#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "core/base/result.hpp"
#include "core/env.hpp"

namespace corvessa {

// Blocking calls to the maker's web service; each builds its own client.
Result<nlohmann::json> service_get(const ServiceConfig& config, const std::string& path);
Result<nlohmann::json> service_post(const ServiceConfig& config, const std::string& path,
                                    nlohmann::json body);

Result<void> send_heartbeat(const ServiceConfig& config, const std::string& device_id,
                            const std::string& full_name, const std::string& event_type);
Result<void> register_with_service(const ServiceConfig& config, const std::string& device_id,
                                   const std::string& full_name, const std::string& mobile,
                                   const std::string& email);
Result<void> sync_pledge_to_service(const ServiceConfig& config, const std::string& device_id,
                                    const std::string& full_name, const std::string& mobile,
                                    const std::string& email, bool willing,
                                    const std::string& note);
Result<nlohmann::json> send_patient_query(const ServiceConfig& config,
                                          const std::string& patient_name, const std::string& city,
                                          const std::string& email, const std::string& phone,
                                          const std::string& message, std::int64_t doctor_id);

// How a reply read to its end is used: by its status, then its body as one
// JSON value. Both calls above end here.
Result<nlohmann::json> use_reply(const ServiceConfig& config, long status, const std::string& body);

// The pieces of the failure texts: the phrase the HTTP standard gives a
// status ("<unknown status code>" when it gives none), and a text with every
// occurrence of the service key masked.
std::string_view reason_phrase(long status);
std::string without_key(std::string text, std::string_view key);

// The settings of the build.
ServiceConfig build_service_config();

}  // namespace corvessa
