#include "core/service/signup.hpp"

#include <gtest/gtest.h>

#include "core/reminding/countdown.hpp"
#include "support/fake_shell.hpp"
#include "support/stand_in_service.hpp"

namespace corvessa::test {
namespace {

using Json = nlohmann::json;

// A fixed device id written into settings at setup, so requests and rows can be matched against
// it.
constexpr const char* kDevice = "5a1e7c2b-9d44-4f0e-8a61-3b2c1d0e9f87";

// Sets only status and body; the other fields keep their CannedReply defaults.
CannedReply reply_of(int status, std::string body) {
    CannedReply r;
    r.status = status;
    r.body = std::move(body);
    return r;
}

// The result is the ASCII digits in their original order with everything else removed. A plus
// sign, spaces and dashes vanish, and a leading zero is kept.
TEST(DigitsOnly, KeepsOnlyAsciiDigitsInOrder) {
    struct Case {
        std::string in, out;
    };
    const Case cases[] = {
        {"", ""},
        {"+91 98765-43210", "919876543210"},
        {"abc", ""},
        {"0\xEF\xBC\x91"
         "2",
         "02"},  // a full-width one is not a digit here
        {"\xD9\xA3"
         "7",
         "7"},  // nor an Arabic-Indic three
    };
    for (const Case& c : cases) EXPECT_EQ(digits_only(c.in), c.out) << c.in;
}

// Trimming covers Unicode white space at both ends, including vertical tab, and stops at the first
// character that is not white space. A no-break space between letters stays, and invalid bytes at
// an end are kept along with the spaces between them and the text.
TEST(TrimWhiteSpace, RemovesUnicodeWhiteSpaceAtBothEndsOnly) {
    struct Case {
        std::string in, out;
    };
    const Case cases[] = {
        {"  Asha Rao \n", "Asha Rao"},
        {"\t\r\v\f x \x0B", "x"},
        {"\xC2\xA0"
         "a"
         "\xE3\x80\x80",
         "a"},  // no-break and ideographic space
        {"\xE2\x80\x83"
         "a b"
         "\xE2\x80\xA8"
         "\xC2\x85",
         "a b"},  // em space, line separator, NEL
        {"   ", ""},
        {"\xE3\x80\x80", ""},
        {"a\xC2\xA0"
         "b",
         "a\xC2\xA0"
         "b"},
        {"\xFF a \xFF", "\xFF a \xFF"},  // malformed bytes are kept
        {" \xE2\x80", "\xE2\x80"},       // a cut-off character is kept too
        {"\xE2\x80\x8B"
         "a",
         "\xE2\x80\x8B"
         "a"},  // zero-width space is not white space
    };
    for (const Case& c : cases) EXPECT_EQ(trim_white_space(c.in), c.out) << c.in;
}

class SignUpTest : public FakeShellTest {
protected:
    void SetUp() override {
        FakeShellOptions options;
        options.service = service.config();
        make_shell(options);
        ASSERT_TRUE(stored_settings(state()).ok());
        ASSERT_TRUE(change_settings(state(), [](Settings& s) {
                        s.user_id = kDevice;
                        s.sound_enabled = false;
                        s.reminder_display_mode = "silent";
                    }).ok());
        before = stored_settings(state()).value();
    }

    CommandReply sign_up(const std::string& name, const std::string& mobile,
                         const std::string& email) {
        return call_command(app(), "login_or_register",
                            {{"fullName", name}, {"mobile", mobile}, {"email", email}});
    }

    std::int64_t registrations() {
        // Returns -1 when the count query fails, so any expectation of 0 fails too.
        return query_int(state(), "SELECT COUNT(*) FROM product_registration").value_or(-1);
    }

    std::vector<std::string> targets() {
        std::vector<std::string> out;
        for (const RecordedRequest& r : service.requests()) out.push_back(r.target);
        return out;
    }

    // Nothing of a sign-up is stored, and the countdown was not restarted.
    void expect_nothing_stored(std::uint64_t generation) {
        auto after = stored_settings(state());
        ASSERT_TRUE(after.ok());
        EXPECT_EQ(*after, before);
        EXPECT_EQ(registrations(), 0);
        EXPECT_EQ(reminder_generation.load(), generation);
    }

