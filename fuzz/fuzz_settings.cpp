// Any JSON value through the settings reader. A refusal must say why; an
// accepted value must write out as JSON that reads back to the same settings.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "core/base/json_read.hpp"
#include "core/store/records.hpp"

namespace {

[[noreturn]] void fault(const char* what, std::string_view detail) {
    std::fprintf(stderr, "fuzz_settings: %s: %.*s\n", what, static_cast<int>(detail.size()),
                 detail.data());
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    // Read as the bridge reads a page's message, which keeps how a number was written.
    const corvessa::JsonRead value = corvessa::read_json(text);
    if (!value) return -1;  // not JSON: nothing for the reader to see

    const corvessa::SettingsRead read = corvessa::settings_from_json(value.value);
    if (!read.settings) {
        if (read.failure.empty()) fault("refused without a reason", text);
        return 0;
    }
    if (!read.failure.empty()) fault("accepted with a failure text", read.failure);

    const std::string written = corvessa::settings_to_json(*read.settings);
    const corvessa::JsonRead again = corvessa::read_json(written);
    if (!again) fault("written settings are not JSON", written);
    const corvessa::SettingsRead reread = corvessa::settings_from_json(again.value);
    if (!reread.settings) fault("written settings do not read back", reread.failure);
    if (!(*reread.settings == *read.settings)) fault("settings changed on the way round", written);
    return 0;
}
