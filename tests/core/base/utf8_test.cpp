/*
 * Tests decode_utf8 on the sequence at the start of a text and is_valid_utf8 on the same text,
 * then tests sanitize_utf8 over whole texts.
 */
#include "core/base/utf8.hpp"

#include <gtest/gtest.h>

#include <string>

namespace corvessa::test {
namespace {

// On bad input the length covers the longest valid start. "\xE2\x82" gives length 2, because it
// begins a three-byte sequence. Overlong, surrogate and out-of-range starts give length 1, because
// their second byte is already out of range for that lead.
TEST(DecodeUtf8, GivesThePointOrOneReplacementForTheLongestValidStart) {
    struct Case {
        std::string name;
        std::string text;
        char32_t point;
        std::size_t length;
        bool valid;
    } cases[] = {
        {"ASCII", "a", U'a', 1, true},
        {"two bytes", "\xC3\xA9", U'\u00E9', 2, true},
        {"three bytes", "\xE2\x80\xA8", U'\u2028', 3, true},
        {"four bytes", "\xF0\x9F\x91\x81", U'\U0001F441', 4, true},
        {"stray continuation", "\x80", 0xFFFD, 1, false},
        {"cut short", "\xE2\x82", 0xFFFD, 2, false},
        {"broken by ASCII", "\xE2\x82x", 0xFFFD, 2, false},
        {"overlong", "\xC0\xAF", 0xFFFD, 1, false},
        {"overlong three bytes", "\xE0\x80\xAF", 0xFFFD, 1, false},
        {"surrogate", "\xED\xA0\x80", 0xFFFD, 1, false},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", 0xFFFD, 1, false},
        {"no such lead", "\xFF", 0xFFFD, 1, false},
    };
    for (const auto& c : cases) {
        Utf8Char got = decode_utf8(c.text, 0);
        EXPECT_EQ(got.point, c.point) << c.name;
        EXPECT_EQ(got.length, c.length) << c.name;
        EXPECT_EQ(got.valid, c.valid) << c.name;
        // Each text holds one sequence, so the text is valid only when that sequence is valid and
        // spans all of it.
        EXPECT_EQ(is_valid_utf8(c.text), c.valid && c.length == c.text.size()) << c.name;
    }
}

TEST(SanitizeUtf8, KeepsValidTextAndReplacesEachMalformedSequenceOnce) {
    EXPECT_EQ(sanitize_utf8("caf\xC3\xA9 \xF0\x9F\x91\x81"), "caf\xC3\xA9 \xF0\x9F\x91\x81");
    // The cut sequence "\xE2\x82" becomes a single replacement character, not two.
    EXPECT_EQ(sanitize_utf8("a\xE2\x82"
                            "b\xFF"),
              "a\xEF\xBF\xBD"
              "b\xEF\xBF\xBD");
    EXPECT_EQ(sanitize_utf8(""), "");
}

}  // namespace
}  // namespace corvessa::test
