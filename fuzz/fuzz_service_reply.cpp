// Any bytes as the body of a service reply, along the whole way to the page:
// decoded, read, written as the command's reply and passed on unread in the
// reply script. Nothing may crash on the way, and the script must carry
// exactly the value or the failure text.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "core/base/json_read.hpp"
#include "core/service/http.hpp"
#include "core/service/service_client.hpp"
#include "shell/bridge_message.hpp"

namespace {

using Ordered = nlohmann::ordered_json;

[[noreturn]] void fault(const char* what, std::string_view detail) {
    std::fprintf(stderr, "fuzz_service_reply: %s: %.*s\n", what,
                 static_cast<int>(std::min<std::size_t>(detail.size(), 2000)), detail.data());
    std::abort();
}

constexpr std::string_view kScriptStart =
    "if(window.__cvipcDocument===\"d\")"
    "document.dispatchEvent(new CustomEvent(\"cvipc-deliver\",{detail:";
constexpr std::string_view kScriptEnd = "}));";

// The detail object that the script hands to the page, as the page reads it.
Ordered detail_of(const std::string& script) {
    std::string_view text(script);
    if (!text.starts_with(kScriptStart) || !text.ends_with(kScriptEnd))
        fault("reply script has another form", script);
    text.remove_prefix(kScriptStart.size());
    text.remove_suffix(kScriptEnd.size());
    for (char c : text)
        if (static_cast<unsigned char>(c) >= 0x80) fault("reply script is not ASCII", script);
    const Ordered carried = Ordered::parse(text, nullptr, false);
    if (!carried.is_string()) fault("reply script carries no JSON text", script);
    Ordered detail = Ordered::parse(carried.get<std::string>(), nullptr, false);
    if (detail.is_discarded()) fault("reply script holds no JSON", script);
    return detail;
}

Ordered reply_detail(bool ok, const Ordered& value) {
    return Ordered{{"kind", "reply"}, {"id", "7"}, {"ok", ok}, {"value", value}};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string raw(reinterpret_cast<const char*>(data), size);
    const corvessa::ServiceConfig config{"http://127.0.0.1:9/api", "fuzz-key", {}};
    const std::string body = corvessa::http::decode_body(raw, "application/json");
    const auto value = corvessa::use_reply(config, 200, body);

    if (!value) {
        const std::string& text = value.error();
        if (!text.starts_with("Invalid JSON: ")) fault("failure of another form", text);
        const Ordered detail = detail_of(corvessa::failure_script("d", "7", text));
        if (detail != reply_detail(false, text)) fault("failure text changed on the way", text);
        return 0;
    }
    // What a command gives the shell, and what the shell makes of it.
    const std::string reply = corvessa::compact_json(value.value());
    const corvessa::JsonRead reread = corvessa::read_json(reply);
    if (!reread) fault("command reply does not read back", reread.fault->text());
    // Compared as written: a big whole number reads back as the
    // floating-point number it was written as.
    if (corvessa::compact_json(reread.value) != reply)
        fault("value changed in the command reply", reply);
    const Ordered page_value = Ordered::parse(reply, nullptr, false);
    if (page_value.is_discarded()) fault("the page cannot read the command reply", reply);

    const Ordered detail = detail_of(corvessa::reply_script("d", "7", reply));
    if (detail != reply_detail(true, page_value)) fault("value changed in the reply script", reply);
    return 0;
}
