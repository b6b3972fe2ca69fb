#include "core/service/http.hpp"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/stand_in_service.hpp"

namespace corvessa::test {
namespace {

using namespace std::chrono_literals;

// The text each case expects in place of a part that does not decode; cases add one copy per
// expected replacement.
const std::string kFffd = "\xEF\xBF\xBD";
// Lets a timed-out call end slightly before the bound by the test's own clock.
constexpr auto kClockSlack = 20ms;

// Each case is a raw body, its Content-Type and the UTF-8 text decode_body must return: the
// charset parameter is found case-insensitively, quoted or not, after other parameters, and an
// unknown charset or no content type is read as UTF-8.
TEST(DecodeBody, FollowsTheCharsetAndReplacesWhatDoesNotDecode) {
    struct Case {
        std::string name;
        std::string raw;
        std::string content_type;
        std::string expected;
    } cases[] = {
        {"plain UTF-8", "caf\xC3\xA9", "application/json", "caf\xC3\xA9"},
        {"no content type at all", "ok", "", "ok"},
        {"stray byte",
         "a\xFF"
         "b",
         "application/json", "a" + kFffd + "b"},
        {"cut short at the end", "a\xE2\x82", "text/plain; charset=utf-8", "a" + kFffd},
        {"overlong form", "\xC0\xAF", "application/json", kFffd + kFffd},
        {"surrogate", "\xED\xA0\x80", "application/json", kFffd + kFffd + kFffd},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", "application/json", kFffd + kFffd + kFffd + kFffd},
        {"four-byte form kept", "\xF0\x9F\x91\x81", "application/json", "\xF0\x9F\x91\x81"},
        {"ISO-8859-1", "caf\xE9", "application/json; charset=ISO-8859-1", "caf\xC3\xA9"},
        {"quoted, spaced, odd case", "caf\xE9", "application/json ;  Charset=\"latin1\"",
         "caf\xC3\xA9"},
        {"windows-1252", "\x80", "text/plain; charset=windows-1252", "\xE2\x82\xAC"},
        {"UTF-16LE", std::string("h\0i\0", 4), "application/json; charset=utf-16le", "hi"},
        {"UTF-16LE cut short", std::string("h\0i", 3), "application/json; charset=UTF-16LE",
         "h" + kFffd},
        {"charset after other parameters", "\xE9", "text/plain; format=flowed; charset=iso-8859-1",
         "\xC3\xA9"},
        {"unknown charset read as UTF-8", "caf\xC3\xA9\xFF", "text/plain; charset=x-no-such",
         "caf\xC3\xA9" + kFffd},
    };
    // The case name goes into any failure message.
    for (const auto& c : cases)
        EXPECT_EQ(http::decode_body(c.raw, c.content_type), c.expected) << c.name;
}

class HttpTest : public ::testing::Test {
protected:
    // The service puts these names under /api/, as the request targets in the tests show.
    std::string url(const std::string& rest) { return service.base_url() + "/" + rest; }

