#include "core/service/service_client.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <vector>

#include "core/base/json_read.hpp"
#include "support/stand_in_service.hpp"

namespace corvessa::test {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;

// Only some codes have a phrase. 418 and 599, though inside the HTTP ranges, and 0 all map to the
// same placeholder, which the error texts below place after the code.
TEST(ReasonPhrase, IsTheStandardOneOrUnknown) {
    struct Case {
        long status;
        std::string phrase;
    } cases[] = {
        {200, "OK"},
        {204, "No Content"},
        {404, "Not Found"},
        {418, "<unknown status code>"},
        {429, "Too Many Requests"},
        {500, "Internal Server Error"},
        {503, "Service Unavailable"},
        {599, "<unknown status code>"},
        {0, "<unknown status code>"},
    };
    for (const auto& c : cases) EXPECT_EQ(reason_phrase(c.status), c.phrase) << c.status;
}

// The scan runs left to right with no overlap. In "aaa" with key "aa" the first two bytes match,
// the scan resumes at the third byte, and the lone "a" is kept. An empty key leaves the text
// unchanged. When the key is part of the mask, as "withheld" is, each original occurrence is
// masked once and the inserted mask is not masked again.
TEST(WithoutKey, MasksEveryOccurrenceAndNothingItWrote) {
    // Keys that occur in the mask itself must not be found again inside it.
    struct Case {
        std::string text;
        std::string key;
        std::string masked;
    } cases[] = {
        {"k1 and k1", "k1", "[key withheld] and [key withheld]"},
        {"nothing here", "", "nothing here"},
        {"no match", "orchid-lantern", "no match"},
        {"key=orchid-lantern-river-stone&x", "orchid-lantern-river-stone", "key=[key withheld]&x"},
        {"abab", "ab", "[key withheld][key withheld]"},
        {"aaa", "aa", "[key withheld]a"},
        {"see", "e", "s[key withheld][key withheld]"},
        {"the key", "key", "the [key withheld]"},
        {"[key withheld]", "[key withheld]", "[key withheld]"},
        {"x[key withheld][key withheld]", "[key withheld]", "x[key withheld][key withheld]"},
        {"withheld", "withheld", "[key withheld]"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(without_key(c.text, c.key), c.masked) << "key '" << c.key << "' in " << c.text;
}

class ServiceClientTest : public ::testing::Test {
protected:
    // Fails the test unless exactly one request was recorded. On an empty list it returns a
    // default RecordedRequest, so callers can still compare fields instead of indexing past the
    // end.
    RecordedRequest only_request() {
        auto requests = service.requests();
        EXPECT_EQ(requests.size(), 1u);
        return requests.empty() ? RecordedRequest{} : requests[0];
    }

    StandInService service;
};

bool starts_with(const std::string& text, const std::string& start) {
    // rfind starting at position 0 can only match at the very start, so this is a prefix test.
    return text.rfind(start, 0) == 0;
}

bool ends_with(const std::string& text, const std::string& end) {
    // The size check comes first so that text.size() - end.size() cannot wrap around when the text
    // is shorter than the suffix.
    return text.size() >= end.size() &&
           text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// Zero, one and two leading slashes all arrive as the single target /api/stats.php. Clearing
// before each path keeps only_request looking at that path's request alone.
TEST_F(ServiceClientTest, LeadingSlashesAllReachOneAddress) {
    for (std::string path : {"stats.php", "/stats.php", "//stats.php"}) {
        service.clear_requests();
        ASSERT_TRUE(service_get(service.config(), path).ok()) << path;
        EXPECT_EQ(only_request().target, "/api/stats.php") << path;
    }
}

// Status is decided first. Any 2xx body is parsed, 201 included, while any other status, 302
// included, fails as "HTTP <code> <phrase>: <body>" without parsing, even when the body is valid
// JSON. A body declared as ISO-8859-1 is converted to UTF-8, so byte E9 becomes C3 A9. Malformed
// UTF-8 in either a success or an error body becomes U+FFFD (EF BF BD). Nesting of exactly
// kMaxJsonDepth levels still parses.
TEST_F(ServiceClientTest, RepliesAreUsedByStatusThenParsed) {
    struct Case {
        std::string name;
        CannedReply reply;
        std::optional<Json> value;  // none: a failure, with `error` as below
        std::string error = {};
    } cases[] = {
        {"object", {.body = R"({"b":1,"a":[true,null]})"}, Json{{"a", {true, nullptr}}, {"b", 1}}},
        {"array with blanks around", {.body = " \n [1, 2] \t\r\n"}, Json{1, 2}},
        {"201 counts as success", {.status = 201, .body = R"({"id":7})"}, Json{{"id", 7}}},
        {"500 is not parsed",
         {.status = 500, .body = R"({"success":true})"},
         {},
         R"(HTTP 500 Internal Server Error: {"success":true})"},
        {"404",
         {.status = 404, .body = "<h1>gone</h1>", .content_type = "text/html"},
         {},
         "HTTP 404 Not Found: <h1>gone</h1>"},
        {"unknown code", {.status = 599, .body = "odd"}, {}, "HTTP 599 <unknown status code>: odd"},
        {"302 is not followed",
         {.status = 302, .body = "moved", .content_type = "text/plain"},
         {},
         "HTTP 302 Found: moved"},
        {"ISO-8859-1 body",
         {.body = "{\"name\":\"Caf\xE9\"}", .content_type = "application/json; charset=ISO-8859-1"},
         Json{{"name", "Caf\xC3\xA9"}}},
        {"malformed UTF-8 in a 2xx body",
         {.body = "{\"name\":\"a\xFF\"}"},
         Json{{"name", "a\xEF\xBF\xBD"}}},
        {"nested right at the bound",
         {.body = std::string(kMaxJsonDepth, '[') + std::string(kMaxJsonDepth, ']')},
         Json::parse(std::string(kMaxJsonDepth, '[') + std::string(kMaxJsonDepth, ']'))},
        {"malformed UTF-8 in an error body",
         {.status = 400, .body = "bad \xC3"},
         {},
         "HTTP 400 Bad Request: bad \xEF\xBF\xBD"},
    };
    for (const auto& c : cases) {
        // Each case replaces the canned reply for the one path, so the cases run one after another
        // against the same service.
        service.reply("/api/case.php", c.reply);
        auto result = service_get(service.config(), "case.php");
        if (c.value) {
            ASSERT_TRUE(result.ok()) << c.name << ": " << result.error();
            EXPECT_EQ(*result, *c.value) << c.name;
        } else {
            ASSERT_FALSE(result.ok()) << c.name;
            EXPECT_EQ(result.error(), c.error) << c.name;
        }
    }
}

TEST_F(ServiceClientTest, BodiesThatAreNotOneJsonValueAreDescribedWithLineAndColumn) {
    struct Case {
        std::string name;
        CannedReply reply;
        std::string position;
    } cases[] = {
        {"empty 200", {.body = ""}, "line 1, column 1"},
        {"empty 204", {.status = 204, .body = ""}, "line 1, column 1"},
        {"trailing text", {.body = R"({"a":1} x)"}, "line 1, column 9"},
        {"second line", {.body = "{\n  \"a\": tru\n}"}, "line 2, column"},
        {"plain text", {.body = "Service down", .content_type = "text/plain"}, "line 1, column"},
        {"number overflow", {.body = "[1e999]"}, ""},
        {"byte-order mark", {.body = "\xEF\xBB\xBF{\"a\":1}"}, "line 1, column 1"},
        {"nested one level too deep",
         {.body = std::string(kMaxJsonDepth + 1, '[') + std::string(kMaxJsonDepth + 1, ']')},
         "nesting deeper than"},
        // As a faulty or hostile service could send it: the writers on the
        // way to the page would overflow the stack.
        {"nested 60,000 levels",
         {.body = std::string(60000, '[') + std::string(60000, ']')},
         "line 1, column " + std::to_string(kMaxJsonDepth + 1)},
    };
    for (const auto& c : cases) {
        service.reply("/api/case.php", c.reply);
        auto result = service_get(service.config(), "case.php");
        ASSERT_FALSE(result.ok()) << c.name;
        const std::string& text = result.error();
        EXPECT_TRUE(starts_with(text, "Invalid JSON: ")) << c.name << ": " << text;
        EXPECT_TRUE(ends_with(text, " (" + c.reply.body + ")")) << c.name << ": " << text;
        EXPECT_NE(text.find(c.position), std::string::npos) << c.name << ": " << text;
        // The parser library's own exception text starts with "[json.exception". Its absence shows
        // the message is written by the client rather than passed through.
        EXPECT_EQ(text.find("[json.exception"), std::string::npos) << c.name << ": " << text;
    }
}

// A reply far larger than any the service sends fails as unread, and
// neither the failure text nor memory takes in the body.
TEST_F(ServiceClientTest, AReplyPastTheBoundIsNotReadAndNotQuoted) {
    const ServiceConfig config = service.config();
    const std::string path = "news.php?target=desktop&limit=12";
    // One byte past max_body must fail while reading. The text names the full URL with its query
    // and stays under 300 characters, so none of the body is quoted.
    service.reply("/api/news.php",
                  {.body = std::string(config.max_body + 1, '<'), .content_type = "text/html"});
    auto huge = service_get(config, path);
    ASSERT_FALSE(huge);
    EXPECT_TRUE(starts_with(
        huge.error(), "Reading the reply from " + service.base_url() + "/" + path + " failed: "))
        << huge.error().substr(0, 200);
    EXPECT_LT(huge.error().size(), 300u);

    // max_body - 2 letters plus the two quotes make a body of exactly max_body bytes. This shows
    // the bound is inclusive and the parsed string keeps every letter.
    const std::string at_bound = "\"" + std::string(config.max_body - 2, 'a') + "\"";
    service.reply("/api/news.php", {.body = at_bound});
    auto read = service_get(config, path);
    ASSERT_TRUE(read) << read.error().substr(0, 200);
    EXPECT_EQ(read->get_ref<const std::string&>().size(), config.max_body - 2);
}

TEST_F(ServiceClientTest, AnEmptyBodyEndsWithEmptyParentheses) {
    // The parenthesized quote of the body is kept even when the body is empty, giving "()" at the
    // end.
    service.reply("/api/stats.php", {.body = ""});
    auto result = service_get(service.config(), "stats.php");
    ASSERT_FALSE(result.ok());
    EXPECT_TRUE(starts_with(result.error(), "Invalid JSON: ")) << result.error();
    EXPECT_TRUE(ends_with(result.error(), "()")) << result.error();
}

// The members of a body as sent, in the order sent.
std::vector<std::string> keys_as_sent(const std::string& body) {
    std::vector<std::string> keys;
    // ordered_json keeps members in document order, while the default json object sorts its keys.
    // The key-order check therefore sees the order actually sent.
    auto sent = nlohmann::ordered_json::parse(body);
    for (const auto& item : sent.items()) keys.push_back(item.key());
    return keys;
}

// Requires the whole value to be a four-digit year, then two-digit month, day, hour, minute and
// second, with a space between date and time and no zone or fraction.
const std::regex kTimestamp(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2})");

// Each operation POSTs to its own target with members in ascending key order and no extra spaces,
// which is what dump() without an indent produces. Comparing the raw body with its re-dump catches
// any other spacing. Members ending in _at carry a timestamp and are checked by pattern, the rest
// by value. " Ana " and a message with quotes and a newline reach the service unchanged.
TEST_F(ServiceClientTest, EveryBodyGoesOutCompactWithKeysAscending) {
    ServiceConfig config = service.config();
    struct Case {
        std::string name;
        std::function<bool()> send;
        std::string target;
        std::vector<std::string> keys;
        Json fixed;  // the members whose values do not depend on the clock
    } cases[] = {
        {"heartbeat",
         [&] { return send_heartbeat(config, "dev-1", "Ana Ruiz", "launch").ok(); },
         "/api/heartbeat.php",
         {"app_version", "device_id", "event_type", "full_name", "platform", "reported_at"},
         {{"app_version", "1.0.0"},
          {"device_id", "dev-1"},
          {"event_type", "launch"},
          {"full_name", "Ana Ruiz"},
          {"platform", "desktop"}}},
        {"sign-up",
         [&] {
             return register_with_service(config, "dev-2", " Ana ", "9876543210", "a@b.co").ok();
         },
         "/api/register.php",
         {"activated_at", "app_version", "device_id", "email", "full_name", "mobile", "platform",
          "sync_source", "terms_accepted_at"},
         {{"app_version", "1.0.0"},
          {"device_id", "dev-2"},
          {"email", "a@b.co"},
          {"full_name", " Ana "},
          {"mobile", "9876543210"},
          {"platform", "desktop"},
          {"sync_source", "desktop"}}},
        {"pledge",
         [&] {
             return sync_pledge_to_service(config, "dev-3", "Ana", "9876543210", "a@b.co", true, "")
                 .ok();
         },
         "/api/eye_donation.php",
         {"app_version", "device_id", "email", "full_name", "mobile", "note", "platform",
          "willing"},
         {{"app_version", "1.0.0"},
          {"device_id", "dev-3"},
          {"email", "a@b.co"},
          {"full_name", "Ana"},
          {"mobile", "9876543210"},
          {"note", ""},
          {"platform", "desktop"},
          {"willing", true}}},
        {"patient query",
         [&] {
             return send_patient_query(config, "Ravi", "Pune", "r@x.in", "98", "Itchy \"eyes\"\n",
                                       0)
                 .ok();
         },
         "/api/patient_query.php",
         {"city", "doctor_id", "email", "message", "patient_name", "phone"},
         {{"city", "Pune"},
          {"doctor_id", 0},
          {"email", "r@x.in"},
          {"message", "Itchy \"eyes\"\n"},
          {"patient_name", "Ravi"},
          {"phone", "98"}}},
    };
    for (const auto& c : cases) {
        service.clear_requests();
        ASSERT_TRUE(c.send()) << c.name;
        RecordedRequest request = only_request();
        EXPECT_EQ(request.method, "POST") << c.name;
        EXPECT_EQ(request.target, c.target) << c.name;
        EXPECT_EQ(keys_as_sent(request.body), c.keys) << c.name;
        Json sent = Json::parse(request.body);
        EXPECT_EQ(request.body, sent.dump()) << c.name << ": not compact";
        for (const auto& [key, value] : c.fixed.items())
            EXPECT_EQ(sent[key], value) << c.name << " " << key;
        for (const auto& [key, value] : sent.items()) {
            if (!ends_with(key, "_at")) continue;
            EXPECT_TRUE(std::regex_match(value.get<std::string>(), kTimestamp))
                << c.name << " " << key << ": " << value;
        }
    }
}

// Both stamps must be equal, so one time must fill both members. Reading the clock twice could
// straddle a second boundary.
TEST_F(ServiceClientTest, SignUpStampsOneTimeIntoBothFields) {
    ASSERT_TRUE(register_with_service(service.config(), "d", "n", "m", "e").ok());
    Json sent = Json::parse(only_request().body);
    EXPECT_EQ(sent["activated_at"], sent["terms_accepted_at"]);
}

// doctor_id goes out as a bare JSON integer from negative values up to INT64_MAX, followed by
// another member. willing goes out as a JSON boolean and, by sorted key order, is the last member.
TEST_F(ServiceClientTest, DoctorIdAndWillingKeepTheirJsonTypes) {
    ServiceConfig config = service.config();
    for (std::int64_t id : {std::int64_t{0}, std::int64_t{-5}, INT64_MAX}) {
        service.clear_requests();
        ASSERT_TRUE(send_patient_query(config, "p", "c", "e", "ph", "m", id).ok());
        std::string body = only_request().body;
        EXPECT_NE(body.find("\"doctor_id\":" + std::to_string(id) + ","), std::string::npos)
            << body;
    }
    for (bool willing : {true, false}) {
        service.clear_requests();
        ASSERT_TRUE(sync_pledge_to_service(config, "d", "n", "m", "e", willing, "x").ok());
        std::string body = only_request().body;
        EXPECT_TRUE(ends_with(body, std::string("\"willing\":") + (willing ? "true}" : "false}")))
            << body;
    }
}

// Only a boolean success of true is accepted; 1, "true" and null are not. On refusal a string
// message is returned as it is, even when empty or when success is missing; otherwise the
// operation's own fallback text is used. A reply that is not an object always gets the fallback.
TEST_F(ServiceClientTest, SignUpAndPledgeAcceptOnlySuccessTrue) {
    struct Case {
        std::string reply;
        std::optional<std::string> error;  // none: accepted; "FALLBACK": the fallback text
    } cases[] = {
        {R"({"success":true})", {}},
        {R"({"success":true,"message":"ignored"})", {}},
        {R"({"success":1})", "FALLBACK"},
        {R"({"success":"true"})", "FALLBACK"},
        {R"({"success":null,"message":7})", "FALLBACK"},
        {R"({"success":false,"message":"Mobile already registered"})", "Mobile already registered"},
        {R"({"success":false,"message":""})", ""},
        {R"({"message":5})", "FALLBACK"},
        {R"({"message":"no success member"})", "no success member"},
        {R"({})", "FALLBACK"},
        {R"([{"success":true}])", "FALLBACK"},
        {R"("success")", "FALLBACK"},
        {"true", "FALLBACK"},
    };
    struct Operation {
        std::string path;
        std::string fallback;
        std::function<Result<void>(const ServiceConfig&)> run;
    } operations[] = {
        {"/api/register.php", "Registration failed",
         [](const ServiceConfig& config) {
             return register_with_service(config, "d", "n", "9876543210", "e@x.in");
         }},
        {"/api/eye_donation.php", "Donation save failed",
         [](const ServiceConfig& config) {
             return sync_pledge_to_service(config, "d", "n", "9876543210", "e@x.in", false, "");
         }},
    };
    for (const auto& operation : operations) {
        for (const auto& c : cases) {
            service.reply(operation.path, {.body = c.reply});
            auto result = operation.run(service.config());
            if (!c.error) {
                EXPECT_TRUE(result.ok())
                    << operation.path << " " << c.reply << ": " << result.error();
                continue;
            }
            ASSERT_FALSE(result.ok()) << operation.path << " " << c.reply;
            std::string expected = *c.error == "FALLBACK" ? operation.fallback : *c.error;
            EXPECT_EQ(result.error(), expected) << operation.path << " " << c.reply;
        }
        // A transport or status failure is handed on as it is.
        service.reply(operation.path, {.status = 502, .body = R"({"success":true})"});
        auto result = operation.run(service.config());
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error(), R"(HTTP 502 Bad Gateway: {"success":true})");
    }
}

// Unlike sign-up and pledge, a patient query does not inspect success. A parsed 2xx reply, even
// with success false, is handed back whole.
TEST_F(ServiceClientTest, APatientQueryReplyComesBackUnchanged) {
    Json reply = {{"success", false}, {"message", "Doctor unavailable"}, {"extra", {1, 2}}};
    service.reply("/api/patient_query.php", {.body = reply.dump()});
    auto result = send_patient_query(service.config(), "p", "c", "e", "ph", "m", 3);
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(*result, reply);
}

// A heartbeat only needs a parsed 2xx value of any shape. A parse failure or a non-2xx status
// fails it.
TEST_F(ServiceClientTest, AHeartbeatCaresOnlyWhetherAValueCame) {
    struct Case {
        CannedReply reply;
        bool ok;
    } cases[] = {
        {{.body = R"({"success":false})"}, true},
        {{.body = "[]"}, true},
        {{.body = "not json"}, false},
        {{.status = 500, .body = "{}"}, false},
    };
    for (const auto& c : cases) {
        service.reply("/api/heartbeat.php", c.reply);
        EXPECT_EQ(send_heartbeat(service.config(), "d", "", "heartbeat").ok(), c.ok)
            << c.reply.body;
    }
}

// Covers each path on which the key could leak into a failure text: an error body, a 2xx body that
// fails to parse, a message returned by sign-up, a timeout on a stalling reply, and a host under
// the reserved .invalid domain, which never resolves.
TEST_F(ServiceClientTest, NoFailureTextShowsTheKey) {
    const std::string key = StandInService::kKey;
    std::string echo = R"({"success":false,"message":"bad key )" + key + R"("})";
    service.reply("/api/echo.php", {.status = 401, .body = "bad key " + key});
    service.reply("/api/echo-json.php", {.body = "key=" + key});
    service.reply("/api/register.php", {.body = echo});
    service.reply("/api/stall.php", {.stall = true});
    // The 300 ms timeout lets the stalled request fail quickly instead of waiting out a longer
    // bound.
    ServiceConfig fast = service.config(300ms);
    ServiceConfig nowhere = fast;
    nowhere.base_url = "http://nonexistent.invalid/api";
    std::vector<std::string> texts = {
        service_get(fast, "echo.php").error(),
        service_get(fast, "echo-json.php").error(),
        register_with_service(fast, "d", "n", "m", "e").error(),
        service_get(fast, "stall.php").error(),
        service_post(nowhere, "heartbeat.php", Json::object()).error(),
    };
    for (const auto& text : texts) {
        EXPECT_FALSE(text.empty());
        EXPECT_EQ(text.find(key), std::string::npos) << text;
    }
}

// The build-time config has a base URL ending in /api, the prefix every target above is joined
// under, a non-empty key, and a 20-second timeout.
TEST_F(ServiceClientTest, BuildSettingsComeWithTheTwentySecondBound) {
    ServiceConfig config = build_service_config();
    EXPECT_TRUE(ends_with(config.base_url, "/api")) << config.base_url;
    EXPECT_FALSE(config.key.empty());
    EXPECT_EQ(config.timeout, 20s);
}

}  // namespace
}  // namespace corvessa::test
