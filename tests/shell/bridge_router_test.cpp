#include "shell/bridge_router.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "delivery.hpp"
#include "support/listener.hpp"

namespace corvessa {
namespace {

using Json = nlohmann::json;

constexpr std::string_view kOwnPage = "cv://app/index.html";

// What the router asked of the backend, in order.
class RecordingNatives : public BridgeNatives {
public:
    struct Script {
        std::string label;
        std::string document;
        Json detail;
        std::string value_text;  // in the order written
    };

    std::vector<std::string> labels{"clock", "main"};
    std::vector<Script> scripts;
    std::vector<std::pair<std::string, WindowAction>> actions;
    std::vector<std::pair<std::string, std::string>> notes;
    std::vector<std::string> opened;
    std::set<std::string, std::less<>> listened;  // as last told
    int listened_reports = 0;

    std::vector<std::string> window_labels() override { return labels; }
    Result<WindowFacts> window_facts(std::string_view label) override {
        if (std::find(labels.begin(), labels.end(), label) == labels.end())
            return fail("no window labelled " + std::string(label));
        WindowFacts facts;
        facts.title = "Title of " + std::string(label);
        facts.scale_factor = 2;
        facts.x = 60;
        facts.y = 70;
        facts.width = 210;
        facts.height = 220;
        facts.minimized = true;
        return facts;
    }
    Result<void> window_action(std::string_view label, WindowAction action) override {
        actions.emplace_back(std::string(label), action);
        return {};
    }
    void send_script(std::string_view label, const std::string& script) override {
        Delivery delivery = read_delivery(script);
        std::string value_text =
            delivery.detail.contains("value") ? delivery.detail["value"].dump() : "";
        scripts.push_back({std::string(label), std::move(delivery.document), Json(delivery.detail),
                           std::move(value_text)});
    }
    Result<void> notify(const std::string& title, const std::string& body) override {
        notes.emplace_back(title, body);
        return {};
    }
    void listened_events_changed(std::set<std::string, std::less<>> events) override {
        listened = std::move(events);
        ++listened_reports;
    }
    Result<void> open_url(const std::string& url) override {
        opened.push_back(url);
        return {};
    }

    // The replies one window received, by id.
    std::vector<Json> replies_to(std::string_view label, std::string_view id) const {
        std::vector<Json> out;
        for (const Script& s : scripts)
            if (s.label == label && s.detail["kind"] == "reply" && s.detail["id"] == id)
                out.push_back(s.detail);
        return out;
    }
    std::vector<std::string> event_receivers() const {
        std::vector<std::string> out;
        for (const Script& s : scripts)
            if (s.detail["kind"] == "event") out.push_back(s.label);
        return out;
    }
};

class BridgeRouterTest : public ::testing::Test {
protected:
    BridgeRouterTest()
        : config(build_app_context(embedded_assets()).config),
          router(
              config, window_permission_set(), Facilities{true, true},
              [this](const CommandCall& call, const std::function<void(CommandReply)>& reply) {
                  commands_run.emplace_back(call.name);
                  if (call.name == "get_current_app_version") {
                      reply(std::string(R"("1.0.0")"));
                      return true;
                  }
                  if (call.name == "get_settings") {
                      reply(std::string(R"({"user_id":"u","blink_interval_min":20})"));
                      reply(std::string(R"("a second reply")"));
                      return true;
                  }
                  if (call.name == "blink_now") {
                      reply(fail("poisoned lock: another task failed inside"));
                      return true;
                  }
                  return false;
              },
              natives) {}

    // Sends one message and gives the replies to its id.
    std::vector<Json> send(std::string_view label, std::string_view address, const Json& message) {
        const std::string text = message.dump();
        router.on_message({label, address, text, "d1"}, nullptr);
        return natives.replies_to(label, message.value("id", ""));
    }
    Json op(std::string_view label, std::string_view name, Json args = Json::object()) {
        const std::string id = "o" + std::to_string(++ops_sent);
        auto replies = send(label, kOwnPage, {{"id", id}, {"op", name}, {"args", args}});
        EXPECT_EQ(replies.size(), 1u) << name;
        return replies.empty() ? Json() : replies.front();
    }

