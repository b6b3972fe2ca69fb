/*
 * Routes each page message. An operation passes the permission check and then runs from a
 * name-sorted table of bodies. A command goes to the injected handler, but only when the origin
 * checker counts the sender's page as the program's own. Answers and refusals go back as scripts
 * to the sender's window, aimed at the sending document. The router also keeps listeners per
 * window label and document, with a count per event name, and reports the whole listened set to
 * the natives whenever an event gains its first listener or loses its last.
 */
#include "shell/bridge_router.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "core/base/json_read.hpp"

namespace corvessa {

namespace {

using Json = nlohmann::json;

// Fails when args is not an object, or when the key is absent or not a string; an empty string
// passes.
Result<std::string> text_arg(const Json& args, const char* key) {
    if (!args.is_object()) return fail("the arguments are not an object");
    auto it = args.find(key);
    if (it == args.end() || !it->is_string())
        return fail(std::string("missing text argument ") + key);
    return it->get<std::string>();
}

// Only JSON integers pass, so a count written as 3.0 is a float and is refused.
Result<std::int64_t> int_arg(const Json& args, const char* key) {
    if (!args.is_object()) return fail("the arguments are not an object");
    auto it = args.find(key);
    if (it == args.end() || !it->is_number_integer())
        return fail(std::string("missing integer argument ") + key);
    return it->get<std::int64_t>();
}

// Never fails: a missing payload, or args that is not an object, becomes null.
Json payload_arg(const Json& args) {
    if (!args.is_object()) return nullptr;
    auto it = args.find("payload");
    return it == args.end() ? Json(nullptr) : *it;
}

// "emit_to" names its target as a label or as {"label": ...}.
Result<std::string> target_arg(const Json& args) {
    if (!args.is_object()) return fail("the arguments are not an object");
    auto it = args.find("target");
    if (it != args.end() && it->is_string()) return it->get<std::string>();
    // An object target must carry a string label; any other members are ignored.
    if (it != args.end() && it->is_object()) return text_arg(*it, "label");
    return fail("missing target argument");
}

// Listeners are filed per window label and document, so two documents of one window keep separate
// sets.
std::pair<std::string, std::string> listeners_key(const Sender& from) {
    return {std::string(from.label), std::string(from.document)};
}

// True when the event is new to `counts`.
bool count_in(EventCounts& counts, const std::string& event) { return ++counts[event] == 1; }

// True when the event's last listener went.
bool count_out(EventCounts& counts, std::string_view event) {
    // An unknown event, or one that still has listeners, changes nothing. At zero the entry is
    // erased, so the counts hold only names that someone listens for.
    auto it = counts.find(event);
    if (it == counts.end() || --it->second != 0) return false;
    counts.erase(it);
    return true;
}

// Turns a done-or-error result into an operation reply: JSON null on success, the error text
// otherwise.
Result<Json> null_or_failure(const Result<void>& done) {
    if (!done) return fail(done.error());
    return Json(nullptr);
}

}  // namespace

// The bodies of the operations, reached only through the table.
struct RouterOperations {
    using Router = BridgeRouter;

    // Registers one listener for the calling document and returns its id, which the page later
    // hands to unlisten.
    static Result<Json> listen(Router& r, const Sender& from, const Json& args) {
        auto event = TRY(text_arg(args, "event"));
        // A single counter serves every window, so no two listeners of this router share an id.
        std::int64_t id = r.m_next_listener++;
        r.add_listener(from, id, event);
        return Json(id);
    }

    static Result<Json> unlisten(Router& r, const Sender& from, const Json& args) {
        // An unknown id, or one registered by another window or document, is ignored without
        // error, because remove_listener looks only under the caller's own key.
        auto id = TRY(int_arg(args, "listener"));
        r.remove_listener(from, id);
        return Json(nullptr);
    }

    static Result<Json> emit(Router& r, const Sender&, const Json& args) {
        auto event = TRY(text_arg(args, "event"));
        // With no target, the event reaches every listening document in every window, the sender's
        // included.
        r.emit(event, payload_arg(args));
        return Json(nullptr);
    }

