/*
 * Checks the compiled-in asset table. Each key must decode to the same bytes as the page file on
 * disk. Streams must carry the expected window header, with text compressed and the logo stored.
 * Lookup must match keys exactly, and damaged streams must decode to nothing. The script hash must
 * equal a SHA-256 computed here with OpenSSL, and content types must follow the extension. Most
 * tests use the shared embedded_assets() table; the damage test builds its own single-entry
 * AssetTable.
 */
#include "shell/assets.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace corvessa::test {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes page_file(const std::string& key) {
    // The key's leading slash joins it to the pages folder, and binary mode keeps the bytes
    // unchanged.
    std::ifstream in(std::string(CORVESSA_PAGES_DIR) + key, std::ios::binary);
    EXPECT_TRUE(in) << key;
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string csp_sha256(const Bytes& data) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_Digest(data.data(), data.size(), digest, &size, EVP_sha256(), nullptr);
    unsigned char base64[64] = {};
    // SHA-256 gives 32 bytes, which encode to 44 base64 characters. The 64-byte buffer holds them
    // plus the terminator EVP_EncodeBlock adds, and n leaves the terminator out.
    const int n = EVP_EncodeBlock(base64, digest, static_cast<int>(size));
    // The quotes and the prefix make 1 + 7 + 44 + 1 = 53 characters, the length checked below.
    return "'sha256-" + std::string(reinterpret_cast<char*>(base64), n) + "'";
}

const AssetEntry& entry(std::string_view key) {
    for (const auto& e : embedded_assets().list()) {
        if (e.key == key) return e;
    }
    // On a miss the failure is recorded and the first entry is returned, so callers still get a
    // valid reference.
    ADD_FAILURE() << "no entry " << key;
    return embedded_assets().list().front();
}

TEST(AssetTable, StoresTheFivePagesInTableOrder) {
    std::vector<std::string_view> keys;
    for (const auto& e : embedded_assets().list()) keys.push_back(e.key);
    const std::vector<std::string_view> expected = {"/index.html", "/assets/main-BoYrIl3J.js",
                                                    "/corvessa-logo.png", "/clock.html",
                                                    "/assets/main-CiLS5odw.css"};
    EXPECT_EQ(keys, expected);
}

TEST(AssetTable, EachKeyDecodesToItsPageFile) {
    for (const auto& e : embedded_assets().list()) {
        const auto decoded = embedded_assets().get(e.key);
        ASSERT_TRUE(decoded) << e.key;
        EXPECT_EQ(*decoded, page_file(std::string(e.key))) << e.key;
    }
}

TEST(AssetTable, EveryStreamDeclaresA4MiBWindow) {
    // WBITS 22: first bit 1, next three bits 22 - 17.
    for (const auto& e : embedded_assets().list()) {
        ASSERT_FALSE(e.stream.empty());
        // Only the low four bits carry the window: 0x0B is binary 1011, a low 1 followed by 101 =
        // 5, and 2^22 bytes is 4 MiB.
        EXPECT_EQ(e.stream[0] & 0x0F, 0x0B) << e.key;
    }
}

TEST(AssetTable, LogoIsAStoredPng) {
    const auto logo = embedded_assets().get("/corvessa-logo.png");
    ASSERT_TRUE(logo);
    const Bytes signature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    ASSERT_GE(logo->size(), signature.size());
    EXPECT_TRUE(std::equal(signature.begin(), signature.end(), logo->begin()));
    // Stored, not compressed: the stream holds the file plus a few header bytes.
    const auto& stream = entry("/corvessa-logo.png").stream;
    // The stream is longer than the file but by fewer than 16 bytes, so nothing was saved and only
    // framing was added.
    EXPECT_GT(stream.size(), logo->size());
    EXPECT_LT(stream.size(), logo->size() + 16);
}

TEST(AssetTable, TextIsCompressed) {
    const auto& stream = entry("/assets/main-BoYrIl3J.js").stream;
    // The script text must shrink to less than half its size on disk.
    EXPECT_LT(stream.size(), page_file("/assets/main-BoYrIl3J.js").size() / 2);
}