    StandInService service;
    Settings before;
};

// Name, then mobile, then email are checked, and the first bad field names the error. White space
// alone counts as empty, including an ideographic space in the email. A blank mobile gets the
// "required" message, while "letters" is not blank and gets the ten-digit one. "98765 4321" leaves
// nine digits and fails, while eleven or twelve digits pass below. An email without an @ or
// without a dot fails.
TEST_F(SignUpTest, ChecksRunInOrderBeforeAnythingIsSent) {
    struct Case {
        std::string name, mobile, email, error;
    };
    const Case cases[] = {
        {"", "", "", "Full name is required."},
        {" \t\n", "9876543210", "a@b.c", "Full name is required."},
        {"Asha", "   ", "", "Mobile number is required."},
        {"Asha", "letters", "a@b.c", "Enter a valid 10-digit mobile number."},
        {"Asha", "98765 4321", "a@b.c", "Enter a valid 10-digit mobile number."},
        {"Asha", "9876543210", "", "Valid email address is required."},
        {"Asha", "9876543210", "asha@mail", "Valid email address is required."},
        {"Asha", "9876543210", "asha.rao", "Valid email address is required."},
        {"Asha", "9876543210", "  \u3000", "Valid email address is required."},
    };
    std::uint64_t generation = reminder_generation.load();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name + "|" + c.mobile + "|" + c.email);
        auto reply = sign_up(c.name, c.mobile, c.email);
        ASSERT_FALSE(reply.ok());
        EXPECT_EQ(reply.error(), c.error);
    }
    EXPECT_EQ(service.request_count(), 0u);
    expect_nothing_stored(generation);
}

// The trimmed name, the digits-only mobile (the +91 prefix stays as 91, giving twelve digits) and
// the trimmed email are what get replied, stored and sent.
TEST_F(SignUpTest, AcceptedSignUpIsStoredReportedAndRestartsTheCountdown) {
    std::uint64_t generation = reminder_generation.load();
    auto reply = sign_up("  Asha Rao\n", " +91 98765-43210 ", "\tasha.rao@example.org ");
    ASSERT_TRUE(reply.ok()) << reply.error();

    Json result = Json::parse(*reply);
    EXPECT_EQ(result["registered"], true);
    EXPECT_EQ(result["full_name"], "Asha Rao");
    EXPECT_EQ(result["mobile"], "919876543210");
    EXPECT_EQ(result["email"], "asha.rao@example.org");
    EXPECT_EQ(result["user_id"], kDevice);
    EXPECT_EQ(result["reminder_display_mode"], "silent");  // the other fields stay

    EXPECT_EQ(query_text(state(), "SELECT mobile FROM product_registration WHERE id = 1"),
              "919876543210");
    EXPECT_EQ(query_text(state(), "SELECT device_id FROM product_registration WHERE id = 1"),
              kDevice);

    // The heartbeat follows the accepted register call, in that order, with event type
    // "registration" and the trimmed name.
    ASSERT_EQ(targets(), (std::vector<std::string>{"/api/register.php", "/api/heartbeat.php"}));
    std::vector<RecordedRequest> requests = service.requests();
    Json sent = Json::parse(requests[0].body);
    EXPECT_EQ(sent["full_name"], "Asha Rao");
    EXPECT_EQ(sent["mobile"], "919876543210");
    EXPECT_EQ(sent["email"], "asha.rao@example.org");
    EXPECT_EQ(sent["device_id"], kDevice);
    Json heartbeat = Json::parse(requests[1].body);
    EXPECT_EQ(heartbeat["event_type"], "registration");
    EXPECT_EQ(heartbeat["device_id"], kDevice);
    EXPECT_EQ(heartbeat["full_name"], "Asha Rao");

    // One restart bumps the generation by exactly one and emits a countdown-update event whose
    // remaining value is 1200.
    EXPECT_EQ(reminder_generation.load(), generation + 1);
    ASSERT_TRUE(shell->wait_for_events("countdown-update", 1));
    EXPECT_EQ(shell->events("countdown-update")[0]["remaining"], 1200);
}

// Dropping the dashes leaves ten digits, which passes. An email with its only dot before the @ is
// accepted.
TEST_F(SignUpTest, AMobileNumberOfExactlyTenDigitsPassesAndTheDotMayComeFirst) {
    auto reply = sign_up("Asha", "98-76-54-32-10", "first.last@host");
    ASSERT_TRUE(reply.ok()) << reply.error();
    EXPECT_EQ(Json::parse(*reply)["mobile"], "9876543210");
}