    int ops_sent = 0;
    AppConfig config;
    RecordingNatives natives;
    std::vector<std::string> commands_run;
    BridgeRouter router;
};

TEST_F(BridgeRouterTest, EveryGrantedOperationIsRoutedOrRefusedOnPurpose) {
    std::vector<std::string_view> table;
    for (const auto& op : BridgeRouter::operations()) table.push_back(op.name);
    EXPECT_TRUE(std::is_sorted(table.begin(), table.end()));
    EXPECT_EQ(std::set<std::string_view>(table.begin(), table.end()).size(), table.size());
    EXPECT_EQ(table, granted_operations(window_permission_set()));

    for (const auto& entry : BridgeRouter::operations()) {
        Json args = {{"event", "e"},
                     {"listener", 1},
                     {"target", "main"},
                     {"title", "t"},
                     {"url", "https://example.org/"}};
        Json answer = op("main", entry.name, args);
        const bool unsupported =
            answer["ok"] == false &&
            answer["value"] == "not supported on this platform: " + std::string(entry.name);
        EXPECT_EQ(unsupported, entry.run == nullptr) << entry.name << ": " << answer;
        if (entry.run) {
            EXPECT_EQ(answer["ok"], true) << entry.name << ": " << answer;
        }
    }
}

TEST_F(BridgeRouterTest, OnlyTheProgramsOwnPagesReachCommandsAndOperations) {
    struct Case {
        std::string_view label;
        std::string_view address;
        bool own;
    };
    const Case cases[] = {
        {"main", "cv://app/index.html", true},
        {"clock", "cv://app/clock.html", true},
        {"main", "cv://app", true},
        {"main", "cv://app.example.org/index.html", false},
        {"main", "cv://application/index.html", false},
        {"main", "cv://app:80/index.html", false},
        {"main", "http://127.0.0.1:8080/index.html", false},
        {"main", "data:text/html,cv://app/", false},
        {"main", "about:srcdoc", false},
        {"main", "", false},
    };
    for (const Case& c : cases) {
        commands_run.clear();
        natives.scripts.clear();
        auto command = send(c.label, c.address,
                            {{"id", "c"}, {"cmd", "get_current_app_version"}, {"args", {}}});
        auto operation = send(c.label, c.address, {{"id", "o"}, {"op", "app.identifier"}});
        ASSERT_EQ(command.size(), 1u) << c.address;
        ASSERT_EQ(operation.size(), 1u) << c.address;
        EXPECT_EQ(command[0]["ok"], c.own) << c.address;
        EXPECT_EQ(operation[0]["ok"], c.own) << c.address;
        EXPECT_EQ(commands_run.size(), c.own ? 1u : 0u) << c.address;
        if (c.own) {
            EXPECT_EQ(operation[0]["value"], "com.quillant.corvessa");
        }
    }
    // A window the permission set does not name gets commands but no operations.
    EXPECT_EQ(send("settings", kOwnPage, {{"id", "o"}, {"op", "app.identifier"}})[0]["ok"], false);
    EXPECT_EQ(
        send("settings", kOwnPage, {{"id", "c"}, {"cmd", "get_current_app_version"}})[0]["ok"],
        true);
}

TEST_F(BridgeRouterTest, EventsReachTheWindowsThatListen) {
    const Json main_id = op("main", "event.listen", {{"event", "blink-reminder"}})["value"];
    const Json clock_id = op("clock", "event.listen", {{"event", "countdown-update"}})["value"];
    ASSERT_TRUE(main_id.is_number_integer());
    EXPECT_NE(main_id, clock_id);
    EXPECT_EQ(router.listened_events(),
              (std::set<std::string, std::less<>>{"blink-reminder", "countdown-update"}));
    EXPECT_EQ(natives.listened, router.listened_events());
    natives.scripts.clear();

    router.emit("countdown-update", {{"remaining", 5}});
    EXPECT_EQ(natives.event_receivers(), std::vector<std::string>{"clock"});
    EXPECT_EQ(
        natives.scripts[0].detail,
        Json({{"kind", "event"}, {"event", "countdown-update"}, {"payload", {{"remaining", 5}}}}));
    natives.scripts.clear();

    // A page's emit reaches every listener, its own window included.
    op("clock", "event.listen", {{"event", "blink-reminder"}});
    op("main", "event.emit", {{"event", "blink-reminder"}, {"payload", "popup"}});
    router.emit("blink-reminder", "popup");
    EXPECT_EQ(natives.event_receivers(),
              (std::vector<std::string>{"clock", "main", "clock", "main"}));
    natives.scripts.clear();

    // emit_to reaches its target only, named either way, and only if it listens.
    router.emit("blink-reminder", "x", "main");
    op("clock", "event.emit_to", {{"event", "blink-reminder"}, {"target", {{"label", "main"}}}});
    router.emit("countdown-update", 1, "main");
    EXPECT_EQ(natives.event_receivers(), (std::vector<std::string>{"main", "main"}));
    natives.scripts.clear();

    op("main", "event.unlisten", {{"event", "blink-reminder"}, {"listener", main_id}});
    router.emit("blink-reminder", "popup");
    EXPECT_EQ(natives.event_receivers(), std::vector<std::string>{"clock"});
    natives.scripts.clear();

    // A new document in the clock window starts without the old one's listeners.
    router.forget_listeners("clock");
    router.emit("blink-reminder", "popup");
    router.emit("countdown-update", 1);
    EXPECT_TRUE(natives.event_receivers().empty());
    EXPECT_TRUE(router.listened_events().empty());
    EXPECT_TRUE(natives.listened.empty());
}

// The backend hears the set of listened events when it changes, and only
// then, however many listeners share an event.
TEST_F(BridgeRouterTest, TheBackendHearsTheListenedEventsOnlyWhenTheyChange) {
    using Events = std::set<std::string, std::less<>>;
    auto listen = [&](std::string_view label, std::string_view document, const char* event) {
        const std::string text =
            Json{{"id", "l"}, {"op", "event.listen"}, {"args", {{"event", event}}}}.dump();
        router.on_message({label, kOwnPage, text, document}, nullptr);
        return natives.scripts.back().detail["value"];
    };
    auto unlisten = [&](std::string_view label, std::string_view document, const Json& id) {
        const std::string text =
            Json{{"id", "u"}, {"op", "event.unlisten"}, {"args", {{"listener", id}}}}.dump();
        router.on_message({label, kOwnPage, text, document}, nullptr);
    };
    struct Step {
        std::string name;
        std::function<void()> act;
        int reports;  // in all, after the step
        Events told;
    };
    Json first, second, other_document;
    const Step steps[] = {
        {"first listener",
         [&] { first = listen("main", "d1", "blink-reminder"); },
         1,
         {"blink-reminder"}},
        {"same event again",
         [&] { second = listen("main", "d1", "blink-reminder"); },
         1,
         {"blink-reminder"}},
        {"same event elsewhere",
         [&] { listen("clock", "d1", "blink-reminder"); },
         1,
         {"blink-reminder"}},
        {"new event",
         [&] { other_document = listen("clock", "d2", "countdown-update"); },
         2,
         {"blink-reminder", "countdown-update"}},
        {"one of several goes",
         [&] { unlisten("main", "d1", first); },
         2,
         {"blink-reminder", "countdown-update"}},
        {"unknown listener",
         [&] { unlisten("main", "d1", 999); },
         2,
         {"blink-reminder", "countdown-update"}},
        {"another document's listener",
         [&] { unlisten("main", "d1", other_document); },
         2,
         {"blink-reminder", "countdown-update"}},
        {"the window's documents go",
         [&] { router.forget_listeners("clock"); },
         3,
         {"blink-reminder"}},
        {"nothing left to forget",
         [&] { router.forget_listeners("clock"); },
         3,
         {"blink-reminder"}},
        {"the last listener goes", [&] { unlisten("main", "d1", second); }, 4, {}},
        {"listened again", [&] { listen("main", "d1", "blink-reminder"); }, 5, {"blink-reminder"}},
        {"the last window goes", [&] { router.forget_listeners("main"); }, 6, {}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        step.act();
        EXPECT_EQ(natives.listened_reports, step.reports);
        EXPECT_EQ(natives.listened, step.told);
        EXPECT_EQ(router.listened_events(), step.told);
    }
}

// A document that listens twice to an event and drops one listener still
// hears it, once per emit.
TEST_F(BridgeRouterTest, ADocumentHearsAnEventWhileOneOfItsListenersRemains) {
    const Json first = op("main", "event.listen", {{"event", "blink-reminder"}})["value"];
    op("main", "event.listen", {{"event", "blink-reminder"}});
    natives.scripts.clear();
    router.emit("blink-reminder", "popup");
    EXPECT_EQ(natives.event_receivers(), std::vector<std::string>{"main"});
    op("main", "event.unlisten", {{"listener", first}});
    natives.scripts.clear();
    router.emit("blink-reminder", "popup");
    EXPECT_EQ(natives.event_receivers(), std::vector<std::string>{"main"});
}

// A view's next document may already show when a reply or an event for the
// one before arrives; each names the document it is for, and the page's end
// of the channel drops what is not for it.
TEST_F(BridgeRouterTest, RepliesAndEventsNameTheDocumentTheyAreFor) {
    auto from = [&](std::string_view document, const Json& message) {
        const std::string text = message.dump();
        router.on_message({"clock", kOwnPage, text, document}, nullptr);
    };
    from("old", {{"id", "m1"}, {"cmd", "get_settings"}});
    from("old", {{"id", "m2"}, {"op", "event.listen"}, {"args", {{"event", "countdown-update"}}}});
    from("new", {{"id", "m1"}, {"cmd", "get_current_app_version"}});
    from("new", {{"id", "m2"}, {"op", "event.listen"}, {"args", {{"event", "countdown-update"}}}});
    std::vector<std::pair<std::string, Json>> replies;
    for (const auto& script : natives.scripts)
        replies.emplace_back(script.document, script.detail["value"]);
    EXPECT_EQ(replies.size(), 4u);
    EXPECT_EQ(replies[0].first, "old");
    EXPECT_EQ(replies[0].second["user_id"], "u");
    EXPECT_EQ(replies[2], (std::pair<std::string, Json>{"new", "1.0.0"}));
    natives.scripts.clear();

    // Both documents listened, each hears the event under its own name; the
    // old one's listeners go with it, a late unlisten of it touches no other.
    router.emit("countdown-update", 5);
    ASSERT_EQ(natives.scripts.size(), 2u);
    EXPECT_EQ(natives.scripts[0].document, "new");
    EXPECT_EQ(natives.scripts[1].document, "old");
    natives.scripts.clear();
    const Json new_listener = replies[3].second;
    from("old", {{"id", "m3"},
                 {"op", "event.unlisten"},
                 {"args", {{"event", "countdown-update"}, {"listener", new_listener}}}});
    natives.scripts.clear();
    router.emit("countdown-update", 6);
    ASSERT_EQ(natives.scripts.size(), 2u);
    EXPECT_EQ(natives.scripts[0].document, "new");
}

TEST_F(BridgeRouterTest, AMessageGetsOneReplyWhenItsIdCanBeRead) {
    struct Case {
        std::string text;
        std::size_t replies;
    };
    const Case cases[] = {
        {"", 0},
        {"{not json", 0},
        {R"({"cmd":"get_settings"})", 0},
        {R"({"id":7,"cmd":"get_settings"})", 0},
        {R"({"id":"m1"})", 1},
        {R"({"id":"m1","cmd":"a","op":"b"})", 1},
        {R"({"id":"m1","cmd":42})", 1},
        {R"({"id":"m1","cmd":"get_setting"})", 1},
        {R"({"id":"m1","cmd":"get_settings"})", 1},
        {R"({"id":"m1","op":"window.set_size"})", 1},
    };
    for (const Case& c : cases) {
        natives.scripts.clear();
        router.on_message({"main", kOwnPage, c.text, "d1"}, nullptr);
        EXPECT_EQ(natives.scripts.size(), c.replies) << c.text;
        if (!natives.scripts.empty()) {
            EXPECT_EQ(natives.scripts[0].detail["id"], "m1") << c.text;
        }
    }
}

TEST_F(BridgeRouterTest, CommandRepliesKeepTheirOrderAndFailuresTheirText) {
    // The second reply of the handler is dropped.
    auto settings = send("main", kOwnPage, {{"id", "s"}, {"cmd", "get_settings"}});
    ASSERT_EQ(settings.size(), 1u);
    EXPECT_EQ(settings[0]["ok"], true);
    EXPECT_EQ(natives.scripts[0].value_text, R"({"user_id":"u","blink_interval_min":20})");
    natives.scripts.clear();
    auto failed = send("main", kOwnPage, {{"id", "b"}, {"cmd", "blink_now"}});
    EXPECT_EQ(failed[0]["value"], "poisoned lock: another task failed inside");
    auto missing = send("main", kOwnPage, {{"id", "x"}, {"cmd", "no_such_command"}});
    EXPECT_EQ(missing[0]["value"], command_not_found_text("no_such_command"));
}

TEST_F(BridgeRouterTest, WindowOperationsActOnTheCallingWindow) {
    op("clock", "window.start_dragging");
    op("clock", "window.close");
    op("main", "window.toggle_maximize");
    EXPECT_EQ(natives.actions, (std::vector<std::pair<std::string, WindowAction>>{
                                   {"clock", WindowAction::StartDragging},
                                   {"clock", WindowAction::Close},
                                   {"main", WindowAction::ToggleMaximize}}));
    EXPECT_EQ(op("clock", "window.inner_size")["value"], Json({{"width", 420}, {"height", 440}}));
    EXPECT_EQ(op("clock", "window.outer_position")["value"], Json({{"x", 120}, {"y", 140}}));
    EXPECT_EQ(op("clock", "window.title")["value"], "Title of clock");
    EXPECT_EQ(op("clock", "window.is_minimized")["value"], true);
    EXPECT_EQ(op("main", "window.get_all_windows")["value"], Json({"clock", "main"}));
}

TEST_F(BridgeRouterTest, FacilitiesGetTheirArgumentsAndTheOpenerItsScope) {
    op("main", "notification.notify", {{"title", "T"}, {"body", "B"}});
    op("main", "notification.notify", {{"title", "only a title"}});
    EXPECT_EQ(op("main", "notification.notify", {{"body", "no title"}})["ok"], false);
    EXPECT_EQ(natives.notes,
              (std::vector<std::pair<std::string, std::string>>{{"T", "B"}, {"only a title", ""}}));

    EXPECT_EQ(op("main", "opener.open_url", {{"url", "mailto:care@example.org"}})["ok"], true);
    EXPECT_EQ(op("main", "opener.open_url", {{"url", "file:///etc/passwd"}})["ok"], false);
    EXPECT_EQ(op("main", "opener.open_url")["ok"], false);
    EXPECT_EQ(natives.opened, std::vector<std::string>{"mailto:care@example.org"});
}

// The gate of a finished build (no development server) or of a development
// build, built as the program builds it, apart from the server.
class BuildGate {
public:
    explicit BuildGate(std::string dev_server)
        : m_config(config_with(std::move(dev_server))),
          m_router(
              m_config, window_permission_set(), Facilities{true, true},
              [this](const CommandCall&, const std::function<void(CommandReply)>& reply) {
                  ++m_commands_run;
                  reply(std::string(R"("1.0.0")"));
                  return true;
              },
              m_natives) {}

    struct Reached {
        bool command;
        bool operation;
    };

    // Whether a page at `address` in window `label` got a command and a shell
    // operation; a refused one must not have run.
    Reached reach(std::string_view label, std::string_view address) {
        m_natives.scripts.clear();
        const int before = m_commands_run;
        m_router.on_message({label, address, R"({"id":"c","cmd":"get_current_app_version"})", "d"},
                            nullptr);
        m_router.on_message(
            {label, address, R"({"id":"o","op":"event.listen","args":{"event":"e"}})", "d"},
            nullptr);
        const auto command = m_natives.replies_to(label, "c");
        const auto operation = m_natives.replies_to(label, "o");
        EXPECT_EQ(command.size(), 1u) << address;
        EXPECT_EQ(operation.size(), 1u) << address;
        const bool ran = m_commands_run != before;
        const bool command_ok = command.size() == 1 && command[0]["ok"] == true;
        EXPECT_EQ(ran, command_ok) << address;
        return {command_ok && ran, operation.size() == 1 && operation[0]["ok"] == true};
    }

private:
    static AppConfig config_with(std::string dev_server) {
        AppConfig config = build_app_context(embedded_assets()).config;
        config.dev_server = std::move(dev_server);
        return config;
    }

    AppConfig m_config;
    RecordingNatives m_natives;
    int m_commands_run = 0;
    BridgeRouter m_router;
};

// The cases name the development server's port 5173; the test's own server
// listens on another, which takes its place in every address.
std::string on_port(std::string_view address, std::uint16_t port) {
    const std::string near[][2] = {{":5174/", ":" + std::to_string(port + 1) + "/"},
                                   {":517/", ":" + std::to_string(port / 10) + "/"},
                                   {"5173", std::to_string(port)}};
    std::string out(address);
    for (const auto& [from, to] : near)
        for (auto at = out.find(from); at != std::string::npos; at = out.find(from, at + to.size()))
            out.replace(at, from.size(), to);
    return out;
}

TEST(BridgeRouterBuilds, EachBuildAdmitsExactlyItsOwnOrigins) {
    test::TestListener server;
    const std::string kDev = on_port("http://127.0.0.1:5173", server.port());
    struct Case {
        std::string_view label;
        std::string_view address;
        bool finished;  // admitted by a finished build
        bool dev;       // admitted by a development build of kDev
    };
    const Case cases[] = {
        {"main", "cv://app/index.html", true, true},
        {"clock", "cv://app/clock.html", true, true},
        {"main", "http://127.0.0.1:5173/index.html", false, true},
        {"clock", "http://127.0.0.1:5173/clock.html", false, true},
        {"main", "http://127.0.0.1:5173/", false, true},
        {"main", "http://127.0.0.1:5173", false, true},
        {"main", "http://127.0.0.1:5173/index.html?v=2#top", false, true},
        // Another port, host or scheme.
        {"main", "http://127.0.0.1:51730/index.html", false, false},
        {"main", "http://127.0.0.1:517/index.html", false, false},
        {"main", "http://127.0.0.1:5174/index.html", false, false},
        {"main", "http://127.0.0.1/index.html", false, false},
        {"main", "http://127.0.0.1:80/index.html", false, false},
        {"main", "http://localhost:5173/index.html", false, false},
        {"main", "http://127.0.0.2:5173/index.html", false, false},
        {"main", "http://127.0.0.1:5173.evil.example/index.html", false, false},
        {"main", "https://127.0.0.1:5173/index.html", false, false},
        {"main", "ws://127.0.0.1:5173/index.html", false, false},
        {"main", "HTTP://127.0.0.1:5173/index.html", false, false},
        // The origin's text inside another address.
        {"main", "http://127.0.0.1:5173@evil.example/index.html", false, false},
        {"main", "http://user@127.0.0.1:5173/index.html", false, false},
        {"main", "http://evil.example/http://127.0.0.1:5173/index.html", false, false},
        {"main", "http://evil.example/?from=http://127.0.0.1:5173/", false, false},
        {"main", "http://127.0.0.1:5173evil/index.html", false, false},
        {"main", "http://127.0.0.1:5173\\@evil.example/", false, false},
        {"main", "blob:http://127.0.0.1:5173/5f1c", false, false},
        {"main", "data:text/html,http://127.0.0.1:5173/", false, false},
        {"main", "about:blank", false, false},
        {"main", "", false, false},
    };
    BuildGate finished("");
    BuildGate dev(kDev);
    for (const Case& c : cases) {
        const std::string address = on_port(c.address, server.port());
        const auto in_finished = finished.reach(c.label, address);
        EXPECT_EQ(in_finished.command, c.finished) << "finished build: " << address;
        EXPECT_EQ(in_finished.operation, c.finished) << "finished build: " << address;
        const auto in_dev = dev.reach(c.label, address);
        EXPECT_EQ(in_dev.command, c.dev) << "development build: " << address;
        EXPECT_EQ(in_dev.operation, c.dev) << "development build: " << address;
    }
    // The development server's pages pass the same permission check as the
    // embedded ones: a window the set does not name gets commands only.
    const auto other_window = dev.reach("settings", kDev + "/index.html");
    EXPECT_TRUE(other_window.command);
    EXPECT_FALSE(other_window.operation);
}

TEST(BridgeRouterFacilities, AnUnregisteredOpenerIsNotSupported) {
    AppConfig config = build_app_context(embedded_assets()).config;
    RecordingNatives natives;
    BridgeRouter router(
        config, window_permission_set(), Facilities{false, false},
        [](const CommandCall&, const auto&) { return false; }, natives);
    const std::string text = R"({"id":"o","op":"opener.open_url","args":{"url":"https://a.b/"}})";
    router.on_message({"main", kOwnPage, text, "d1"}, nullptr);
    ASSERT_EQ(natives.scripts.size(), 1u);
    EXPECT_EQ(natives.scripts[0].detail["value"],
              "not supported on this platform: opener.open_url");
    EXPECT_TRUE(natives.opened.empty());
}

}  // namespace
}  // namespace corvessa
