#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/base/json_read.hpp"
#include "core/commands/command.hpp"
#include "support/fake_shell.hpp"
#include "support/stand_in_service.hpp"

namespace corvessa::test {
namespace {

using namespace std::chrono_literals;

class ServiceCommandsTest : public FakeShellTest {
protected:
    void SetUp() override { point_at_service(5s); }

    // Builds a shell whose service configuration carries the given timeout; calling it again, as
    // the timeout test does, gives later calls the new bound.
    void point_at_service(std::chrono::milliseconds timeout) {
        FakeShellOptions options;
        options.service = service.config(timeout);
        make_shell(options);
    }

    // Dispatches one command and returns its reply, which must already have arrived when
    // dispatch_command returns. The name must be known (dispatch returns true) and the callback
    // may run only once: a second reply trips the check inside it, and no reply at all becomes the
    // error reply built by fail.
    CommandReply call(std::string_view name, const Json& args = Json::object()) {
        std::optional<CommandReply> reply;
        AppHandle handle = app();
        CommandCall command{name, args, handle};
        EXPECT_TRUE(dispatch_command(command, [&](CommandReply r) {
            EXPECT_FALSE(reply) << "a second reply";
            reply.emplace(std::move(r));
        })) << name;
        if (!reply) return fail("no reply");
        return std::move(*reply);
    }

    StandInService service;
};

// Each read command must send exactly one GET to its own path. limit is passed through as written,
// so negatives, zero and INT64_MIN (printed as a signed decimal) all reach the query string, and
// keys a command does not take are ignored.
TEST_F(ServiceCommandsTest, ReadsGoToTheirPaths) {
    struct Case {
        std::string command;
        Json args;
        std::string target;
    } cases[] = {
        {"fetch_news", {{"limit", 12}}, "/api/news.php?target=desktop&limit=12"},
        {"fetch_news", {{"limit", -1}}, "/api/news.php?target=desktop&limit=-1"},
        {"fetch_news", {{"limit", 0}}, "/api/news.php?target=desktop&limit=0"},
        {"fetch_news",
         {{"limit", INT64_MIN}},
         "/api/news.php?target=desktop&limit=-9223372036854775808"},
        {"fetch_doctor_desk", {{"limit", 3}}, "/api/doctor_desk.php?limit=3"},
        {"fetch_doctor_desk", {{"limit", -40}}, "/api/doctor_desk.php?limit=-40"},
        {"fetch_stats", Json::object(), "/api/stats.php"},
        {"fetch_doctors_list", Json::object(), "/api/doctors_list.php"},
        {"check_app_update", Json::object(), "/api/version.php"},
        // Keys a command does not take change nothing.
        {"fetch_stats", {{"limit", "x"}, {"app", 1}}, "/api/stats.php"},
    };
    for (const auto& c : cases) {
        // Cleared per case so the size check below sees only this command's request.
        service.clear_requests();
        auto reply = call(c.command, c.args);
        ASSERT_TRUE(reply.ok()) << c.command << ": " << reply.error();
        // With no reply configured for the path, the command's reply is expected to be exactly
        // this compact body.
        EXPECT_EQ(*reply, R"({"success":true})");
        auto requests = service.requests();
        ASSERT_EQ(requests.size(), 1u) << c.command;
        EXPECT_EQ(requests[0].method, "GET") << c.command;
        EXPECT_EQ(requests[0].target, c.target) << c.command;
    }
}

// The service body is parsed and written again: whitespace goes, keys are sorted at every level
// (inside b, z and a swap), array order is kept, and the two-byte UTF-8 sequence in the string
// passes through as raw bytes, not as an escape.
TEST_F(ServiceCommandsTest, TheServiceValueIsWrittenAgainCompactAndSorted) {
    service.reply(
        "/api/stats.php",
        {.body = "{ \"users\": 10,\n \"active\": [ 1, 2 ], \"b\": {\"z\":1,\"a\":\"\xC3\xA9\"} }"});
    auto reply = call("fetch_stats");
    ASSERT_TRUE(reply.ok()) << reply.error();
    EXPECT_EQ(*reply, "{\"active\":[1,2],\"b\":{\"a\":\"\xC3\xA9\",\"z\":1},\"users\":10}");
}

// The reply is written again for the page: only a depth that every writer on
// that way handles may pass.
TEST_F(ServiceCommandsTest, NestingIsBoundedOnTheWayToThePage) {
    // Builds depth opening brackets followed by as many closing ones, e.g. depth 2 gives [[]].
    auto nested = [](std::size_t depth) {
        return std::string(depth, '[') + std::string(depth, ']');
    };
    // Exactly kMaxJsonDepth levels must pass and come back unchanged.
    service.reply("/api/stats.php", {.body = nested(kMaxJsonDepth)});
    auto at_bound = call("fetch_stats");
    ASSERT_TRUE(at_bound.ok()) << at_bound.error();
    EXPECT_EQ(*at_bound, nested(kMaxJsonDepth));

    // Far past the bound: the reply must be an error, checked only by its prefix; the failure
    // output is cut to 200 characters to keep it short.
    service.reply("/api/stats.php", {.body = nested(60000)});
    auto hostile = call("fetch_stats");
    ASSERT_FALSE(hostile.ok());
    // rfind with position 0 matches only at the start, so this is a starts-with check.
    EXPECT_EQ(hostile.error().rfind("Invalid JSON: nesting deeper than", 0), 0u)
        << hostile.error().substr(0, 200);
}

// Each malformed argument set must fail before any request is sent, with an error that names the
// key in backticks and names the command. For limit, a string, a missing key, whole-valued floats
// such as 12.0 and 1e1, null, an array instead of an object and an unsigned value one past
// INT64_MAX are all rejected. For patient queries, an empty object reports patientName, a missing
// city reports city, a numeric phone reports phone and a string doctorId reports doctorId.
TEST_F(ServiceCommandsTest, BadArgumentsFailNamingTheKeyAndSendNothing) {
    struct Case {
        std::string command;
        Json args;
        std::string key;
    } cases[] = {
        {"fetch_news", {{"limit", "12"}}, "limit"},
        {"fetch_news", Json::object(), "limit"},
        {"fetch_news", {{"limit", 12.0}}, "limit"},
        {"fetch_news", {{"limit", nullptr}}, "limit"},
        {"fetch_news", Json::array({12}), "limit"},
        {"fetch_doctor_desk", {{"limit", 1e1}}, "limit"},
        {"fetch_doctor_desk", {{"limit", 9223372036854775808ull}}, "limit"},
        {"submit_patient_query",
         {{"patientName", "P"}, {"email", "e"}, {"phone", "1"}, {"message", "m"}},
         "city"},
        {"submit_patient_query", Json::object(), "patientName"},
        {"submit_patient_query",
         {{"patientName", "P"},
          {"city", "C"},
          {"email", "e"},
          {"phone", 98},
          {"message", "m"},
          {"doctorId", 1}},
         "phone"},
        {"submit_patient_query",
         {{"patientName", "P"},
          {"city", "C"},
          {"email", "e"},
          {"phone", "1"},
          {"message", "m"},
          {"doctorId", "1"}},
         "doctorId"},
    };
    for (const auto& c : cases) {
        auto reply = call(c.command, c.args);
        ASSERT_FALSE(reply.ok()) << c.command << " " << c.args;
        EXPECT_NE(reply.error().find("`" + c.key + "`"), std::string::npos)
            << c.command << " " << c.args << ": " << reply.error();
        EXPECT_NE(reply.error().find(c.command), std::string::npos) << reply.error();
    }
    // Counted once after all cases: no case, including those that fail on a later field, may have
    // reached the service.
    EXPECT_EQ(service.request_count(), 0u);
}

// Query fields go out unchanged apart from their key names: spaces, an empty city, a malformed
// email and doctorId 0 are all sent. patientName and doctorId become patient_name and doctor_id,
// and the keys are sorted. A success:false body from the service is still an ok reply carrying
// that body.
TEST_F(ServiceCommandsTest, APatientQueryGoesOutAsGivenAndItsReplyComesBack) {
    service.reply("/api/patient_query.php",
                  {.body = R"({"success":false,"message":"Doctor is away"})"});
    Json args = {{"patientName", " Ravi "}, {"city", ""},      {"email", "not-an-email"},
                 {"phone", "12"},           {"message", "Hi"}, {"doctorId", 0}};
    auto reply = call("submit_patient_query", args);
    ASSERT_TRUE(reply.ok()) << reply.error();
    EXPECT_EQ(*reply, R"({"message":"Doctor is away","success":false})");
    auto requests = service.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].target, "/api/patient_query.php");
    EXPECT_EQ(requests[0].body, R"({"city":"","doctor_id":0,"email":"not-an-email","message":"Hi",)"
                                R"("patient_name":" Ravi ","phone":"12"})");
}