// A refusal, a reply without a boolean true success, or a non-2xx status each fail with the
// service's message, the fallback or the HTTP text, and no heartbeat follows. A success of 1 is
// not true, so its message "ok" becomes the error.
TEST_F(SignUpTest, RefusedOrUnsentSignUpStoresNothing) {
    struct Case {
        CannedReply reply;
        std::string error;  // empty: only that it names HTTP 500
    };
    const Case cases[] = {
        {reply_of(200, R"({"success":false,"message":"Mobile already registered"})"),
         "Mobile already registered"},
        {reply_of(200, R"({"success":false,"message":""})"), ""},
        {reply_of(200, R"({"success":1,"message":"ok"})"), "ok"},
        {reply_of(200, R"({"message":5})"), "Registration failed"},
        {reply_of(200, R"([true])"), "Registration failed"},
        {reply_of(500, R"({"success":true})"),
         "HTTP 500 Internal Server Error: {\"success\":true}"},
    };
    std::uint64_t generation = reminder_generation.load();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply.body);
        service.clear_requests();
        service.reply("/api/register.php", c.reply);
        auto reply = sign_up("Asha", "9876543210", "a@b.c");
        ASSERT_FALSE(reply.ok());
        EXPECT_EQ(reply.error(), c.error);
        EXPECT_EQ(targets(), std::vector<std::string>{"/api/register.php"});  // no heartbeat
    }
    expect_nothing_stored(generation);
}

TEST_F(SignUpTest, UnreachableServiceGivesTheTransportText) {
    FakeShellOptions options;  // port 1 on loopback: refused
    make_shell(options);
    // The baseline is re-read after make_shell, so it matches the settings of the shell now in
    // use.
    before = stored_settings(state()).value();
    std::uint64_t generation = reminder_generation.load();
    auto reply = sign_up("Asha", "9876543210", "a@b.c");
    ASSERT_FALSE(reply.ok());
    EXPECT_FALSE(reply.error().empty());
    expect_nothing_stored(generation);
}

// With no device id set, sign-up must first write one into settings. A trigger that aborts every
// settings update makes that write fail, its text comes back, and no request is sent.
TEST_F(SignUpTest, DeviceIdThatCannotBeStoredFailsBeforeSending) {
    ASSERT_TRUE(change_settings(state(), [](Settings& s) { s.user_id.clear(); }).ok());
    before = stored_settings(state()).value();
    ASSERT_TRUE(exec_sql(state(),
                         "CREATE TRIGGER no_update BEFORE UPDATE ON settings "
                         "BEGIN SELECT RAISE(ABORT, 'settings are read-only'); END")
                    .ok());
    std::uint64_t generation = reminder_generation.load();
    auto reply = sign_up("Asha", "9876543210", "a@b.c");
    ASSERT_FALSE(reply.ok());
    EXPECT_EQ(reply.error(), "settings are read-only");
    EXPECT_EQ(service.request_count(), 0u);
    expect_nothing_stored(generation);
}

// With no canned reply set, the register call is accepted. Inserting the registration row is then
// aborted, so the command fails with that text, no heartbeat is sent, the countdown is not
// restarted and settings stay unregistered.
TEST_F(SignUpTest, SaveFailureAfterAcceptanceSendsNoHeartbeatAndKeepsTheCountdown) {
    ASSERT_TRUE(exec_sql(state(),
                         "CREATE TRIGGER no_registration BEFORE INSERT ON "
                         "product_registration BEGIN SELECT RAISE(ABORT, 'disk full'); END")
                    .ok());
    std::uint64_t generation = reminder_generation.load();
    auto reply = sign_up("Asha", "9876543210", "a@b.c");
    ASSERT_FALSE(reply.ok());
    EXPECT_EQ(reply.error(), "disk full");
    EXPECT_EQ(targets(), std::vector<std::string>{"/api/register.php"});
    EXPECT_EQ(reminder_generation.load(), generation);
    EXPECT_FALSE(stored_settings(state())->registered);
}

// A poisoned database lock fails with no request sent, so the lock is taken ahead of the register
// call.
TEST_F(SignUpTest, PoisonedDatabaseLockFailsBeforeSending) {
    poison(state().db);
    auto reply = sign_up("Asha", "9876543210", "a@b.c");
    ASSERT_FALSE(reply.ok());
    EXPECT_EQ(reply.error(), "poisoned lock: another task failed inside");
    EXPECT_EQ(service.request_count(), 0u);
}

