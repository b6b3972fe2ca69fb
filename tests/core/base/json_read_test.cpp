/*
 * Tests read_json on accepted inputs, on fault reports (reason, line and column), and on numbers.
 * It also tests compact_json, whose text is compared with nlohmann's own dump. Fractions must read
 * the same in each locale, and whole numbers beyond 64 bits must be kept as big integers yet still
 * behave as floating-point numbers. Each test runs a table of cases and labels failures with the
 * case's name or text.
 */
#include "core/base/json_read.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/base/utf8.hpp"
#include "support/locales.hpp"

namespace corvessa::test {
namespace {

using Json = nlohmann::json;

// For example, nested(3) gives "[[[]]]": depth levels of arrays, with the innermost one empty.
std::string nested(std::size_t depth, char open = '[', char close = ']') {
    return std::string(depth, open) + std::string(depth, close);
}

// `depth` objects, each holding the next under "a", the innermost empty.
std::string nested_objects(std::size_t depth) {
    // depth must be at least 1, since depth - 1 is unsigned.
    std::string text;
    for (std::size_t i = 1; i < depth; ++i) text += "{\"a\":";
    // For example, nested_objects(3) gives {"a":{"a":{}}}: two openings of five characters, the
    // empty innermost object, and two closing braces.
    return text + "{}" + std::string(depth - 1, '}');
}

// The cases cover blanks on both sides and a string made of brackets, which adds no depth. They
// include 18446744073709551615, the largest 64-bit unsigned value, read as a plain integer. They
// also reach exactly kMaxJsonDepth with both arrays and objects.
TEST(ReadJson, ReadsOneValueWithBlanksAroundIt) {
    struct Case {
        std::string text;
        Json value;
    } cases[] = {
        {" \t\r\n{\"b\":1,\"a\":[true,null]} \n", Json{{"a", {true, nullptr}}, {"b", 1}}},
        {"\"[[[{\"", "[[[{"},
        {"18446744073709551615", 18446744073709551615u},
        {nested(kMaxJsonDepth), Json::parse(nested(kMaxJsonDepth))},
        {nested_objects(kMaxJsonDepth), Json::parse(nested_objects(kMaxJsonDepth))},
    };
    for (const auto& c : cases) {
        JsonRead read = read_json(c.text);
        // read.fault is only used in the failure message, which is built only when the read
        // failed.
        ASSERT_TRUE(read) << c.text.substr(0, 40) << ": " << read.fault->text();
        EXPECT_EQ(read.value, c.value) << c.text.substr(0, 40);
    }
}

// nlohmann 3.11.3 (Debian 13) names an empty input as such; 3.11.2 (Debian 12)
// reports it as the end of the input.
constexpr bool kNamesEmptyInput = NLOHMANN_JSON_VERSION_MAJOR * 10000 +
                                      NLOHMANN_JSON_VERSION_MINOR * 100 +
                                      NLOHMANN_JSON_VERSION_PATCH >=
                                  31103;

// Line and column are 1-based and count characters, not bytes. In "columns count characters", the
// two two-byte characters put x at column 8, not 10. For "one object too deep", K levels of {"a":
// take 5K characters, so the brace that exceeds the limit is at 5K+1.
TEST(ReadJson, FaultsSayWhatAndWhere) {
    const std::size_t too_deep = kMaxJsonDepth + 1;
    const std::string deeper = "nesting deeper than " + std::to_string(kMaxJsonDepth) + " levels";
    struct Case {
        std::string name;
        std::string text;
        std::string reason;  // a part of it
        std::size_t line;
        std::size_t column;
    } cases[] = {
        {"empty", "",
         kNamesEmptyInput ? "attempting to parse an empty input" : "unexpected end of input", 1, 1},
        {"trailing text", R"({"a":1} x)", "expected end of input", 1, 9},
        {"second line", "{\n  \"a\": tru\n}", "invalid literal", 2, 11},
        {"columns count characters", "[\"\xC3\xA9\xC3\xA9\", x]", "invalid literal", 1, 8},
        {"byte-order mark", "\xEF\xBB\xBF{}", "byte-order mark", 1, 1},
        {"byte-order mark after a blank", " \xEF\xBB\xBF{}", "invalid literal", 1, 2},
        {"one array too deep", nested(too_deep), deeper, 1, too_deep},
        {"one object too deep", nested_objects(too_deep), deeper, 1, 5 * kMaxJsonDepth + 1},
        {"far too deep, as a hostile service sends it", nested(60000), deeper, 1, too_deep},
        {"too deep after a second line", "[\n" + nested(kMaxJsonDepth), deeper, 2, kMaxJsonDepth},
        {"brackets in strings do not count", "[\"" + std::string(200, '[') + "\"" + ",x]",
         "invalid literal", 1, 205},
        {"a syntax fault before the depth is the one reported", "[x" + nested(60000),
         "invalid literal", 1, 2},
        {"number overflow", "[1e999]", "number overflow", 1, 6},
        {"lone surrogate", R"(["\ud800"])", "surrogate", 1, 9},
        {"quoted input cut inside a character", "[\"\\\xEF\xBF\xBDud800\"]", "after backslash", 1,
         4},
    };
    // Every fault must name a reason without the library's exception prefix, be valid UTF-8, and
    // leave the value null.
    for (const auto& c : cases) {
        JsonRead read = read_json(c.text);
        ASSERT_FALSE(read) << c.name;
        EXPECT_NE(read.fault->reason.find(c.reason), std::string::npos)
            << c.name << ": " << read.fault->reason;
        EXPECT_EQ(read.fault->reason.find("json.exception"), std::string::npos) << c.name;
        EXPECT_TRUE(is_valid_utf8(read.fault->reason)) << c.name;
        EXPECT_EQ(read.fault->line, c.line) << c.name << ": " << read.fault->text();
        EXPECT_EQ(read.fault->column, c.column) << c.name << ": " << read.fault->text();
        EXPECT_TRUE(read.value.is_null()) << c.name;
    }
}

// The decimal mark of the process locale has no say: a locale whose mark
// is two bytes long once cut every fraction at the point.
TEST(ReadJson, ReadsFractionsExactlyInEveryLocale) {
    // Exact double equality is meant: 0.1 read from text must be the same double as the literal
    // 0.1.
    in_each_locale([] {
        struct Case {
            std::string text;
            double value;
        } cases[] = {
            {R"({"x":0.5})", 0.5},       {R"({"x":4.5})", 4.5},
            {R"({"x":-2.25})", -2.25},   {R"({"x":1e-3})", 0.001},
            {R"({"x":12.5e1})", 125.0},  {R"({"x":0.1})", 0.1},
        };
        for (const auto& c : cases) {
            JsonRead read = read_json(c.text);
            ASSERT_TRUE(read) << c.text << ": " << read.fault->text();
            // A number with a fraction or exponent must stay floating-point, even when its value
            // is whole, as with 12.5e1.
            ASSERT_TRUE(read.value["x"].is_number_float()) << c.text;
            EXPECT_EQ(read.value["x"].get<double>(), c.value) << c.text;
        }
    });
}

// Only a whole number written without fraction or exponent is kept as a big
// integer; it still names itself and writes itself as the floating-point
// number that nlohmann's own reader would give.
TEST(ReadJson, KeepsHowABigWholeNumberWasWritten) {
    // 18446744073709551616 is one above the 64-bit unsigned maximum, and -9223372036854775809 is
    // one below the 64-bit signed minimum, so both are big. Their neighbours that fit in 64 bits,
    // and any number with a fraction or exponent, are not.
    in_each_locale([] {
        struct Case {
            std::string text;
            std::optional<double> big;
        } cases[] = {
            {"18446744073709551616", 18446744073709551616.0},
            {"123456789012345678901234567890", 123456789012345678901234567890.0},
            {"-9223372036854775809", -9223372036854775809.0},
            {"18446744073709551615", std::nullopt},
            {"-9223372036854775808", std::nullopt},
            {"1.8446744073709551616e19", std::nullopt},
            {"18446744073709551616.0", std::nullopt},
            {"2E20", std::nullopt},
            {"-1e30", std::nullopt},
            {"20.5", std::nullopt},
            {"-18446744073709551616.5", std::nullopt},
        };
        for (const auto& c : cases) {
            JsonRead read = read_json(c.text);
            ASSERT_TRUE(read) << c.text;
            // big_integer gives the double value for a big integer and nullopt otherwise, so an
            // empty optional in the table means "not kept as big".
            EXPECT_EQ(big_integer(read.value), c.big) << c.text;
            if (c.big) {
                EXPECT_EQ(type_name_of(read.value), "floating-point number") << c.text;
            }
        }
    });
}

// Object keys come out sorted, so "a" is written before "b". A big integer is written as a double
// with 17 significant digits. 18446744073709551615 fits in 64 bits and stays exact.
TEST(CompactJson, WritesBigWholeNumbersAsTheirFloatingPointValue) {
    const std::string text =
        R"([18446744073709551616,1.8446744073709551616e19,2e20,18446744073709551615,)"
        R"({"b":[-9223372036854775809,{"c":123456789012345678901234567890}],"a":0.5}])";
    // nlohmann's own reader follows the process locale: read in the C locale.
    const std::string by_nlohmann = Json::parse(text).dump();
    in_each_locale([&] {
        JsonRead read = read_json(text);
        ASSERT_TRUE(read) << read.fault->text();
        EXPECT_EQ(compact_json(read.value), by_nlohmann);
        EXPECT_EQ(compact_json(read.value),
                  R"([1.8446744073709552e+19,1.8446744073709552e+19,2e+20,18446744073709551615,)"
                  R"({"a":0.5,"b":[-9.223372036854776e+18,{"c":1.2345678901234568e+29}]}])");
        // Written and read again, a big integer is a floating-point number.
        JsonRead again = read_json(compact_json(read.value));
        // The first element now reads as 1.8446744073709552e+19, which has an exponent, so it is
        // no longer a big integer.
        EXPECT_FALSE(big_integer(again.value[0]));
    });
}

}  // namespace
}  // namespace corvessa::test
