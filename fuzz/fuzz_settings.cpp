// Any JSON value through the settings reader. A refusal must say why; an
// accepted value must write out as JSON that reads back to the same settings.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string_view>

#include "core/records.hpp"

namespace {

[[noreturn]] void fault(const char* what, std::string_view detail) {
    std::fprintf(stderr, "fuzz_settings: %s: %.*s\n", what, static_cast<int>(detail.size()),
                 detail.data());
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const nlohmann::json value = nlohmann::json::parse(text, nullptr, false);
    if (value.is_discarded()) return -1;  // not JSON: nothing for the reader to see

    const corvessa::SettingsRead read = corvessa::settings_from_json(value);
    if (!read.settings) {
        if (read.failure.empty()) fault("refused without a reason", text);
        return 0;
    }
    if (!read.failure.empty()) fault("accepted with a failure text", read.failure);

    const std::string written = corvessa::settings_to_json(*read.settings);
    const nlohmann::json again = nlohmann::json::parse(written, nullptr, false);
    if (again.is_discarded()) fault("written settings are not JSON", written);
    const corvessa::SettingsRead reread = corvessa::settings_from_json(again);
    if (!reread.settings) fault("written settings do not read back", reread.failure);
    if (!(*reread.settings == *read.settings)) fault("settings changed on the way round", written);
    return 0;
}