// A non-200 status becomes "HTTP <code> <reason>: <body>" with the raw body, whether or not it is
// JSON; a 200 with an empty body fails as invalid JSON.
TEST_F(ServiceCommandsTest, ServiceFailuresAreTheReplyText) {
    service.reply("/api/news.php", {.status = 500, .body = R"({"error":"db"})"});
    service.reply("/api/version.php", {.body = ""});
    service.reply("/api/patient_query.php", {.status = 404, .body = "nope"});

    auto news = call("fetch_news", {{"limit", 12}});
    ASSERT_FALSE(news.ok());
    EXPECT_EQ(news.error(), R"(HTTP 500 Internal Server Error: {"error":"db"})");

    auto version = call("check_app_update");
    ASSERT_FALSE(version.ok());
    EXPECT_EQ(version.error().rfind("Invalid JSON: ", 0), 0u) << version.error();

    auto query = call("submit_patient_query", {{"patientName", "P"},
                                               {"city", "C"},
                                               {"email", "e"},
                                               {"phone", "1"},
                                               {"message", "m"},
                                               {"doctorId", 4}});
    ASSERT_FALSE(query.ok());
    EXPECT_EQ(query.error(), "HTTP 404 Not Found: nope");
}

TEST_F(ServiceCommandsTest, AServiceThatNeverAnswersFailsAfterTheTimeOut) {
    // Rebuilds the shell with the short bound before the stall is configured, so the call below
    // uses it.
    point_at_service(300ms);
    service.reply("/api/doctors_list.php", {.stall = true});
    auto started = std::chrono::steady_clock::now();
    auto reply = call("fetch_doctors_list");
    auto spent = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(reply.ok());
    EXPECT_NE(reply.error().find("timed out"), std::string::npos) << reply.error();
    EXPECT_NE(reply.error().find(service.base_url() + "/doctors_list.php"), std::string::npos)
        << reply.error();
    EXPECT_EQ(reply.error().find(StandInService::kKey), std::string::npos);
    // curl's clock may end the bound a little before ours says it has passed.
    EXPECT_GE(spent, 300ms - 20ms);
    EXPECT_LT(spent, 10s);
}

}  // namespace
}  // namespace corvessa::test
