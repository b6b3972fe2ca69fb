#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace corvessa {

// One embedded file: its key is the served path with a leading "/", its
// stream one complete brotli stream that decodes to the file.
struct AssetEntry {
    std::string_view key;
    std::span<const std::uint8_t> stream;
};

enum class HashKind { Script, Style };

// A source expression such as "'sha256-...'" for a content-security policy.
struct CspHash {
    HashKind kind;
    std::string text;
};

// A small read-only handle over constant data; copies are cheap and share it.
class AssetTable {
public:
    AssetTable(std::span<const AssetEntry> entries, std::vector<CspHash> script_hashes);

    // Exact, whole, case-sensitive key. Decodes afresh on every call; none for
    // an unknown key or a stream that does not decode completely.
    std::optional<std::vector<std::uint8_t>> get(std::string_view key) const;
    std::span<const AssetEntry> list() const;
    // The table-wide script hashes followed by the page's own (none here).
    std::vector<CspHash> script_hashes(std::string_view html_key) const;

private:
    std::span<const AssetEntry> m_entries;
    std::vector<CspHash> m_script_hashes;
};

// The table the build generated from pages/.
const AssetTable& embedded_assets();

// Content type to serve a key with; "application/octet-stream" for kinds no page asks for.
std::string_view content_type_for(std::string_view key);

namespace generated {
// Defined in the build-generated source.
std::span<const AssetEntry> asset_entries();
std::vector<CspHash> asset_script_hashes();
}  // namespace generated

}  // namespace corvessa
