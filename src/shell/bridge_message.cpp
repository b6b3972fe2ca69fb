/*
 * Turns page messages into requests, and turns replies and events back into scripts for a page.
 * parse_bridge_request first rewrites lone surrogate escapes, then reads the JSON and checks the
 * text id, exactly one name field, and the optional args. On failure it keeps whatever id it can
 * still find, so the caller can answer. reply_script, failure_script and event_script each build a
 * detail JSON text and wrap it, through dispatch_script, in a CustomEvent dispatch guarded by the
 * document's name.
 */
#include "shell/bridge_message.hpp"

#include <optional>

#include "core/base/json_read.hpp"

namespace corvessa {

namespace {

using Json = nlohmann::json;

// The detail crosses to the page's world as text: only text and numbers pass
// between script worlds unchanged. ASCII-only output keeps U+2028 and U+2029
// out of the script text.
std::string dispatch_script(std::string_view document, const std::string& detail_json) {
    // Writing with ensure_ascii escapes every non-ASCII character, and the replace handler
    // substitutes invalid UTF-8 instead of throwing. The quoted result is therefore also a valid
    // script string literal.
    auto literal = [](std::string_view text) {
        return Json(std::string(text)).dump(-1, ' ', true, Json::error_handler_t::replace);
    };
    return "if(window.__cvipcDocument===" + literal(document) +
           ")document.dispatchEvent(new CustomEvent(\"cvipc-deliver\",{detail:" +
           literal(detail_json) + "}));";
}

std::string reply_detail(std::string_view id, bool ok, std::string_view value_json) {
    // The id goes through the JSON writer, so a quote or backslash in it cannot break the object.
    // value_json is spliced in raw and must already be JSON.
    std::string detail = R"({"kind":"reply","id":)" + compact_json(std::string(id));
    detail += ok ? R"(,"ok":true,"value":)" : R"(,"ok":false,"value":)";
    detail += value_json;
    detail += '}';
    return detail;
}

ParsedRequest malformed(std::optional<std::string> id, std::string why) {
    return ParsedRequest{std::nullopt, std::move(id),
                         "malformed bridge message: " + std::move(why)};
}

// Reads exactly four hex digits of either case, starting at `at`. It gives none when fewer than
// four remain or one is not hex; for example, "d83d" gives 0xD83D.
std::optional<unsigned> hex4(std::string_view text, std::size_t at) {
    if (at + 4 > text.size()) return std::nullopt;
    unsigned value = 0;
    for (char c : text.substr(at, 4)) {
        value <<= 4;
        if (c >= '0' && c <= '9')
            value |= static_cast<unsigned>(c - '0');
        else if (c >= 'a' && c <= 'f')
            value |= static_cast<unsigned>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F')
            value |= static_cast<unsigned>(c - 'A' + 10);
        else
            return std::nullopt;
    }
    return value;
}

bool is_high(unsigned unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool is_low(unsigned unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// JSON.stringify writes a lone UTF-16 surrogate (half of a pasted emoji) as
// an escape that the reader refuses; such a text reads as U+FFFD instead.
std::string without_lone_surrogates(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    // Tracks whether the scan is inside a JSON string. An escaped quote never flips it, because a
    // backslash inside a string takes its next character with it.
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '"') in_string = !in_string;
        // Copied as is: everything outside strings, every non-backslash character, and a backslash
        // that ends the text.
        if (!in_string || c != '\\' || i + 1 == text.size()) {
            out += c;
            continue;
        }
        std::optional<unsigned> unit = text[i + 1] == 'u' ? hex4(text, i + 2) : std::nullopt;
        if (!unit) {  // any other escape, kept whole; a broken one the reader reports
            out.append(text.substr(i, 2));
            ++i;
            continue;
        }
        std::size_t length = 6;
        bool lone = is_low(*unit);
        if (is_high(*unit)) {
            const bool escape_follows = text.substr(i + 6, 2) == "\\u";
            std::optional<unsigned> next = escape_follows ? hex4(text, i + 8) : std::nullopt;
            lone = !next || !is_low(*next);
            if (!lone) length = 12;
        }
        out.append(lone ? std::string_view("\\ufffd") : text.substr(i, length));
        // Skips the rest of the escape just handled; the loop's ++i then steps past its last
        // character.
        i += length - 1;
    }
    return out;
}

// The id of a message that cannot be read whole (too deep), read from its
// top level alone; nothing below the top level is kept.
std::optional<std::string> top_level_id(std::string_view text) {
    // The callback drops every object or array opened below depth 0, so only top-level members are
    // built. With exceptions off, unparseable text gives a discarded value, which is not an
    // object, and so no id.
    Json top = Json::parse(
        text,
        [](int depth, Json::parse_event_t event, Json&) {
            const bool opens = event == Json::parse_event_t::object_start ||
                               event == Json::parse_event_t::array_start;
            return !opens || depth == 0;
        },
        false);
    if (!top.is_object()) return std::nullopt;
    auto id = top.find("id");
    if (id == top.end() || !id->is_string()) return std::nullopt;
    return id->get<std::string>();
}

}  // namespace

ParsedRequest parse_bridge_request(std::string_view text) {
    const bool escapes = text.find("\\u") != std::string_view::npos;
    const std::string repaired = escapes ? without_lone_surrogates(text) : std::string();
    if (escapes) text = repaired;
    JsonRead read = read_json(text);
    // When the read fails, a string id still found at the top level lets the page be told why.
    if (!read) return malformed(top_level_id(text), read.fault->text());
    Json& message = read.value;
    if (!message.is_object()) return malformed(std::nullopt, "not an object");
    auto id = message.find("id");
    if (id == message.end() || !id->is_string()) return malformed(std::nullopt, "no text id");
    std::string id_text = id->get<std::string>();

    auto cmd = message.find("cmd");
    auto op = message.find("op");
    // Having both fields and having neither are refused alike.
    if ((cmd == message.end()) == (op == message.end()))
        return malformed(id_text, "exactly one of cmd and op is needed");
    auto name = cmd != message.end() ? cmd : op;
    if (!name->is_string()) return malformed(id_text, "the name is not text");

    BridgeRequest request;
    request.id = std::move(id_text);
    request.kind = cmd != message.end() ? RequestKind::Command : RequestKind::Operation;
    request.name = name->get<std::string>();
    // A missing or null args keeps the default empty object; any other value, even an array or a
    // number, is taken as it is.
    if (auto args = message.find("args"); args != message.end() && !args->is_null())
        request.args = std::move(*args);
    return ParsedRequest{std::move(request), std::nullopt, {}};
}

std::string reply_script(std::string_view document, std::string_view id,
                         std::string_view value_json) {
    return dispatch_script(document, reply_detail(id, true, value_json));
}

std::string failure_script(std::string_view document, std::string_view id, std::string_view text) {
    // The failure text is encoded as a JSON string, so the page receives it as the value, with ok
    // false.
    return dispatch_script(document, reply_detail(id, false, compact_json(std::string(text))));
}

std::string event_script(std::string_view document, std::string_view event,
                         const nlohmann::json& payload) {
    // Unlike replies, an event detail carries no id, so every listening document can receive it.
    return dispatch_script(
        document,
        compact_json({{"kind", "event"}, {"event", std::string(event)}, {"payload", payload}}));
}

}  // namespace corvessa