    // Only the target label narrows delivery; every listening document of that window still
    // receives the event.
    static Result<Json> emit_to(Router& r, const Sender&, const Json& args) {
        auto event = TRY(text_arg(args, "event"));
        auto target = TRY(target_arg(args));
        r.emit(event, payload_arg(args), target);
        return Json(nullptr);
    }

    // The action always applies to the calling window; a page cannot name another one.
    template <WindowAction action>
    static Result<Json> act(Router& r, const Sender& from, const Json&) {
        return null_or_failure(r.m_natives.window_action(from.label, action));
    }

    // One fact of the calling window.
    template <auto read>
    static Result<Json> fact(Router& r, const Sender& from, const Json&) {
        // The facts are fetched afresh on every call, and `read` turns one of their fields into
        // the reply.
        auto facts = TRY(r.m_natives.window_facts(from.label));
        return read(facts);
    }

    static Json inner_size(const WindowFacts& f) {
        // Values are multiplied by scale_factor, so a 980x720 window at scale 2 reports 1960x1440.
        // outer_size and outer_position reuse these same inner values.
        return Json{{"width", f.width * f.scale_factor}, {"height", f.height * f.scale_factor}};
    }
    static Json position(const WindowFacts& f) {
        return Json{{"x", f.x * f.scale_factor}, {"y", f.y * f.scale_factor}};
    }

    static Result<Json> all_windows(Router& r, const Sender&, const Json&) {
        Json labels = Json::array();
        // Lists every label the natives know, not only windows that have listeners.
        for (const std::string& label : r.m_natives.window_labels()) labels.push_back(label);
        return labels;
    }

    // Answered from the config without asking the platform.
    static Result<Json> app_name(Router& r, const Sender&, const Json&) {
        return Json(r.m_config.product_name);
    }
    static Result<Json> app_version(Router& r, const Sender&, const Json&) {
        return Json(r.m_config.version);
    }
    static Result<Json> app_identifier(Router& r, const Sender&, const Json&) {
        return Json(r.m_config.identifier);
    }
    // Always true, with no native call.
    static Result<Json> multiple_windows(Router&, const Sender&, const Json&) { return Json(true); }

    static Result<Json> notifications_granted(Router& r, const Sender&, const Json&) {
        // Reports the facility flag given at construction; it never asks the user.
        return Json(r.m_facilities.notifications);
    }

    static Result<Json> notify(Router& r, const Sender&, const Json& args) {
        auto title = TRY(text_arg(args, "title"));
        std::string body;
        // A missing or non-text body becomes empty instead of failing the call.
        if (auto given = text_arg(args, "body")) body = given.value();
        return null_or_failure(r.m_natives.notify(title, body));
    }

    static Result<Json> open_url(Router& r, const Sender&, const Json& args) {
        // The facility is checked before the url is read, so on a platform without an opener even
        // a request with no url gets this text.
        if (!r.m_facilities.opener) return fail("not supported on this platform: opener.open_url");
        auto address = TRY(text_arg(args, "url"));
        return null_or_failure(r.m_natives.open_url(address));
    }

