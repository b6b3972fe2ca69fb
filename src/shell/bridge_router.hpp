#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/result.hpp"
#include "core/commands/command.hpp"
#include "core/shell.hpp"
#include "shell/app_context.hpp"
#include "shell/bridge_message.hpp"
#include "shell/page_origins.hpp"

namespace corvessa {

// How many listeners listen to each event; an event with none has no entry.
using EventCounts = std::map<std::string, std::size_t, std::less<>>;

using CommandHandler =
    std::function<bool(const CommandCall&, const std::function<void(CommandReply)>&)>;

// The optional facilities the program registered with the shell.
struct Facilities {
    bool opener = false;
    bool notifications = false;
};

// What a page may read of its window.
struct WindowFacts {
    bool minimized = false;
    bool maximized = false;
    bool focused = false;
    bool decorated = false;
    bool resizable = false;
    bool visible = false;
    bool always_on_top = false;
    bool fullscreen = false;
    bool enabled = false;
    std::string title;
    int scale_factor = 1;
    int x = 0;  // logical pixels
    int y = 0;
    int width = 0;
    int height = 0;
};

enum class WindowAction { Close, Hide, Show, SetFocus, Unminimize, StartDragging, ToggleMaximize };

// The native calls a toolkit backend supplies to the router; all on the
// window thread. Windows are named by label and may be gone by the time a
// call arrives: each call then fails or does nothing.
class BridgeNatives {
public:
    virtual ~BridgeNatives() = default;

    virtual std::vector<std::string> window_labels() = 0;
    virtual Result<WindowFacts> window_facts(std::string_view label) = 0;
    virtual Result<void> window_action(std::string_view label, WindowAction action) = 0;
    // Runs a script in the page of the window; dropped when the window is gone.
    virtual void send_script(std::string_view label, const std::string& script) = 0;
    virtual Result<void> notify(const std::string& title, const std::string& body) = 0;
    virtual Result<void> open_url(const std::string& url) = 0;
    // The names of the events some page listens to, after each change.
    virtual void listened_events_changed(std::set<std::string, std::less<>> events) = 0;
};

// One message as the backend received it: the window it came from, the
// address of the document that sent it and that document's own name, which
// the page's end of the channel checks on every reply and event, so nothing
// meant for one document reaches the next document of the same view.
struct PageMessage {
    std::string_view window_label;
    std::string_view page_address;
    std::string_view text;
    std::string_view document;
};

// Where a reply goes: one document in one window.
struct Sender {
    std::string_view label;
    std::string_view document;
};

// Routes page messages to the program's commands and to the shell's own
// operations, keeps the pages' event listeners and delivers events. A page is
// the program's own when it comes from the embedded pages or, in a development
// build, from the configuration's development server.
class BridgeRouter {
public:
    using OperationBody = Result<nlohmann::json> (*)(BridgeRouter&, const Sender& from,
                                                     const nlohmann::json& args);
    struct Operation {
        std::string_view name;
        OperationBody run;  // null: refused on purpose as not supported here
    };

    BridgeRouter(const AppConfig& config, const WindowPermissionSet& permissions,
                 Facilities facilities, CommandHandler commands, BridgeNatives& natives);

    // Every message gets at most one reply; one whose id cannot be read gets none.
    void on_message(const PageMessage& message, const AppHandle& app);

    // To the pages that listen to `event`: in every window, or in `target` only.
    void emit(std::string_view event, const nlohmann::json& payload,
              std::optional<std::string_view> target = std::nullopt);

    // The window's document is gone (replaced or closed): so are its listeners.
    void forget_listeners(std::string_view label);

    // The names of the events some page listens to now.
    std::set<std::string, std::less<>> listened_events() const;

    // Every operation the router knows, sorted by name.
    static std::span<const Operation> operations();

    // Where the program's own pages come from: the one list the gate admits.
    const PageOrigins& origins() const { return m_origins; }

private:
    friend struct RouterOperations;

    void answer(const Sender& to, std::string_view id, std::string_view value_json);
    void refuse(const Sender& to, std::string_view id, std::string_view text);
    void add_listener(const Sender& from, std::int64_t id, const std::string& event);
    void remove_listener(const Sender& from, std::int64_t id);
    void listeners_changed();
    void run_command(const Sender& from, const BridgeRequest& request, const AppHandle& app);
    void run_operation(const Sender& from, bool local, const BridgeRequest& request);

    const AppConfig& m_config;
    const PageOrigins m_origins;
    const WindowPermissionSet& m_permissions;
    Facilities m_facilities;
    CommandHandler m_commands;
    BridgeNatives& m_natives;
    std::int64_t m_next_listener = 1;
    // (window label, document) -> (listener id -> event name). Each document
    // of a window hears only what it listened to itself.
    std::map<std::pair<std::string, std::string>, std::map<std::int64_t, std::string>> m_listeners;
    // Over every document, kept per change rather than recounted from every
    // listener, since a page may listen thousands of times.
    EventCounts m_listened;
};

// The channel's two scripts for the top frame of every page: the page's end
// (page world) and the relay (kChannelWorld), the only script in the world
// where the shell's message handler is registered.
std::vector<std::string> channel_scripts();
inline constexpr const char* kChannelWorld = "corvessa-bridge";
inline constexpr const char* kChannelHandler = "cvipc";

}  // namespace corvessa
