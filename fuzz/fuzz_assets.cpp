// The asset table with any key, and a table whose one stream is the input.
//
// The embedded table must find exactly its own keys and decode each of them.
// A fuzzed stream either decodes completely or gives nothing; what it gives
// must match the one-shot decoder, and the same bytes with one byte more or
// one byte fewer must give nothing, since a stream has to end exactly.

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string_view>
#include <vector>

#include "shell/assets.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;

[[noreturn]] void fault(const char* what, std::string_view detail) {
    std::fprintf(stderr, "fuzz_assets: %s: %.*s\n", what, static_cast<int>(detail.size()),
                 detail.data());
    std::abort();
}

void check_embedded_key(std::string_view key) {
    const corvessa::AssetTable& table = corvessa::embedded_assets();
    const auto listed = std::ranges::any_of(
        table.list(), [key](const corvessa::AssetEntry& e) { return e.key == key; });
    const auto found = table.get(key);
    if (listed && !found) fault("a listed key does not decode", key);
    if (!listed && found) fault("an unlisted key was found", key);
}

std::optional<Bytes> table_get(std::span<const std::uint8_t> stream) {
    const std::array<corvessa::AssetEntry, 1> entries{{{"/fuzzed.bin", stream}}};
    const corvessa::AssetTable table(entries, {});
    if (table.get("/FUZZED.bin") || table.get("/fuzzed.bin/") || table.get("fuzzed.bin"))
        fault("a key that differs was found", "/fuzzed.bin");
    return table.get("/fuzzed.bin");
}

bool one_shot_gives(std::span<const std::uint8_t> stream, const Bytes& expected) {
    Bytes out(expected.size() + 1);
    std::size_t size = out.size();
    if (BrotliDecoderDecompress(stream.size(), stream.data(), &size, out.data()) !=
        BROTLI_DECODER_RESULT_SUCCESS)
        return false;
    out.resize(size);
    return out == expected;
}

void check_fuzzed_stream(std::span<const std::uint8_t> stream) {
    const std::string_view shown(reinterpret_cast<const char*>(stream.data()), stream.size());
    const auto decoded = table_get(stream);
    if (!decoded) return;
    if (!one_shot_gives(stream, *decoded)) fault("differs from the one-shot decoder", shown);
    if (table_get(stream) != decoded) fault("two reads differ", shown);
    if (table_get(stream.first(stream.size() - 1))) fault("a truncated stream decoded", shown);
    Bytes longer(stream.begin(), stream.end());
    longer.push_back(0);
    if (table_get(longer)) fault("a stream with a byte after its end decoded", shown);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> input(data, size);
    check_embedded_key(std::string_view(reinterpret_cast<const char*>(data), size));
    check_fuzzed_stream(input);
    return 0;
}