    // The table must stay sorted by name, because find_operation binary-searches it: a name placed
    // out of order could be missed. A null body marks a known name that is answered "not supported
    // on this platform".
    static constexpr auto kTable = std::to_array<BridgeRouter::Operation>({
        {"app.bundle_type", nullptr},
        {"app.identifier", app_identifier},
        {"app.name", app_name},
        {"app.register_listener", nullptr},
        {"app.remove_listener", nullptr},
        {"app.shell_version", nullptr},
        {"app.supports_multiple_windows", multiple_windows},
        {"app.version", app_version},
        {"event.emit", emit},
        {"event.emit_to", emit_to},
        {"event.listen", listen},
        {"event.unlisten", unlisten},
        {"image.from_bytes", nullptr},
        {"image.from_path", nullptr},
        {"image.new", nullptr},
        {"image.rgba", nullptr},
        {"image.size", nullptr},
        {"menu.append", nullptr},
        {"menu.create_default", nullptr},
        {"menu.get", nullptr},
        {"menu.insert", nullptr},
        {"menu.is_checked", nullptr},
        {"menu.is_enabled", nullptr},
        {"menu.items", nullptr},
        {"menu.new", nullptr},
        {"menu.popup", nullptr},
        {"menu.prepend", nullptr},
        {"menu.remove", nullptr},
        {"menu.remove_at", nullptr},
        {"menu.set_accelerator", nullptr},
        {"menu.set_as_app_menu", nullptr},
        {"menu.set_as_help_menu_for_app", nullptr},
        {"menu.set_as_window_menu", nullptr},
        {"menu.set_as_window_menu_for_app", nullptr},
        {"menu.set_checked", nullptr},
        {"menu.set_enabled", nullptr},
        {"menu.set_icon", nullptr},
        {"menu.set_text", nullptr},
        {"menu.text", nullptr},
        {"notification.batch", nullptr},
        {"notification.cancel", nullptr},
        {"notification.check_permissions", nullptr},
        {"notification.create_channel", nullptr},
        {"notification.delete_channel", nullptr},
        {"notification.get_active", nullptr},
        {"notification.get_pending", nullptr},
        {"notification.is_permission_granted", notifications_granted},
        {"notification.list_channels", nullptr},
        {"notification.notify", notify},
        {"notification.permission_state", nullptr},
        {"notification.register_action_types", nullptr},
        {"notification.register_listener", nullptr},
        {"notification.remove_active", nullptr},
        {"notification.request_permission", nullptr},
        {"notification.show", nullptr},
        {"opener.open_url", open_url},
        {"opener.reveal_item_in_dir", nullptr},
        {"path.basename", nullptr},
        {"path.dirname", nullptr},
        {"path.extname", nullptr},
        {"path.is_absolute", nullptr},
        {"path.join", nullptr},
        {"path.normalize", nullptr},
        {"path.resolve", nullptr},
        {"path.resolve_directory", nullptr},
        {"resources.close", nullptr},
        {"tray.get_by_id", nullptr},
        {"tray.new", nullptr},
        {"tray.remove_by_id", nullptr},
        {"tray.set_icon", nullptr},
        {"tray.set_icon_as_template", nullptr},
        {"tray.set_icon_with_as_template", nullptr},
        {"tray.set_menu", nullptr},
        {"tray.set_show_menu_on_left_click", nullptr},
        {"tray.set_temp_dir_path", nullptr},
        {"tray.set_title", nullptr},
        {"tray.set_tooltip", nullptr},
        {"tray.set_visible", nullptr},
        {"webview.get_all_webviews", nullptr},
        {"webview.position", nullptr},
        {"webview.size", nullptr},
        {"webview.toggle_devtools", nullptr},
        {"window.activity_name", nullptr},
        {"window.available_monitors", nullptr},
        {"window.close", act<WindowAction::Close>},
        {"window.current_monitor", nullptr},
        {"window.cursor_position", nullptr},
        {"window.get_all_windows", all_windows},
        {"window.hide", act<WindowAction::Hide>},
        {"window.inner_position", fact<position>},
        {"window.inner_size", fact<inner_size>},
        {"window.is_always_on_top",
         fact<[](const WindowFacts& f) { return Json(f.always_on_top); }>},
        {"window.is_closable", nullptr},
        {"window.is_decorated", fact<[](const WindowFacts& f) { return Json(f.decorated); }>},
        {"window.is_enabled", fact<[](const WindowFacts& f) { return Json(f.enabled); }>},
        {"window.is_focused", fact<[](const WindowFacts& f) { return Json(f.focused); }>},
        {"window.is_fullscreen", fact<[](const WindowFacts& f) { return Json(f.fullscreen); }>},
        {"window.is_maximizable", nullptr},
        {"window.is_maximized", fact<[](const WindowFacts& f) { return Json(f.maximized); }>},
        {"window.is_minimizable", nullptr},
        {"window.is_minimized", fact<[](const WindowFacts& f) { return Json(f.minimized); }>},
        {"window.is_resizable", fact<[](const WindowFacts& f) { return Json(f.resizable); }>},
        {"window.is_visible", fact<[](const WindowFacts& f) { return Json(f.visible); }>},
        {"window.monitor_from_point", nullptr},
        {"window.outer_position", fact<position>},
        {"window.outer_size", fact<inner_size>},
        {"window.primary_monitor", nullptr},
        {"window.scale_factor", fact<[](const WindowFacts& f) { return Json(f.scale_factor); }>},
        {"window.scene_identifier", nullptr},
        {"window.set_focus", act<WindowAction::SetFocus>},
        {"window.show", act<WindowAction::Show>},
        {"window.start_dragging", act<WindowAction::StartDragging>},
        {"window.theme", nullptr},
        {"window.title", fact<[](const WindowFacts& f) { return Json(f.title); }>},
        {"window.toggle_maximize", act<WindowAction::ToggleMaximize>},
        {"window.unminimize", act<WindowAction::Unminimize>},
    });
};

namespace {

const BridgeRouter::Operation* find_operation(std::string_view name) {
    const auto& table = RouterOperations::kTable;
    auto it = std::lower_bound(table.begin(), table.end(), name,
                               [](const auto& op, std::string_view n) { return op.name < n; });
    // lower_bound finds the first name not less than the query, and only an exact match counts.
    return it != table.end() && it->name == name ? &*it : nullptr;
}

}  // namespace

// The origin checker is built from the dev server address, and it decides which page addresses
// count as the program's own.
BridgeRouter::BridgeRouter(const AppConfig& config, const WindowPermissionSet& permissions,
                           Facilities facilities, CommandHandler commands, BridgeNatives& natives)
    : m_config(config),
      m_origins(config.dev_server),
      m_permissions(permissions),
      m_facilities(facilities),
      m_commands(std::move(commands)),
      m_natives(natives) {}

// Exposes the same table find_operation searches, in its sorted order.
std::span<const BridgeRouter::Operation> BridgeRouter::operations() {
    return RouterOperations::kTable;
}

void BridgeRouter::on_message(const PageMessage& message, const AppHandle& app) {
    const Sender from{message.window_label, message.document};
    ParsedRequest parsed = parse_bridge_request(message.text);
    // A message that cannot be read and has no id to recover gets no reply at all.
    if (!parsed.request) {
        if (parsed.id) refuse(from, *parsed.id, parsed.failure);
        return;
    }
    // Operations carry `local` into the permission check, while commands require it to be true.
    const bool local = m_origins.is_own_page(message.page_address);
    if (parsed.request->kind == RequestKind::Operation)
        return run_operation(from, local, *parsed.request);
    // Commands need no grant, but only the program's own pages get them.
    if (!local)
        return refuse(from, parsed.request->id, "commands are only for the program's own pages");
    run_command(from, *parsed.request, app);
}

void BridgeRouter::emit(std::string_view event, const Json& payload,
                        std::optional<std::string_view> target) {
    // A target keeps only keys with that label. Each matching document gets one script, however
    // many of its listeners name the event.
    for (const auto& [key, listeners] : m_listeners) {
        const auto& [label, document] = key;
        if (target && label != *target) continue;
        const bool listens = std::any_of(listeners.begin(), listeners.end(),
                                         [&](const auto& entry) { return entry.second == event; });
        if (listens) m_natives.send_script(label, event_script(document, event, payload));
    }
}

void BridgeRouter::forget_listeners(std::string_view label) {
    // Keys sort by label and then document, so an empty document lands on the label's first key,
    // and the loop erases that label's run. count_out comes first in the `||`, so every event is
    // counted out, and the natives hear of a change once, at the end.
    auto it = m_listeners.lower_bound({std::string(label), std::string()});
    bool changed = false;
    for (; it != m_listeners.end() && it->first.first == label; it = m_listeners.erase(it))
        for (const auto& [id, event] : it->second)
            changed = count_out(m_listened, event) || changed;
    if (changed) listeners_changed();
}

// Ids come from the shared counter, so each registration is new. The natives hear only when this
// is the event's first listener anywhere.
void BridgeRouter::add_listener(const Sender& from, std::int64_t id, const std::string& event) {
    m_listeners[listeners_key(from)].emplace(id, event);
    if (count_in(m_listened, event)) listeners_changed();
}

void BridgeRouter::remove_listener(const Sender& from, std::int64_t id) {
    auto document = m_listeners.find(listeners_key(from));
    if (document == m_listeners.end()) return;
    auto listener = document->second.find(id);
    if (listener == document->second.end()) return;
    // Counted out before the erase, which would otherwise leave listener->second dangling.
    const bool changed = count_out(m_listened, listener->second);
    document->second.erase(listener);
    // An emptied document key is dropped, so emit and forget_listeners never visit it.
    if (document->second.empty()) m_listeners.erase(document);
    if (changed) listeners_changed();
}

// Sends the whole current set, not just the event that changed.
void BridgeRouter::listeners_changed() { m_natives.listened_events_changed(listened_events()); }

std::set<std::string, std::less<>> BridgeRouter::listened_events() const {
    std::set<std::string, std::less<>> events;
    // Holds one name for each event with at least one listener, since count_out erases names that
    // reach zero.
    for (const auto& [event, count] : m_listened) events.insert(events.end(), event);
    return events;
}

// Both answer and refuse go to the sender's window and are guarded by its document, so a page that
// has since navigated ignores the script.
void BridgeRouter::answer(const Sender& to, std::string_view id, std::string_view value_json) {
    m_natives.send_script(to.label, reply_script(to.document, id, value_json));
}

void BridgeRouter::refuse(const Sender& to, std::string_view id, std::string_view text) {
    m_natives.send_script(to.label, failure_script(to.document, id, text));
}

void BridgeRouter::run_command(const Sender& from, const BridgeRequest& request,
                               const AppHandle& app) {
    CommandCall call{request.name, request.args, app};
    bool replied = false;
    // Only the first reply reaches the page; later calls of the reply callback are dropped.
    bool handled = m_commands(call, [&](CommandReply reply) {
        if (replied) return;
        replied = true;
        if (reply)
            answer(from, request.id, reply.value());
        else
            refuse(from, request.id, reply.error());
    });
    // A handler that declines the name without replying leaves the page told the command does not
    // exist.
    if (!handled && !replied) refuse(from, request.id, command_not_found_text(request.name));
}

void BridgeRouter::run_operation(const Sender& from, bool local, const BridgeRequest& request) {
    std::optional<std::string> url;
    // The url is read before the check, so a permission can judge opener.open_url by its target. A
    // missing or non-text url leaves ask.url unset.
    if (request.name == "opener.open_url")
        if (auto given = text_arg(request.args, "url")) url = given.value();
    PermissionRequest ask{from.label, local, request.name, std::nullopt};
    if (url) ask.url = *url;
    // The permission comes first, so an ungranted name is refused with the check's text before the
    // table is searched.
    if (auto granted = check_permission(m_permissions, ask); !granted)
        return refuse(from, request.id, granted.error());
    const Operation* op = find_operation(request.name);
    // An unknown name and a known name with no body get the same refusal.
    if (!op || !op->run)
        return refuse(from, request.id, "not supported on this platform: " + request.name);
    auto result = op->run(*this, from, request.args);
    // The result is written as compact JSON and passed to the page as raw JSON text.
    if (result)
        answer(from, request.id, compact_json(result.value()));
    else
        refuse(from, request.id, result.error());
}

}  // namespace corvessa
