/*
 * Tests dispatch_command through the FakeShellTest fixture. Unknown names are not handled and get
 * no reply. Database commands reply with JSON text or error text. save_settings stores what was
 * sent and emits countdown-update. Database errors and a poisoned lock reach the page as plain
 * reply text. call records whether the name was handled and what every reply said. The helpers
 * read the database directly, so the tests can check what was really stored.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/commands/command.hpp"
#include "core/store/storage.hpp"
#include "support/fake_shell.hpp"

namespace corvessa::test {
namespace {

using Json = nlohmann::json;

// replies counts callback calls. A handled command must reply exactly once and an unhandled one
// never.
struct Outcome {
    bool handled = false;
    int replies = 0;
    bool ok = false;
    std::string text;  // the JSON reply or the failure message
};

class DispatcherTest : public FakeShellTest {
protected:
    Outcome call(std::string_view name, const Json& args) {
        Outcome out;
        AppHandle handle = app();
        CommandCall c{name, args, handle};
        // The callback keeps only the last reply's outcome, so replies is what reveals a second
        // reply.
        out.handled = dispatch_command(c, [&](CommandReply reply) {
            ++out.replies;
            out.ok = reply.ok();
            out.text = reply.ok() ? reply.value() : reply.error();
        });
        return out;
    }

    // Reads the settings straight from the database, bypassing the dispatcher. If loading fails,
    // the test failure is recorded and "" is returned.
    std::string stored_settings_json() {
        auto db = state().db.lock();
        auto settings = load_settings(*db);
        EXPECT_TRUE(settings) << settings.error();
        return settings ? settings_to_json(*settings) : "";
    }

    // Throwing while the guard is held poisons the mutex. The assertion confirms that before any
    // command runs.
    void poison_db() {
        try {
            auto held = state().db.lock();
            throw std::runtime_error("failed while holding the database");
        } catch (const std::runtime_error&) {
        }
        ASSERT_TRUE(state().db.is_poisoned());
    }
};

// Fourteen fields. theme is "dark" and blink_interval_min is 25, which the later tests look for.
Json settings_object() {
    return Json::parse(
        R"({"user_id":"dev","blink_interval_min":25,"break_20_interval_min":20,)"
        R"("long_break_interval_min":60,"sound_enabled":false,"volume":500,)"
        R"("sound_voice":"girl_1","reminder_display_mode":"clock","theme":"dark",)"
        R"("auto_start":true,"full_name":"","mobile":"","email":"","registered":true})");
}

// Names must match exactly: a changed case, a trailing space, a missing letter and the empty name
// are all unhandled. get_settings ignores extra arguments, and null arguments are accepted where
// none are needed. save_settings errors name the field, and for a missing field also the command.
TEST_F(DispatcherTest, StorageCommandsAndUnknownNames) {
    const std::string defaults = stored_settings_json();
    Json lacking_theme = settings_object();
    lacking_theme.erase("theme");

    struct Case {
        std::string name;
        Json args;
        bool handled;
        bool ok;
        std::vector<std::string> reply_has;  // exact reply when `exact`
        bool exact;
    };
    const std::vector<Case> cases = {
        {"get_settings", Json::object(), true, true, {defaults}, true},
        {"get_settings",
         {{"state", 1}, {"app", "x"}, {"extra", Json::array()}},
         true,
         true,
         {defaults},
         true},
        {"get_product_registration", Json::object(), true, true, {defaults}, true},
        {"get_current_app_version", Json::object(), true, true, {"\"1.0.0\""}, true},
        {"get_current_app_version", nullptr, true, true, {"\"1.0.0\""}, true},
        {"get_eye_donation_pledge", Json::object(), true, true, {"null"}, true},
        {"Get_settings", Json::object(), false, false, {}, false},
        {"get_settings ", Json::object(), false, false, {}, false},
        {"get_setting", Json::object(), false, false, {}, false},
        {"", Json::object(), false, false, {}, false},
        {"save_settings",
         Json::object(),
         true,
         false,
         {"`settings`", "`save_settings`", "missing"},
         false},
        {"save_settings", nullptr, true, false, {"`settings`", "missing"}, false},
        {"save_settings",
         {{"settings", lacking_theme}},
         true,
         false,
         {"`settings`", "`save_settings`", "missing field `theme`"},
         false},
        {"save_settings",
         {{"settings", "text"}},
         true,
         false,
         {"`settings`", "expected struct Settings"},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name + " " + c.args.dump());
        Outcome out = call(c.name, c.args);
        EXPECT_EQ(out.handled, c.handled);
        // A handled command gets exactly one reply, even when it fails.
        EXPECT_EQ(out.replies, c.handled ? 1 : 0);
        if (!c.handled) continue;
        EXPECT_EQ(out.ok, c.ok) << out.text;
        for (const std::string& part : c.reply_has) {
            // When exact, the single expected part is the whole reply; otherwise each part only
            // has to appear somewhere in it.
            if (c.exact)
                EXPECT_EQ(out.text, part);
            else
                EXPECT_NE(out.text.find(part), std::string::npos) << out.text;
        }
    }
    // None of the refused saves wrote anything or restarted the countdown.
    EXPECT_EQ(stored_settings_json(), defaults);
    // No countdown-update or other event may have been sent by a refused save.
    EXPECT_EQ(shell->count("emit"), 0u);
}

TEST_F(DispatcherTest, SaveSettingsStoresWhatWasSentAndRestartsTheCountdown) {
    // The page's text, with a repeated key whose last value must stand.
    std::string sent = settings_object().dump();
    // Inserted right after the opening brace, so this "theme" comes before the real one.
    sent.insert(1, R"("theme":"ignored",)");
    Json args = Json::parse(R"({"settings":)" + sent + "}");
    // A quote, a backslash, a newline and non-ASCII letters, to show they survive storing and
    // replying.
    args["settings"]["full_name"] = "Zoë \"Q\" \\ line\nbreak 日本";

    Outcome saved = call("save_settings", args);
    ASSERT_TRUE(saved.ok) << saved.text;
    EXPECT_EQ(saved.text, "null");

    Outcome read = call("get_settings", Json::object());
    ASSERT_TRUE(read.ok) << read.text;
    Json expected = settings_object();
    expected["full_name"] = "Zoë \"Q\" \\ line\nbreak 日本";
    EXPECT_EQ(Json::parse(read.text), expected);
    // Both read commands reply with the same text.
    EXPECT_EQ(read.text, call("get_product_registration", Json::object()).text);

    EXPECT_TRUE(shell->wait_for_events("countdown-update", 1));
    auto first = shell->events("countdown-update").front();
    // The 25 is the blink_interval_min that was sent.
    EXPECT_EQ(first["interval_min"], 25);

    // The array form is read like the object.
    Json array = Json::array();
    // The array follows this field order, so index 8 is theme.
    for (const char* key :
         {"user_id", "blink_interval_min", "break_20_interval_min", "long_break_interval_min",
          "sound_enabled", "volume", "sound_voice", "reminder_display_mode", "theme", "auto_start",
          "full_name", "mobile", "email", "registered"})
        array.push_back(expected[key]);
    array[8] = "sepia";
    ASSERT_EQ(call("save_settings", {{"settings", array}}).text, "null");
    EXPECT_EQ(Json::parse(call("get_settings", Json::object()).text)["theme"], "sepia");
}

// The reply lists all seven members in stored order, and the quote in the note is escaped as \".
TEST_F(DispatcherTest, SavedPledgeIsRepliedWithItsSevenMembers) {
    {
        auto db = state().db.lock();
        ASSERT_TRUE(upsert_pledge(
            *db, {"dev", "Ana", "9876543210", "a@x.in", true, "n\"q", "2024-05-01 13:45:09"}));
    }
    Outcome out = call("get_eye_donation_pledge", Json::object());
    ASSERT_TRUE(out.ok) << out.text;
    EXPECT_EQ(out.text,
              R"({"device_id":"dev","full_name":"Ana","mobile":"9876543210","email":"a@x.in",)"
              R"("willing":true,"note":"n\"q","pledged_at":"2024-05-01 13:45:09"})");
}

TEST_F(DispatcherTest, DatabaseErrorsAreRepliedAsTheirText) {
    {
        auto db = state().db.lock();
        // Emptying the table makes both settings reads fail with the database layer's text.
        ASSERT_EQ(sqlite3_exec(db->get(), "DELETE FROM settings", nullptr, nullptr, nullptr), 0);
    }
    for (const char* name : {"get_settings", "get_product_registration"}) {
        Outcome out = call(name, Json::object());
        EXPECT_FALSE(out.ok);
        EXPECT_EQ(out.text, "Query returned no rows");
    }
    {
        auto db = state().db.lock();
        ASSERT_EQ(
            sqlite3_exec(db->get(), "DROP TABLE eye_donation_pledge", nullptr, nullptr, nullptr),
            0);
    }
    // A dropped table's error is the SQLite message, passed on unchanged.
    Outcome out = call("get_eye_donation_pledge", Json::object());
    EXPECT_FALSE(out.ok);
    EXPECT_EQ(out.text, "no such table: eye_donation_pledge");
}

TEST_F(DispatcherTest, PoisonedDatabaseLockFailsEveryDatabaseCommand) {
    poison_db();
    const Json save = {{"settings", settings_object()}};
    // Each database command is run twice, so every one of them meets the poisoned lock more than
    // once.
    for (int round = 0; round < 2; ++round) {
        for (auto [name, args] :
             std::vector<std::pair<std::string, Json>>{{"get_settings", Json::object()},
                                                       {"get_product_registration", Json::object()},
                                                       {"get_eye_donation_pledge", Json::object()},
                                                       {"save_settings", save}}) {
            SCOPED_TRACE(name);
            Outcome out = call(name, args);
            EXPECT_TRUE(out.handled);
            EXPECT_FALSE(out.ok);
            EXPECT_EQ(out.text, "poisoned lock: another task failed inside");
        }
    }
    // Arguments are still read first: a bad one is reported as such.
    EXPECT_NE(call("save_settings", Json::object()).text.find("missing"), std::string::npos);
    // This command needs no database, so it still succeeds.
    EXPECT_EQ(call("get_current_app_version", Json::object()).text, "\"1.0.0\"");
    // The lock was released each time and nothing was written or restarted.
    auto db = state().db.lock();
    // The mutex stays poisoned. into_guard still reaches the data, and theme is "light", not the
    // saved "dark", so no save got through.
    ASSERT_FALSE(db.ok());
    auto guard = std::move(db).error().into_guard();
    auto settings = load_settings(*guard);
    ASSERT_TRUE(settings);
    EXPECT_EQ(settings->theme, "light");
    EXPECT_EQ(shell->count("emit"), 0u);
}

}  // namespace
}  // namespace corvessa::test
