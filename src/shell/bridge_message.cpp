#include "shell/bridge_message.hpp"

namespace corvessa {

namespace {

using Json = nlohmann::json;

std::string dispatch_script(const nlohmann::ordered_json& detail) {
    // ASCII-only output keeps U+2028 and U+2029 out of the script text.
    return "window.dispatchEvent(new CustomEvent(\"cvipc\",{detail:" +
           detail.dump(-1, ' ', true, Json::error_handler_t::replace) + "}));";
}

ParsedRequest malformed(std::optional<std::string> id, std::string why) {
    return ParsedRequest{std::nullopt, std::move(id),
                         "malformed bridge message: " + std::move(why)};
}

}  // namespace

ParsedRequest parse_bridge_request(std::string_view text) {
    Json message = Json::parse(text, nullptr, false);
    if (message.is_discarded()) return malformed(std::nullopt, "not JSON");
    if (!message.is_object()) return malformed(std::nullopt, "not an object");
    auto id = message.find("id");
    if (id == message.end() || !id->is_string()) return malformed(std::nullopt, "no text id");
    std::string id_text = id->get<std::string>();

    auto cmd = message.find("cmd");
    auto op = message.find("op");
    if ((cmd == message.end()) == (op == message.end()))
        return malformed(id_text, "exactly one of cmd and op is needed");
    auto name = cmd != message.end() ? cmd : op;
    if (!name->is_string()) return malformed(id_text, "the name is not text");

    BridgeRequest request;
    request.id = std::move(id_text);
    request.kind = cmd != message.end() ? RequestKind::Command : RequestKind::Operation;
    request.name = name->get<std::string>();
    if (auto args = message.find("args"); args != message.end() && !args->is_null())
        request.args = std::move(*args);
    return ParsedRequest{std::move(request), std::nullopt, {}};
}

std::string reply_script(std::string_view id, bool ok, const nlohmann::ordered_json& value) {
    return dispatch_script(nlohmann::ordered_json{
        {"kind", "reply"}, {"id", std::string(id)}, {"ok", ok}, {"value", value}});
}

std::string event_script(std::string_view event, const nlohmann::json& payload) {
    return dispatch_script(nlohmann::ordered_json{
        {"kind", "event"}, {"event", std::string(event)}, {"payload", payload}});
}

}  // namespace corvessa