// Arguments are read in the order fullName, mobile, email, and the first missing or mistyped one
// is named in the error together with the command name. A number for mobile and null for email are
// refused, not converted.
TEST_F(SignUpTest, ArgumentsAreReadInTableOrder) {
    struct Case {
        Json args;
        const char* key;
    };
    const Case cases[] = {
        {Json::object(), "fullName"},
        {{{"email", "a@b.c"}}, "fullName"},
        {{{"fullName", "Asha"}, {"email", "a@b.c"}}, "mobile"},
        {{{"fullName", "Asha"}, {"mobile", 9876543210}, {"email", "a@b.c"}}, "mobile"},
        {{{"fullName", "Asha"}, {"mobile", "9876543210"}, {"email", nullptr}}, "email"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.dump());
        auto reply = call_command(app(), "login_or_register", c.args);
        ASSERT_FALSE(reply.ok());
        EXPECT_NE(reply.error().find(c.key), std::string::npos) << reply.error();
        EXPECT_NE(reply.error().find("login_or_register"), std::string::npos);
    }
    EXPECT_EQ(service.request_count(), 0u);
}

// Adds helpers that mark the user registered directly in settings, call save_eye_donation, and
// read the synced flag of the single pledge row, which is empty when no row exists.
class PledgeTest : public SignUpTest {
protected:
    void register_user() {
        ASSERT_TRUE(change_settings(state(), [](Settings& s) {
                        s.registered = true;
                        s.full_name = "Asha Rao";
                        s.mobile = "9876543210";
                        s.email = "asha@example.org";
                    }).ok());
    }

    CommandReply pledge(bool willing, const std::string& note) {
        return call_command(app(), "save_eye_donation", {{"willing", willing}, {"note", note}});
    }

    std::optional<std::int64_t> synced() {
        return query_int(state(), "SELECT cloud_synced FROM eye_donation_pledge WHERE id = 1");
    }
};

// Without registration the pledge is refused before any row is written or any request is sent.
TEST_F(PledgeTest, RefusedBeforeSignUpAndNothingStored) {
    auto reply = pledge(true, "");
    ASSERT_FALSE(reply.ok());
    EXPECT_EQ(reply.error(), "Not registered. Please register first.");
    EXPECT_FALSE(synced());
    EXPECT_EQ(service.request_count(), 0u);
}

// The reply is JSON null. The note is stored and sent untrimmed, willing is stored as 0, and the
// row is marked synced once the service accepts.
TEST_F(PledgeTest, AcceptedPledgeIsStoredSentAndMarkedSynced) {
    register_user();
    auto reply = pledge(false, "  after my time  ");
    ASSERT_TRUE(reply.ok()) << reply.error();
    EXPECT_EQ(*reply, "null");
    EXPECT_EQ(synced(), 1);

    auto stored = call_command(app(), "get_eye_donation_pledge");
    ASSERT_TRUE(stored.ok());
    Json row = Json::parse(*stored);
    EXPECT_EQ(row["device_id"], kDevice);
    EXPECT_EQ(row["full_name"], "Asha Rao");
    EXPECT_EQ(row["willing"], false);
    EXPECT_EQ(row["note"], "  after my time  ");
    EXPECT_EQ(query_int(state(), "SELECT willing FROM eye_donation_pledge"), 0);

    ASSERT_EQ(targets(), std::vector<std::string>{"/api/eye_donation.php"});
    Json sent = Json::parse(service.requests()[0].body);
    EXPECT_EQ(sent["device_id"], kDevice);
    EXPECT_EQ(sent["full_name"], "Asha Rao");
    EXPECT_EQ(sent["mobile"], "9876543210");
    EXPECT_EQ(sent["email"], "asha@example.org");
    EXPECT_EQ(sent["willing"], false);
    EXPECT_EQ(sent["note"], "  after my time  ");
}

// Each failed send still stores the new pledge, with its note, as unsynced. Three attempts
// overwrite one and the same row.
TEST_F(PledgeTest, RefusedOrUnsentPledgeStaysStoredUnsynced) {
    register_user();
    struct Case {
        CannedReply reply;
        std::string error;
    };
    const Case cases[] = {
        {reply_of(200, R"({"success":false,"message":"Try later"})"), "Try later"},
        {reply_of(200, R"({"success":"true"})"), "Donation save failed"},
        {reply_of(404, "gone"), "HTTP 404 Not Found: gone"},
    };
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply.body);
        service.reply("/api/eye_donation.php", c.reply);
        std::string note = "note " + std::to_string(++round);
        auto reply = pledge(true, note);
        ASSERT_FALSE(reply.ok());
        EXPECT_EQ(reply.error(), c.error);
        EXPECT_EQ(synced(), 0);
        EXPECT_EQ(query_text(state(), "SELECT note FROM eye_donation_pledge"), note);
    }
    EXPECT_EQ(query_int(state(), "SELECT COUNT(*) FROM eye_donation_pledge"), 1);
}