    StandInService service;
};

TEST_F(HttpTest, PostSendsContentTypeThenKeyAndNothingElseOfOurs) {
    // A body this large would make curl ask "Expect: 100-continue" if let.
    std::string big(1 << 21, 'x');
    auto reply = http::post_json(service.config(), url("heartbeat.php"), "\"" + big + "\"");
    ASSERT_TRUE(reply.ok()) << reply.error();
    auto requests = service.requests();
    ASSERT_EQ(requests.size(), 1u);
    const auto& request = requests[0];
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.target, "/api/heartbeat.php");
    // Exactly these headers, in this order, reach the service, with no Expect or other extra
    // header.
    std::vector<std::string> expected = {"Host", "Accept", "Content-Type", "X-Corvessa-Key",
                                         "Content-Length"};
    EXPECT_EQ(request.header_names(), expected);
    EXPECT_EQ(request.header_values("content-type"), std::vector<std::string>{"application/json"});
    EXPECT_EQ(request.header_values("x-corvessa-key"),
              std::vector<std::string>{StandInService::kKey});
    EXPECT_EQ(request.body.size(), big.size() + 2);
}

TEST_F(HttpTest, GetSendsTheKeyAlone) {
    auto reply = http::get(service.config(), url("stats.php"));
    ASSERT_TRUE(reply.ok()) << reply.error();
    auto requests = service.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    std::vector<std::string> expected = {"Host", "Accept", "X-Corvessa-Key"};
    EXPECT_EQ(requests[0].header_names(), expected);
    EXPECT_TRUE(requests[0].body.empty());
}

// A 503 is still a successful call: the status and body are handed back as they came.
TEST_F(HttpTest, GivesStatusAndBodyWhateverTheStatus) {
    service.reply("/api/x.php",
                  {.status = 503, .body = "down for now", .content_type = "text/plain"});
    auto reply = http::get(service.config(), url("x.php"));
    ASSERT_TRUE(reply.ok()) << reply.error();
    EXPECT_EQ(reply->status, 503);
    EXPECT_EQ(reply->body, "down for now");
}

// Binding port 0 lets the kernel choose a free port, and getsockname reads back which one.
int refused_port() {
    int sock = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(sock, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(sock);  // bound, never listened: connecting is refused
    return ntohs(address.sin_port);
}

TEST_F(HttpTest, TransportFailuresSayWhatFailedAndWhere) {
    service.reply("/api/stall.php", {.stall = true});
    // A URL on that port, so the connection attempt is refused.
    std::string refused = "http://127.0.0.1:" + std::to_string(refused_port()) + "/api/stats.php";
    struct Case {
        std::string name;
        std::string url;
        std::string says;
        // Only the stall waits for the bound; on a loaded machine a short one
        // could end a lookup or a connect first and change what fails.
        std::chrono::milliseconds bound = 5s;
    } cases[] = {
        {"refused", refused, "connect"},
        {"unresolvable", "http://nonexistent.invalid/api/stats.php", "resolve"},
        {"stalled", url("stall.php"), "timed out", 300ms},
        {"unusable address", "http://[::1/api/stats.php", "URL"},
    };
    // Each case gets its own config with its own time bound.
    for (const auto& c : cases) {
        ServiceConfig config = service.config(c.bound);
        auto started = std::chrono::steady_clock::now();
        auto reply = http::post_json(config, c.url, "{}");
        auto spent = std::chrono::steady_clock::now() - started;
        ASSERT_FALSE(reply.ok()) << c.name;
        // The error must name the URL and the failing stage and must never contain the service
        // key.
        EXPECT_NE(reply.error().find(c.url), std::string::npos) << c.name << ": " << reply.error();
        EXPECT_NE(reply.error().find(c.says), std::string::npos) << c.name << ": " << reply.error();
        EXPECT_EQ(reply.error().find(StandInService::kKey), std::string::npos) << c.name;
        // The configured bound, not the 20 seconds of the program.
        EXPECT_LT(spent, 10s) << c.name;
    }
}

TEST_F(HttpTest, AStalledServiceIsGivenUpAfterTheConfiguredTime) {
    service.reply("/api/stats.php", {.stall = true});
    auto started = std::chrono::steady_clock::now();
    // The service never answers, so only the 300 ms bound ends the call.
    auto reply = http::get(service.config(300ms), url("stats.php"));
    auto spent = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(reply.ok());
    EXPECT_NE(reply.error().find("timed out"), std::string::npos) << reply.error();
    // curl's clock may end the bound a little before ours says it has passed.
    EXPECT_GE(spent, 300ms - kClockSlack);
    EXPECT_LT(spent, 10s);
}

TEST_F(HttpTest, TheHeadAndTheBodyHaveABoundEach) {
    // Scaled down from the program's 20 s: a head at 0.6 of the bound and the
    // body at 1.2 of it arrive in time; either part at 3 bounds does not.
    constexpr auto bound = 1500ms;
    struct Case {
        std::string name;
        CannedReply reply;
        std::string fails_with;  // empty: the reply is read
    } cases[] = {
        {"late head, late body", {.body = "[1]", .delay = 900ms, .body_delay = 900ms}, ""},
        {"head too late", {.body = "[1]", .delay = 4500ms}, "Request to "},
        {"body too late", {.body = "[1]", .body_delay = 4500ms}, "Reading the reply from "},
    };
    for (const auto& c : cases) {
        service.reply("/api/slow.php", c.reply);
        auto started = std::chrono::steady_clock::now();
        auto reply = http::get(service.config(bound), url("slow.php"));
        auto spent = std::chrono::steady_clock::now() - started;
        if (c.fails_with.empty()) {
            ASSERT_TRUE(reply.ok()) << c.name << ": " << reply.error();
            EXPECT_EQ(reply->body, "[1]") << c.name;
            continue;
        }
        ASSERT_FALSE(reply.ok()) << c.name;
        // rfind at position 0 tests that the error starts with the prefix naming the failed stage.
        EXPECT_EQ(reply.error().rfind(c.fails_with, 0), 0u) << c.name << ": " << reply.error();
        EXPECT_NE(reply.error().find("timed out"), std::string::npos)
            << c.name << ": " << reply.error();
        EXPECT_GE(spent, bound - kClockSlack) << c.name;
        // Ending before 4500 ms shows the call gave up at the bound and did not wait out the
        // delay.
        EXPECT_LT(spent, 4500ms) << c.name;
    }
}

// Replies are small JSON texts: a body past the bound is not read further,
// whether its length came first or it never ends.
TEST_F(HttpTest, ABodyPastTheBoundEndsTheCallAtOnce) {
    // 64 × 1024 is 65536, the size the error message names; at_bound is 65534 x's plus two quotes,
    // exactly 65536 bytes.
    constexpr std::size_t bound = 64 * 1024;
    constexpr auto time_bound = 4s;
    ServiceConfig config = service.config(time_bound);
    config.max_body = bound;
    const std::string at_bound = "\"" + std::string(bound - 2, 'x') + "\"";
    struct Case {
        std::string name;
        CannedReply reply;
        bool reads;
    } cases[] = {
        {"at the bound, with its length", {.body = at_bound}, true},
        {"at the bound, chunked", {.body = at_bound, .chunked = true}, true},
        {"one byte past, with its length", {.body = at_bound + " "}, false},
        {"one byte past, chunked", {.body = at_bound + " ", .chunked = true}, false},
        {"endless", {.body = std::string(16 * 1024, '['), .endless = true}, false},
    };
    for (const auto& c : cases) {
        service.reply("/api/news.php", c.reply);
        auto started = std::chrono::steady_clock::now();
        auto reply = http::get(config, url("news.php"));
        auto spent = std::chrono::steady_clock::now() - started;
        if (c.reads) {
            ASSERT_TRUE(reply.ok()) << c.name << ": " << reply.error();
            EXPECT_EQ(reply->body, c.reply.body) << c.name;
            continue;
        }
        ASSERT_FALSE(reply.ok()) << c.name;
        const std::string& text = reply.error();
        // The error starts with the stage and URL and ends with the size in bytes, whether the
        // length was sent first, the body was chunked or it never ended.
        EXPECT_EQ(text.rfind("Reading the reply from " + url("news.php") + " failed: ", 0), 0u)
            << c.name << ": " << text;
        EXPECT_TRUE(text.ends_with("(the body is larger than 65536 bytes)"))
            << c.name << ": " << text;
        // Not by the time-out: the call ended without waiting for it.
        EXPECT_LT(spent, time_bound) << c.name;
    }
}

}  // namespace
}  // namespace corvessa::test
