#pragma once

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace corvessa {

// A reply or event script as the page's end reads it: the document it is
// meant for and the detail, in the member order it was written in.
struct Delivery {
    std::string document;
    nlohmann::ordered_json detail;
};

// The script is a fixed call around two JSON texts, the document's name and
// the detail as a string; whatever a page or the service sent stays inside
// them. Any other form fails the test.
inline Delivery read_delivery(std::string_view script) {
    using Ordered = nlohmann::ordered_json;
    constexpr std::string_view head = "if(window.__cvipcDocument===";
    constexpr std::string_view middle =
        ")document.dispatchEvent(new CustomEvent(\"cvipc-deliver\",{detail:";
    constexpr std::string_view tail = "}));";
    for (unsigned char ch : script) EXPECT_LT(ch, 0x80) << "non-ASCII byte in " << script;
    const auto split = script.find(middle);
    if (!script.starts_with(head) || split == std::string_view::npos || !script.ends_with(tail) ||
        split + middle.size() + tail.size() > script.size()) {
        ADD_FAILURE() << "a script of another form: " << script;
        return {};
    }
    const std::string_view name = script.substr(head.size(), split - head.size());
    const std::string_view text =
        script.substr(split + middle.size(), script.size() - split - middle.size() - tail.size());
    return {Ordered::parse(name).get<std::string>(),
            Ordered::parse(Ordered::parse(text).get<std::string>())};
}

}  // namespace corvessa
