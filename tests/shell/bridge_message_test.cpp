/*
 * Tests parse_bridge_request, which turns a page's JSON message into a request: an id, a command
 * or operation name and an argument object. On failure it gives a failure text instead, plus the
 * id whenever a string id could be read, so the page can still be answered. It also checks the
 * scripts that carry replies and events back. read_delivery reads such a script back into the
 * document it targets and the detail it hands over. Some tests run in every locale through
 * in_each_locale, so reading and writing numbers must not depend on the locale.
 */
#include "shell/bridge_message.hpp"

#include <gtest/gtest.h>

#include <string>

#include "core/base/json_read.hpp"
#include "core/store/records.hpp"
#include "delivery.hpp"
#include "support/locales.hpp"

namespace corvessa {
namespace {

using Json = nlohmann::json;

TEST(BridgeMessage, ReadsCommandsAndOperations) {
    auto command = parse_bridge_request(R"({"id":"m1","cmd":"get_settings","args":{"a":1}})");
    ASSERT_TRUE(command.request);
    EXPECT_EQ(command.request->id, "m1");
    // "cmd" gives a Command, and the arguments are kept as given.
    EXPECT_EQ(command.request->kind, RequestKind::Command);
    EXPECT_EQ(command.request->name, "get_settings");
    EXPECT_EQ(command.request->args, Json({{"a", 1}}));

    auto op = parse_bridge_request(R"({"id":"b7","op":"event.listen","args":{"event":"x"}})");
    ASSERT_TRUE(op.request);
    // "op" gives an Operation, with the dotted name kept whole.
    EXPECT_EQ(op.request->kind, RequestKind::Operation);
    EXPECT_EQ(op.request->name, "event.listen");
}

TEST(BridgeMessage, MissingOrNullArgumentsAreAnEmptyObject) {
    for (const char* text :
         {R"({"id":"1","cmd":"fetch_stats"})", R"({"id":"1","cmd":"fetch_stats","args":null})"}) {
        auto parsed = parse_bridge_request(text);
        ASSERT_TRUE(parsed.request) << text;
        EXPECT_EQ(parsed.request->args, Json::object()) << text;
    }
}

TEST(BridgeMessage, RefusesMalformedMessages) {
    struct Case {
        const char* text;
        bool answerable;  // an id is known, so the page hears of the failure
    };
    const Case cases[] = {
        {"", false},
        {"{not json", false},
        {R"(["id","cmd"])", false},
        {R"("just text")", false},
        {R"({"cmd":"get_settings"})", false},
        {R"({"id":7,"cmd":"get_settings"})", false},
        {R"({"id":"m1"})", true},
        {R"({"id":"m1","cmd":"a","op":"b"})", true},
        {R"({"id":"m1","cmd":42})", true},
        {R"({"id":"m1","op":null})", true},
    };
    // Only a string id makes a message answerable: a missing or numeric id does not. Once "m1" is
    // read, the message can be answered even with no name, with both cmd and op, with a non-string
    // cmd or with a null op.
    for (const Case& c : cases) {
        auto parsed = parse_bridge_request(c.text);
        EXPECT_FALSE(parsed.request) << c.text;
        EXPECT_FALSE(parsed.failure.empty()) << c.text;
        EXPECT_EQ(parsed.id.has_value(), c.answerable) << c.text;
        if (c.answerable) {
            EXPECT_EQ(*parsed.id, "m1");
        }
    }
}

TEST(BridgeMessage, ALoneSurrogateReadsAsAReplacementCharacter) {
    const std::string fffd = "\xEF\xBF\xBD";
    struct Case {
        const char* name;  // the JSON text of the fullName value
        std::string read;
    };
    const Case cases[] = {
        {R"("Asha \ud800")", "Asha " + fffd},
        {R"("\udc00 Rao")", fffd + " Rao"},
        {R"("\uD83D\u0041")", fffd + "A"},
        {R"("\ud83d\ud83d\ude00")", fffd + "\xF0\x9F\x98\x80"},
        {R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},
        {R"("\\ud800")", "\\ud800"},
        {R"("quote \" \ud800")", "quote \" " + fffd},
        {R"("\ud800\\")", fffd + "\\"},
    };
    for (const Case& c : cases) {
        const std::string text =
            std::string(R"({"id":"m1","cmd":"login_or_register","args":{"fullName":)") + c.name +
            R"(,"\udbff":1}})";
        auto parsed = parse_bridge_request(text);
        ASSERT_TRUE(parsed.request) << text << ": " << parsed.failure;
        EXPECT_EQ(parsed.request->args["fullName"], c.read) << text;
        EXPECT_TRUE(parsed.request->args.contains(fffd)) << text;
    }
    // In the id itself the message is still answerable, under the read id.
    auto parsed = parse_bridge_request(R"({"id":"m\ud800","cmd":"get_settings"})");
    ASSERT_TRUE(parsed.request) << parsed.failure;
    EXPECT_EQ(parsed.request->id, "m" + fffd);
}

// The id of a message too deep to read is read from its top level, numbers
// and all, in every user's locale.
TEST(BridgeMessage, ATooDeepMessageIsAnsweredUnderItsId) {
    const auto nested = [](std::size_t depth) {
        // nested(d) puts 2.5 inside d arrays under settings. The "n":0.5 before cmd makes the id
        // reader step over a decimal number, which must read the same in every locale.
        return R"({"id":"m1","n":0.5,"cmd":"save_settings","args":{"settings":)" +
               std::string(depth, '[') + "2.5" + std::string(depth, ']') + "}}";
    };
    test::in_each_locale([&] {
        // Two levels are the message and its arguments.
        auto fits = parse_bridge_request(nested(kMaxJsonDepth - 2));
        EXPECT_TRUE(fits.request) << fits.failure;
        for (std::size_t depth : {kMaxJsonDepth - 1, std::size_t{100000}}) {
            auto deep = parse_bridge_request(nested(depth));
            EXPECT_FALSE(deep.request) << depth;
            // The id is still found at the top level, even under 100000 levels of nesting.
            EXPECT_EQ(deep.id, std::optional<std::string>("m1")) << depth;
            EXPECT_NE(deep.failure.find("malformed bridge message: "), std::string::npos);
        }
        // Without an id before or around it, there is no one to answer.
        auto anonymous = parse_bridge_request(std::string(100000, '[') + std::string(100000, ']'));
        EXPECT_FALSE(anonymous.id);
    });
}

// The detail a script hands to the page, and only to `document`.
Json detail_of(const std::string& script, std::string_view document = "d1") {
    // read_delivery parses the script back; the document must be "d1" unless another one is given.
    Delivery delivery = read_delivery(script);
    EXPECT_EQ(delivery.document, document) << script;
    return Json(delivery.detail);
}

TEST(BridgeMessage, RepliesAndEventsCarryHostileTextAsData) {
    // The text holds a quote and braces that would close a script literal, a closing script tag,
    // U+2028 and U+2029, an em dash and a backslash. All of it must come back unchanged in every
    // field.
    const std::string hostile = "\"}}));alert(1);//</script>\u2028\u2029 \xe2\x80\x94 \\";
    Json reply = detail_of(failure_script(hostile, hostile, hostile), hostile);
    EXPECT_EQ(reply, Json({{"kind", "reply"}, {"id", hostile}, {"ok", false}, {"value", hostile}}));

    Json value = {{"title", hostile}, {"n", 3}};
    // reply_script takes its value already serialized, so compact_json turns it into text first.
    Json ok = detail_of(reply_script("d1", "m2", compact_json(value)));
    EXPECT_EQ(ok["value"], value);
    EXPECT_EQ(ok["ok"], true);

    Json event = detail_of(event_script("d1", "countdown-update", Json{{"remaining", 5}}));
    EXPECT_EQ(
        event,
        Json({{"kind", "event"}, {"event", "countdown-update"}, {"payload", {{"remaining", 5}}}}));
}

TEST(BridgeMessage, InvalidUtf8IsReplacedNotPassedOn) {
    Json event = detail_of(event_script("d1", "e", std::string("bad \xff byte")));
    // Byte 0xFF is not valid UTF-8, yet the payload still arrives as a string.
    EXPECT_TRUE(event["payload"].is_string());
}

// How a page wrote a number in a settings field decides the failure, so the
// message's reader must keep it for the settings reader.
void expect_numbers_kept() {
    // The default settings are serialized here. They must contain "volume":80 for the replace
    // below to find it.
    Json settings = Json::parse(settings_to_json(Settings{}));
    struct Case {
        const char* volume;
        std::string failure_starts;
    } cases[] = {
        {"18446744073709551616", "invalid value: integer above `18446744073709551615`"},
        {"1.8446744073709551616e19", "invalid type: floating-point number"},
        {"2e20", "invalid type: floating-point number"},
        {"80.5", "invalid type: floating-point number"},
    };
    // 18446744073709551616 is 2^64, one above the largest 64-bit unsigned integer. Written as an
    // integer it must fail on range; written with an exponent or a fraction it must fail as a
    // floating-point type.
    for (const auto& c : cases) {
        std::string text =
            R"({"id":"s","cmd":"save_settings","args":{"settings":)" + settings.dump() + "}}";
        // `"volume":80` is 11 characters, and it is replaced by the case's spelling of the number.
        text.replace(text.find("\"volume\":80"), 11, std::string("\"volume\":") + c.volume);
        auto parsed = parse_bridge_request(text);
        ASSERT_TRUE(parsed.request) << parsed.failure;
        SettingsRead read = settings_from_json(parsed.request->args["settings"]);
        EXPECT_FALSE(read.settings) << c.volume;
        // rfind from position 0 returns 0 only when the failure text starts with the prefix.
        EXPECT_EQ(read.failure.rfind(c.failure_starts, 0), 0u) << c.volume << ": " << read.failure;
    }

    // An event's payload passes on as the page would have read the number.
    auto emit = parse_bridge_request(
        R"({"id":"e","op":"event.emit","args":{"payload":[18446744073709551616]}})");
    ASSERT_TRUE(emit.request);
    Json event = detail_of(event_script("d1", "e", emit.request->args["payload"]));
    // The integer 2^64 reaches the event as the double 1.8446744073709552e+19, the value
    // JavaScript would read.
    EXPECT_EQ(event["payload"], Json::parse("[1.8446744073709552e+19]"));

    auto fraction = parse_bridge_request(R"({"id":"f","op":"event.emit","args":{"payload":0.25}})");
    ASSERT_TRUE(fraction.request) << fraction.failure;
    EXPECT_EQ(detail_of(event_script("d1", "e", fraction.request->args["payload"]))["payload"],
              Json(0.25));
}

TEST(BridgeMessage, ArgumentsKeepHowABigNumberWasWritten) {
    test::in_each_locale(expect_numbers_kept);
}

TEST(BridgeMessage, ReplyKeepsTheMemberOrderOfItsValue) {
    // Settings go to the page in field order, not sorted by key.
    const std::string settings = R"({"user_id":"u","blink_interval_min":20})";
    Delivery delivery = read_delivery(reply_script("d1", "m3", settings));
    // Sorting by key would put blink_interval_min first, so the dump must show user_id first, as
    // it was written.
    EXPECT_EQ(delivery.detail["value"].dump(), R"({"user_id":"u","blink_interval_min":20})");
}

}  // namespace
}  // namespace corvessa
