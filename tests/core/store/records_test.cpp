/*
 * Checks the JSON side of the settings and pledge records. settings_to_json and pledge_to_json
 * must write compact text with keys in a fixed order and exact escaping. settings_from_json must
 * read either an object or a 14-element array back into Settings, or report exactly one failure
 * message. kDefaultsJson is both the expected output for default settings and the base document
 * that the reader cases change one key at a time. The reader cases run once per locale, so the
 * user's language cannot change how numbers are classified.
 */
#include "core/store/records.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/base/json_read.hpp"
#include "support/locales.hpp"

namespace corvessa::test {
namespace {

using Json = nlohmann::json;

// Exact compact text expected from settings_to_json for default Settings with only user_id set.
// Keys appear in declaration order with no spaces, so a changed default or field order must be
// mirrored here and in the array built in expect_the_readers_order.
const char* const kDefaultsJson =
    R"({"user_id":"9b2f0c1e-3d4a-4b5c-8d6e-7f8091a2b3c4","blink_interval_min":20,)"
    R"("break_20_interval_min":20,"long_break_interval_min":60,"sound_enabled":true,)"
    R"("volume":80,"sound_voice":"girl_1","reminder_display_mode":"popup","theme":"light",)"
    R"("auto_start":false,"full_name":"","mobile":"","email":"","registered":false})";

// Default Settings whose user_id matches kDefaultsJson, so the two describe the same record field
// by field.
Settings defaults() {
    Settings s;
    s.user_id = "9b2f0c1e-3d4a-4b5c-8d6e-7f8091a2b3c4";
    return s;
}

// Parses afresh on each call, so the helpers below can erase or overwrite keys without one case
// leaking into another.
Json full_object() { return Json::parse(kDefaultsJson); }

// A number as the bridge reads it from a page's message.
Json number(const char* text) {
    // Going through the same parser as page messages gives each literal the number kind that
    // parser picks, and the volume cases rely on this. An expectation failure here names the text
    // that did not parse.
    JsonRead read = read_json(text);
    EXPECT_TRUE(read) << text;
    return read.value;
}

TEST(SettingsToJson, WritesEveryFieldInDeclarationOrderCompactly) {
    // Whole-string equality, so extra whitespace or a reordered key fails.
    EXPECT_EQ(settings_to_json(defaults()), kDefaultsJson);

    Settings odd = defaults();
    // Written as -9223372036854775807 - 1 because 9223372036854775808 does not fit a signed
    // literal before negation. The two extremes check that 64-bit integers are printed in full.
    odd.blink_interval_min = -9223372036854775807 - 1;
    odd.volume = 9223372036854775807;
    odd.sound_enabled = false;
    odd.registered = true;
    std::string out = settings_to_json(odd);
    // Each search includes the following comma or closing brace, which also pins registered as the
    // last key.
    EXPECT_NE(out.find(R"("blink_interval_min":-9223372036854775808,)"), std::string::npos);
    EXPECT_NE(out.find(R"("volume":9223372036854775807,)"), std::string::npos);
    EXPECT_NE(out.find(R"("sound_enabled":false,)"), std::string::npos);
    EXPECT_NE(out.find(R"("registered":true})"), std::string::npos);
}

TEST(SettingsToJson, EscapesExactlyTheJsonSpecials) {
    struct Case {
        std::string text;
        std::string written;
    };
    const std::vector<Case> cases = {
        {"a\"b", R"("a\"b")"},
        {"back\\slash", R"("back\\slash")"},
        {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
        {std::string("\x00\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
        {"\x0b\x1b", R"("\u000b\u001b")"},
        {"/ and \x7f", "\"/ and \x7f\""},
        {"Zoë 日本 😀", "\"Zoë 日本 😀\""},
    };
    // full_name sits between other fields, so a correct match must end in a comma.
    for (const Case& c : cases) {
        Settings s = defaults();
        s.full_name = c.text;
        std::string out = settings_to_json(s);
        // The input is dumped as JSON so that control bytes show readably in the failure message.
        EXPECT_NE(out.find("\"full_name\":" + c.written + ","), std::string::npos)
            << "text " << Json(c.text).dump() << " gave " << out;
    }
}

TEST(SettingsJson, TextsComeBackUnchanged) {
    Settings s = defaults();
    s.full_name = "O'Brien \"Q\" \\ back";
    s.mobile = "line one\nline two\r\n\ttabbed";
    s.email = "zoë@例え.jp";
    // The explicit length of 10 keeps the embedded NUL, which a plain C string would cut off.
    s.theme = std::string("nul\0inside", 10);
    s.sound_voice = "";
    // Writes, parses and reads back, so writer and reader must agree on escaping. Quotes,
    // newlines, non-ASCII, a NUL and an empty string must all survive unchanged.
    SettingsRead read = settings_from_json(Json::parse(settings_to_json(s)));
    ASSERT_TRUE(read.settings) << read.failure;
    EXPECT_EQ(*read.settings, s);
}

TEST(PledgeToJson, WritesSevenMembersOrNull) {
    // No pledge is written as the JSON literal null, not as an empty object.
    EXPECT_EQ(pledge_to_json(std::nullopt), "null");
    EyeDonationPledge p{"dev", "Ana \"A\"",   "9876543210",         "a@b.c",
                        true,  "line\nbreak", "2024-05-01 13:45:09"};
    // Seven keys in a fixed order, with willing as a bare boolean and the note's newline escaped.
    EXPECT_EQ(pledge_to_json(p),
              R"({"device_id":"dev","full_name":"Ana \"A\"","mobile":"9876543210",)"
              R"("email":"a@b.c","willing":true,"note":"line\nbreak",)"
              R"("pledged_at":"2024-05-01 13:45:09"})");
    p.willing = false;
    EXPECT_NE(pledge_to_json(p).find(R"("willing":false,)"), std::string::npos);
}

// The first failure wins: type and value failures during the visit in
// ascending key order, then the first missing field in declaration order.
void expect_the_readers_order() {
    struct Case {
        std::string name;
        Json input;
        std::vector<std::string> failure_has;  // empty: the read succeeds
    };
    // Copy of the full object minus the named keys, for missing-field cases.
    auto without = [](std::initializer_list<const char*> keys) {
        Json o = full_object();
        for (const char* k : keys) o.erase(k);
        return o;
    };
    auto with = [](const char* key, Json value) {
        Json o = full_object();
        o[key] = std::move(value);
        return o;
    };
    // The array form lists the values in declaration order. The reader takes it by position only
    // when there are exactly 14 elements.
    Json array = Json::array();
    for (const char* key :
         {"user_id", "blink_interval_min", "break_20_interval_min", "long_break_interval_min",
          "sound_enabled", "volume", "sound_voice", "reminder_display_mode", "theme", "auto_start",
          "full_name", "mobile", "email", "registered"})
        array.push_back(full_object()[key]);
    Json short_array = array;
    short_array.erase(short_array.end() - 1);
    Json long_array = array;
    long_array.push_back(1);
    // "id" is a valid user_id, but "20" is a string where blink_interval_min needs an integer. The
    // expected failure is that type error, not the shortage of 12 elements.
    Json bad_then_short = Json::array({"id", "20"});
    // Unknown keys are ignored, and "Theme" differs from "theme" only in case, so keys are matched
    // case-sensitively.
    Json extra = full_object();
    extra["unknown"] = Json::array({1, 2});
    extra["Theme"] = 5;

    const std::string not_integer =
        "invalid type: floating-point number, expected i64 for field `volume`";
    const std::string above_unsigned =
        "invalid value: integer above `18446744073709551615`, expected i64 for field `volume`";
    // user_id is missing and volume is a string. The type failure on volume must win, because
    // missing fields are reported only after the visit.
    Json mixed = without({"user_id"});
    mixed["volume"] = "80";
    // Both auto_start and volume are bad. auto_start sorts first alphabetically, so it is reported
    // even though volume is declared earlier.
    Json order = full_object();
    order["auto_start"] = 1;
    order["volume"] = 80.5;

    // Only numbers the parser holds as integers within the i64 range are accepted. Any
    // floating-point value fails as not an integer, even a whole one such as 20.0 or 2e1. Integers
    // above int64 max fail as an invalid value. Negatives below int64 min fail as floating point.
    const std::vector<Case> cases = {
        {"all fields", full_object(), {}},
        {"extra keys ignored", extra, {}},
        {"array form", array, {}},
        {"missing theme before email", without({"email", "theme"}), {"missing field", "`theme`"}},
        {"type before missing", mixed, {"invalid type", "string", "`volume`"}},
        {"ascending key order", order, {"invalid type", "integer", "`auto_start`"}},
        {"negative and zero kept", with("volume", -3), {}},
        {"registered as 1", with("registered", 1), {"invalid type", "a boolean", "`registered`"}},
        {"flag as text",
         with("sound_enabled", "true"),
         {"invalid type", "string", "`sound_enabled`"}},
        {"user_id null",
         with("user_id", nullptr),
         {"invalid type", "null", "a string", "`user_id`"}},
        {"text as number", with("theme", 3), {"invalid type", "`theme`"}},
        {"text as object", with("email", Json::object()), {"invalid type", "object", "`email`"}},
        {"whole with fraction", with("volume", number("20.0")), {not_integer}},
        {"fraction", with("volume", number("20.5")), {not_integer}},
        {"exponent", with("volume", number("2e1")), {not_integer}},
        {"exponent below int64 max", with("volume", number("1e19")), {not_integer}},
        {"exponent above uint64", with("volume", number("2e20")), {not_integer}},
        {"fraction above uint64", with("volume", number("18446744073709551616.0")), {not_integer}},
        {"exponent at uint64 + 1",
         with("volume", number("1.8446744073709551616e19")),
         {not_integer}},
        {"negative exponent", with("volume", number("-1e30")), {not_integer}},
        {"integer as text", with("volume", "80"), {"invalid type", "string", "i64"}},
        {"int64 max", with("volume", number("9223372036854775807")), {}},
        {"int64 min", with("volume", number("-9223372036854775808")), {}},
        {"above int64",
         with("volume", number("9223372036854775808")),
         {"invalid value: integer `9223372036854775808`, expected i64 for field `volume`"}},
        {"above uint64", with("volume", number("18446744073709551616")), {above_unsigned}},
        {"far above uint64",
         with("blink_interval_min", number("123456789012345678901234567890")),
         {"invalid value", "i64", "`blink_interval_min`"}},
        {"below int64", with("volume", number("-9223372036854775809")), {not_integer}},
        {"far below int64",
         with("volume", number("-123456789012345678901234567890")),
         {not_integer}},
        {"null record", nullptr, {"invalid type: null", "expected struct Settings"}},
        {"number record", 5, {"invalid type: integer", "expected struct Settings"}},
        {"string record", "settings", {"invalid type: string", "expected struct Settings"}},
        {"13 elements", short_array, {"invalid length 13", "struct Settings with 14 elements"}},
        {"empty array", Json::array(), {"invalid length 0", "struct Settings with 14 elements"}},
        {"15 elements", long_array, {"invalid length 15", "fewer elements"}},
        {"type before shortage", bad_then_short, {"invalid type", "string", "i64"}},
    };
    for (const Case& c : cases) {
        // Names the case in any failure from the checks below.
        SCOPED_TRACE(c.name);
        SettingsRead read = settings_from_json(c.input);
        if (c.failure_has.empty()) {
            ASSERT_TRUE(read.settings) << read.failure;
            continue;
        }
        // Each listed part is matched as a substring, so the surrounding wording may vary.
        ASSERT_FALSE(read.settings);
        for (const std::string& part : c.failure_has)
            EXPECT_NE(read.failure.find(part), std::string::npos)
                << "'" << read.failure << "' lacks '" << part << "'";
    }
}

// The user's language must not change which numbers are integers: GTK sets
// the process locale from the environment before any page speaks.
TEST(SettingsFromJson, ReportsTheFirstFailureInTheReadersOrder) {
    // Runs the whole case table once under each locale the helper sets.
    in_each_locale(expect_the_readers_order);
}

// The reader does no range or value checks: a negative volume, a zero interval and an unknown
// display mode are all kept.
TEST(SettingsFromJson, KeepsTheGivenValues) {
    Json o = full_object();
    o["volume"] = -3;
    o["blink_interval_min"] = 0;
    o["registered"] = true;
    o["reminder_display_mode"] = "anything";
    SettingsRead read = settings_from_json(o);
    ASSERT_TRUE(read.settings) << read.failure;
    Settings expected = defaults();
    expected.volume = -3;
    expected.blink_interval_min = 0;
    expected.registered = true;
    expected.reminder_display_mode = "anything";
    EXPECT_EQ(*read.settings, expected);
}

// The call's argument text is parsed before the reader sees it; a repeated
// key must leave its last value.
TEST(SettingsFromJson, RepeatedKeyKeepsTheLastOccurrence) {
    std::string text = std::string(kDefaultsJson);
    // Inserted right after the opening brace, so these copies come before the original volume and
    // theme keys.
    text.insert(1, R"("volume":"eighty","theme":"dark",)");
    // Inserted before the closing brace, making sepia the last theme. The parser keeps the last
    // value, so volume is 80 and the string "eighty" never reaches the reader.
    text.insert(text.size() - 1, R"(,"theme":"sepia")");
    Json parsed = Json::parse(text);
    SettingsRead read = settings_from_json(parsed);
    ASSERT_TRUE(read.settings) << read.failure;
    EXPECT_EQ(read.settings->volume, 80);
    EXPECT_EQ(read.settings->theme, "sepia");
}

}  // namespace
}  // namespace corvessa::test
