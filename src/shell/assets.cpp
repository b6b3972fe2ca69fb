/*
 * Serves embedded files that are stored as brotli streams. An AssetTable holds a span over the
 * build-generated entries plus the table-wide script hashes. get finds an entry by its key and
 * decodes the whole stream on each call. embedded_assets builds one such table from the generated
 * functions on first use, and content_type_for picks a type by the key's extension.
 */
#include "shell/assets.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <memory>

namespace corvessa {

namespace {

constexpr std::size_t k_step = 4096;

using Decoder = std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)>;

// The whole stream must decode and end exactly at its last meta-block: a
// truncated stream or bytes after its end are as undecodable as a corrupt one.
std::optional<std::vector<std::uint8_t>> decode_stream(std::span<const std::uint8_t> stream) {
    // The deleter frees the decoder on every return path, including each failure.
    Decoder decoder(BrotliDecoderCreateInstance(nullptr, nullptr, nullptr),
                    &BrotliDecoderDestroyInstance);
    if (!decoder) return std::nullopt;
    std::vector<std::uint8_t> out;
    // The compressed size is only a starting capacity; out grows as chunks arrive.
    out.reserve(stream.size());
    std::uint8_t chunk[k_step];
    std::size_t offset = 0;
    while (true) {
        // Input is fed in slices of at most 4096 bytes. An empty stream gives an empty first
        // slice, the decoder asks for more input, and the stream is rejected as truncated.
        const std::size_t in_size = std::min(k_step, stream.size() - offset);
        const std::uint8_t* next_in = stream.data() + offset;
        std::size_t avail_in = in_size;
        BrotliDecoderResult result;
        // Output is drained 4096 bytes at a time until the decoder stops asking for room, so one
        // input slice can yield many chunks.
        do {
            std::uint8_t* next_out = chunk;
            std::size_t avail_out = sizeof chunk;
            result = BrotliDecoderDecompressStream(decoder.get(), &avail_in, &next_in, &avail_out,
                                                   &next_out, nullptr);
            out.insert(out.end(), chunk, next_out);
        } while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
        // On success, avail_in counts the bytes left after the stream's end. Any leftover leaves
        // offset short of the size, so trailing bytes are rejected below.
        offset += in_size - avail_in;
        switch (result) {
            case BROTLI_DECODER_RESULT_SUCCESS:
                if (offset != stream.size()) return std::nullopt;
                return out;
            case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
                // The decoder wants more input but none is left, so the stream was cut short.
                if (offset == stream.size()) return std::nullopt;
                break;
            default:
                return std::nullopt;
        }
    }
}

bool ends_with(std::string_view text, std::string_view tail) {
    return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

}  // namespace

AssetTable::AssetTable(std::span<const AssetEntry> entries, std::vector<CspHash> script_hashes)
    : m_entries(entries), m_script_hashes(std::move(script_hashes)) {}

// A linear search on the exact key; if keys repeat, the first entry wins.
std::optional<std::vector<std::uint8_t>> AssetTable::get(std::string_view key) const {
    const auto found = std::find_if(m_entries.begin(), m_entries.end(),
                                    [key](const AssetEntry& e) { return e.key == key; });
    if (found == m_entries.end()) return std::nullopt;
    return decode_stream(found->stream);
}

std::span<const AssetEntry> AssetTable::list() const { return m_entries; }

std::vector<CspHash> AssetTable::script_hashes(std::string_view /*html_key*/) const {
    // No page carries hashes of its own inline scripts or styles.
    return m_script_hashes;
}

// Built on the first call; every later call returns the same table.
const AssetTable& embedded_assets() {
    static const AssetTable table(generated::asset_entries(), generated::asset_script_hashes());
    return table;
}

std::string_view content_type_for(std::string_view key) {
    struct Kind {
        std::string_view extension;
        std::string_view type;
    };
    // Suffixes are checked in order and case-sensitively, so "/INDEX.HTML" is served as
    // application/octet-stream.
    static constexpr Kind kinds[] = {
        {".html", "text/html"},
        {".js", "text/javascript"},
        {".css", "text/css"},
        {".png", "image/png"},
    };
    for (const auto& kind : kinds) {
        if (ends_with(key, kind.extension)) return kind.type;
    }
    return "application/octet-stream";
}

}  // namespace corvessa