TEST_F(PledgeTest, UnreachableServiceStillLeavesTheNewPledge) {
    make_shell({});
    register_user();
    // Storing comes before sending, so the pledge survives an unreachable service and stays
    // unsynced.
    auto reply = pledge(true, "offline");
    ASSERT_FALSE(reply.ok());
    EXPECT_FALSE(reply.error().empty());
    auto stored = call_command(app(), "get_eye_donation_pledge");
    ASSERT_TRUE(stored.ok());
    EXPECT_EQ(Json::parse(*stored)["note"], "offline");
    EXPECT_EQ(synced(), 0);
}

// When the write is aborted, the earlier pledge and its synced mark stay as they were and nothing
// is sent, so the write comes before the send.
TEST_F(PledgeTest, AFailedWriteKeepsThePreviousPledgeAndSendsNothing) {
    register_user();
    ASSERT_TRUE(pledge(true, "first").ok());
    service.clear_requests();
    ASSERT_TRUE(exec_sql(state(),
                         "CREATE TRIGGER no_pledge BEFORE INSERT ON eye_donation_pledge "
                         "BEGIN SELECT RAISE(ABORT, 'no room'); END")
                    .ok());
    auto reply = pledge(true, "second");
    ASSERT_FALSE(reply.ok());
    EXPECT_EQ(reply.error(), "no room");
    EXPECT_EQ(query_text(state(), "SELECT note FROM eye_donation_pledge"), "first");
    EXPECT_EQ(synced(), 1);
    EXPECT_EQ(service.request_count(), 0u);
}

// The trigger fires only on a change to 1. The send happens, marking synced is aborted, the
// command fails with that text, and the row stays at 0.
TEST_F(PledgeTest, AFailedSyncMarkLeavesThePledgeUnsyncedAfterSending) {
    register_user();
    ASSERT_TRUE(exec_sql(state(),
                         "CREATE TRIGGER no_mark BEFORE UPDATE OF cloud_synced ON "
                         "eye_donation_pledge WHEN NEW.cloud_synced = 1 "
                         "BEGIN SELECT RAISE(ABORT, 'cannot mark'); END")
                    .ok());
    auto reply = pledge(true, "n");
    ASSERT_FALSE(reply.ok());
    EXPECT_EQ(reply.error(), "cannot mark");
    EXPECT_EQ(synced(), 0);
    EXPECT_EQ(service.request_count(), 1u);
}

// A second pledge replaces the first, so one row remains.
TEST_F(PledgeTest, TwoPledgesLeaveOneRowWithTheSecond) {
    register_user();
    ASSERT_TRUE(pledge(true, "first").ok());
    ASSERT_TRUE(pledge(true, "second").ok());
    EXPECT_EQ(query_int(state(), "SELECT COUNT(*) FROM eye_donation_pledge"), 1);
    EXPECT_EQ(query_text(state(), "SELECT note FROM eye_donation_pledge"), "second");
}

// The pledge takes name, mobile and email from the settings at the time of the call, so a later
// sign-up's details are sent. "0 11 2345 6789" becomes eleven digits with its leading zero.
TEST_F(PledgeTest, APledgeAfterANewSignUpCarriesTheNewDetails) {
    register_user();
    ASSERT_TRUE(sign_up("Meera Iyer", "0 11 2345 6789", "meera@example.org").ok());
    service.clear_requests();
    ASSERT_TRUE(pledge(true, "").ok());
    Json sent = Json::parse(service.requests().at(0).body);
    EXPECT_EQ(sent["full_name"], "Meera Iyer");
    EXPECT_EQ(sent["mobile"], "01123456789");
    EXPECT_EQ(sent["email"], "meera@example.org");
}

// willing must be a JSON boolean and note must be present; either failure leaves no row. A
// poisoned lock fails before sending.
TEST_F(PledgeTest, ArgumentRulesAndPoisonedLock) {
    register_user();
    auto as_number = call_command(app(), "save_eye_donation", {{"willing", 1}, {"note", ""}});
    ASSERT_FALSE(as_number.ok());
    EXPECT_NE(as_number.error().find("willing"), std::string::npos);
    auto no_note = call_command(app(), "save_eye_donation", {{"willing", true}});
    ASSERT_FALSE(no_note.ok());
    EXPECT_NE(no_note.error().find("note"), std::string::npos);
    EXPECT_FALSE(synced());

    poison(state().db);
    auto poisoned = pledge(true, "");
    ASSERT_FALSE(poisoned.ok());
    EXPECT_EQ(poisoned.error(), "poisoned lock: another task failed inside");
    EXPECT_EQ(service.request_count(), 0u);
}

}  // namespace
}  // namespace corvessa::test
