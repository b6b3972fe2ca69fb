#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/result.hpp"

namespace corvessa {

enum class RequestKind { Command, Operation };

// One page request: {"id": text, "cmd"|"op": text, "args": any}.
struct BridgeRequest {
    std::string id;
    RequestKind kind = RequestKind::Command;
    std::string name;
    nlohmann::json args = nlohmann::json::object();
};

struct ParsedRequest {
    std::optional<BridgeRequest> request;
    // A malformed message that still names an id can be answered there.
    std::optional<std::string> id;
    std::string failure;
};

ParsedRequest parse_bridge_request(std::string_view text);

// The scripts that hand a reply or an event to one document, run in the
// channel's world, where the relay named its document; any other document
// of the view drops them. The page reads what they carry as JSON text, which
// the JSON writer puts into the script as a string, so no page or service
// text can become code.
//
// A successful reply carries its value as the JSON text the command wrote
// (settings and pledges in field order), passed on unread; a failure its text.
std::string reply_script(std::string_view document, std::string_view id,
                         std::string_view value_json);
std::string failure_script(std::string_view document, std::string_view id, std::string_view text);
std::string event_script(std::string_view document, std::string_view event,
                         const nlohmann::json& payload);

}  // namespace corvessa
