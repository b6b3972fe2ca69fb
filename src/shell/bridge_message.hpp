#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"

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

// The scripts that hand a reply or an event to a page. Only the JSON writer
// builds them, so no page or service text can become code. A reply keeps the
// member order of its value: settings and pledges go out in field order.
std::string reply_script(std::string_view id, bool ok, const nlohmann::ordered_json& value);
std::string event_script(std::string_view event, const nlohmann::json& payload);

}  // namespace corvessa