TEST(AssetTable, KeysMatchExactlyAndWhole) {
    const char* misses[] = {"index.html",
                            "/Index.html",
                            "/INDEX.HTML",
                            "/index.htm",
                            "/index.html/",
                            "",
                            "/",
                            "/assets/main-boyril3j.js",
                            "assets/main-BoYrIl3J.js",
                            "/index.html ",
                            "//index.html"};
    // Changes of case, missing or extra slashes, a missing extension letter and a trailing space
    // must all miss.
    for (const char* key : misses) EXPECT_FALSE(embedded_assets().get(key)) << key;
}

TEST(AssetTable, ScriptHashIsTheMainScriptsDigest) {
    const auto hashes = embedded_assets().script_hashes("/index.html");
    ASSERT_EQ(hashes.size(), 1u);
    EXPECT_EQ(hashes[0].kind, HashKind::Script);
    EXPECT_EQ(hashes[0].text.size(), 53u);
    const auto script = embedded_assets().get("/assets/main-BoYrIl3J.js");
    ASSERT_TRUE(script);
    EXPECT_EQ(hashes[0].text, csp_sha256(*script));
    // The clock page has no hashes of its own either.
    EXPECT_EQ(embedded_assets().script_hashes("/clock.html").size(), 1u);
}

TEST(AssetTable, DamagedStreamsYieldNothing) {
    const auto& original = entry("/assets/main-BoYrIl3J.js").stream;
    const Bytes good(original.begin(), original.end());
    struct Case {
        const char* what;
        Bytes stream;
    };
    Bytes flipped = good;
    flipped.at(flipped.size() / 2) ^= 0xFF;
    flipped.at(flipped.size() / 2 + 1) ^= 0x55;
    Bytes truncated(good.begin(), good.begin() + static_cast<long>(good.size() - 5));
    Bytes trailing = good;
    trailing.push_back(0x00);
    // Altered middle bytes, a stream cut 5 bytes short, one extra byte after the end, no bytes at
    // all and reserved window bits must each make get return nothing.
    const Case cases[] = {
        {"bytes changed", flipped},
        {"truncated", truncated},
        {"bytes after the end", trailing},
        {"empty", {}},
        {"reserved window bits", {0x11, 0x00}},
    };
    for (const auto& c : cases) {
        const AssetEntry entries[] = {{"/x.js", c.stream}};
        const AssetTable table(entries, {});
        EXPECT_FALSE(table.get("/x.js")) << c.what;
    }
    const AssetEntry entries[] = {{"/x.js", good}};
    // The same construction with the undamaged stream does decode, so each failure above comes
    // from the damage alone.
    EXPECT_TRUE(AssetTable(entries, {}).get("/x.js"));
}

TEST(AssetTable, LongStreamDecodesAcrossManySteps) {
    // The logo is larger than several 4096-byte steps in and out.
    const auto logo = embedded_assets().get("/corvessa-logo.png");
    ASSERT_TRUE(logo);
    // More than 8192 bytes means the decoder must loop over several 4096-byte steps.
    EXPECT_GT(logo->size(), 2u * 4096u);
    EXPECT_EQ(*logo, page_file("/corvessa-logo.png"));
}

TEST(ContentType, ByExtension) {
    struct Case {
        const char* key;
        const char* type;
    };
    const Case cases[] = {
        {"/index.html", "text/html"},
        {"/assets/main-BoYrIl3J.js", "text/javascript"},
        {"/assets/main-CiLS5odw.css", "text/css"},
        {"/corvessa-logo.png", "image/png"},
        {"/clock.html", "text/html"},
    };
    // The type is chosen from the key's extension, so both .html keys give text/html.
    for (const auto& c : cases) EXPECT_EQ(content_type_for(c.key), c.type) << c.key;
}

}  // namespace
}  // namespace corvessa::test
