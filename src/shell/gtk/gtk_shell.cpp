#include "shell/gtk/gtk_shell.hpp"

#include <libnotify/notify.h>

#include <cstdio>
#include <string_view>
#include <utility>

#include "core/handle.hpp"
#include "shell/gtk/script_dialog.hpp"
#include "shell/gtk/tray_icon.hpp"
#include "shell/gtk/window_shape.hpp"

namespace corvessa::gtk {

namespace {

using Json = nlohmann::json;
using GErrorHandle = Handle<GError, g_error_free>;

constexpr const char* kScheme = "cv";
constexpr std::string_view kOrigin = "cv://app";

// --- signal trampolines: nothing may unwind into C ---

template <class F>
void guarded(F&& body) {
    try {
        body();
    } catch (...) {
    }
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* entry = static_cast<WindowEntry*>(data);
    bool refused = false;
    guarded([&] {
        entry->shell->dispatch_window_event(*entry, WindowEventKind::CloseRequested, &refused);
    });
    return refused ? TRUE : FALSE;
}

gboolean on_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
    auto* entry = static_cast<WindowEntry*>(data);
    entry->above = (event->new_window_state & GDK_WINDOW_STATE_ABOVE) != 0;
    entry->fullscreen = (event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
    if (event->changed_mask & GDK_WINDOW_STATE_ICONIFIED) {
        entry->iconified = (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
        guarded([&] { entry->shell->dispatch_window_event(*entry, WindowEventKind::Resized); });
    }
    return FALSE;
}

gboolean on_configure(GtkWidget*, GdkEventConfigure* event, gpointer data) {
    auto* entry = static_cast<WindowEntry*>(data);
    if (event->width != entry->width || event->height != entry->height) {
        entry->width = event->width;
        entry->height = event->height;
        guarded([&] { entry->shell->dispatch_window_event(*entry, WindowEventKind::Resized); });
    }
    return FALSE;
}

gboolean on_focus_in(GtkWidget* widget, GdkEventFocus*, gpointer data) {
    // The window manager's keyboard grab for a close shortcut ends with a
    // focus-in that can arrive after the close request already hid the
    // window; a hidden window has not gained anything.
    if (!gtk_widget_get_visible(widget)) return FALSE;
    auto* entry = static_cast<WindowEntry*>(data);
    guarded([&] { entry->shell->dispatch_window_event(*entry, WindowEventKind::FocusGained); });
    return FALSE;
}

gboolean on_focus_out(GtkWidget*, GdkEventFocus*, gpointer data) {
    auto* entry = static_cast<WindowEntry*>(data);
    guarded([&] { entry->shell->dispatch_window_event(*entry, WindowEventKind::FocusLost); });
    return FALSE;
}

void on_destroy(GtkWidget*, gpointer data) {
    auto* entry = static_cast<WindowEntry*>(data);
    guarded([&] { entry->shell->forget_window(*entry); });
}

gboolean on_button_press(GtkWidget*, GdkEventButton* event, gpointer data) {
    // A drag request arrives after the page has seen the press; the window
    // manager needs the press's own button, place and time to start the move.
    auto* entry = static_cast<WindowEntry*>(data);
    if (event->type == GDK_BUTTON_PRESS)
        entry->last_press = WindowEntry::Press{event->button, static_cast<gint>(event->x_root),
                                               static_cast<gint>(event->y_root), event->time};
    return FALSE;
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    // Listeners belong to the document that asked for them: the next
    // document of the view, perhaps not one of ours, starts with none.
    if (event == WEBKIT_LOAD_COMMITTED) static_cast<WindowEntry*>(data)->listeners.clear();
}

gboolean clear_background(GtkWidget*, cairo_t* cr, gpointer) {
    cairo_set_source_rgba(cr, 0, 0, 0, 0);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_paint(cr);
    return FALSE;
}

void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
    auto* entry = static_cast<WindowEntry*>(data);
    guarded([&] {
        JSCValue* value = webkit_javascript_result_get_js_value(result);
        if (!value || !jsc_value_is_string(value)) return;
        Handle<gchar, g_free> text(jsc_value_to_string(value));
        if (text) entry->shell->on_message(*entry, text.get());
    });
}

void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
    guarded([&] { static_cast<GtkShell*>(data)->serve_asset(request); });
}

void finish_not_found(WebKitURISchemeRequest* request, const std::string& what) {
    GErrorHandle error(
        g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found: %s", what.c_str()));
    webkit_uri_scheme_request_finish_error(request, error.get());
}

// The asset key a request address names: one fixed host, "/" is the main page.
std::optional<std::string> asset_key(const char* uri) {
    Handle<GUri, g_uri_unref> parsed(g_uri_parse(uri, G_URI_FLAGS_ENCODED, nullptr));
    if (!parsed) return std::nullopt;
    const char* host = g_uri_get_host(parsed.get());
    if (!host || std::string_view(host) != "app" || g_uri_get_port(parsed.get()) != -1 ||
        g_uri_get_userinfo(parsed.get()))
        return std::nullopt;
    std::string path = g_uri_get_path(parsed.get());
    if (path.empty() || path == "/") return "/index.html";
    return path;
}

// --- operation arguments ---

Result<std::string> text_arg(const Json& args, const char* key) {
    if (!args.is_object()) return fail("the arguments are not an object");
    auto it = args.find(key);
    if (it == args.end() || !it->is_string())
        return fail(std::string("missing text argument ") + key);
    return it->get<std::string>();
}

Result<std::int64_t> int_arg(const Json& args, const char* key) {
    if (!args.is_object()) return fail("the arguments are not an object");
    auto it = args.find(key);
    if (it == args.end() || !it->is_number_integer())
        return fail(std::string("missing integer argument ") + key);
    return it->get<std::int64_t>();
}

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
    if (it != args.end() && it->is_object()) return text_arg(*it, "label");
    return fail("missing target argument");
}

Json size_json(int width, int height) { return Json{{"width", width}, {"height", height}}; }

}  // namespace

GtkShell::GtkShell(AppContext context, std::unique_ptr<AppState> state, CoreEnv env,
                   CommandHandler commands, Facilities facilities)
    : m_context(std::move(context)),
      m_state(std::move(state)),
      m_env(std::move(env)),
      m_commands(std::move(commands)),
      m_facilities(facilities) {}

GtkShell::~GtkShell() {
    if (m_loop) g_main_loop_unref(m_loop);
}

// --- the application handle ---

Result<void> GtkShell::emit(std::string_view event, const nlohmann::json& payload) {
    if (m_thread.is_current()) {
        emit_now(std::string(event), payload, std::nullopt);
        return {};
    }
    // The countdown emits every second; it need not wait for the delivery.
    WindowThread::post([self = shared_from_this(), name = std::string(event), payload] {
        self->emit_now(name, payload, std::nullopt);
    });
    return {};
}

bool GtkShell::has_window(std::string_view label) {
    return m_thread.call([&] { return find(label) != nullptr; });
}

Result<void> GtkShell::unminimize(std::string_view label) {
    return with_window(label, [](WindowEntry& e) { gtk_window_deiconify(e.window); });
}

Result<void> GtkShell::show(std::string_view label) {
    return with_window(label, [](WindowEntry& e) { gtk_widget_show(GTK_WIDGET(e.window)); });
}

Result<void> GtkShell::hide(std::string_view label) {
    return with_window(label, [](WindowEntry& e) { gtk_widget_hide(GTK_WIDGET(e.window)); });
}

Result<void> GtkShell::set_focus(std::string_view label) {
    return with_window(label, [](WindowEntry& e) { gtk_window_present(e.window); });
}

Result<void> GtkShell::close(std::string_view label) {
    // Always queued, so it runs after the handler or command that asked.
    WindowThread::post([self = shared_from_this(), name = std::string(label)] {
        if (WindowEntry* e = self->find(name)) gtk_window_close(e->window);
    });
    return {};
}

Result<bool> GtkShell::is_minimized(std::string_view label) {
    return m_thread.call([&]() -> Result<bool> {
        WindowEntry* e = find(label);
        if (!e) return fail("no window labelled " + std::string(label));
        return e->iconified;
    });
}

Result<void> GtkShell::build_window(const WindowDescription& description) {
    return m_thread.call([&] { return build_window_now(description); });
}

void GtkShell::on_window_event(std::string_view label, std::function<void(WindowEvent&)> handler) {
    m_thread.call([&] {
        if (WindowEntry* e = find(label)) e->handler = std::move(handler);
    });
}

Result<void> GtkShell::notify(const std::string& title, const std::string& body) {
    return m_thread.call([&] { return notify_now(title, body); });
}

Result<void> GtkShell::build_tray(TraySpec spec) {
    return m_thread.call([&]() -> Result<void> {
        if (m_tray) return fail("the tray icon already exists");
        auto tray = TrayIcon::create(std::move(spec), m_context.default_window_icon);
        if (!tray) return std::move(tray).take_error();
        m_tray = std::move(tray).value();
        return {};
    });
}

void GtkShell::exit(int code) {
    WindowThread::post([self = shared_from_this(), code] {
        self->m_exit_code = code;
        if (self->m_loop) g_main_loop_quit(self->m_loop);
    });
}

// --- running ---

Result<int> GtkShell::run(SetupStep setup) {
    if (!m_engine) m_engine = std::make_unique<WebEngine>();
    WebKitWebContext* web = m_engine->context();
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web);
    webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
    webkit_web_context_register_uri_scheme(web, kScheme, on_scheme_request, this, nullptr);

    Handle<GBytes, g_bytes_unref> pixels(
        g_bytes_new(m_context.default_window_icon.data(), m_context.default_window_icon.size()));
    Handle<GdkPixbuf, g_object_unref> icon(
        gdk_pixbuf_new_from_bytes(pixels.get(), GDK_COLORSPACE_RGB, TRUE, 8, 32, 32, 32 * 4));
    if (icon) gtk_window_set_default_icon(icon.get());

    if (m_facilities.notifications && !notify_is_initted() &&
        !notify_init(m_context.config.product_name.c_str()))
        return fail("cannot start the notification facility");

    for (const WindowDescription& window : m_context.config.windows)
        if (auto built = build_window_now(window); !built)
            return fail("cannot build window " + window.label + ": " + built.error());

    m_loop = g_main_loop_new(nullptr, FALSE);
    std::optional<std::string> setup_failure;
    WindowThread::post([&, self = shared_from_this()] {
        auto done = setup(self);
        if (done) return;
        setup_failure = done.error();
        g_main_loop_quit(m_loop);
    });
    g_main_loop_run(m_loop);
    if (setup_failure) return fail("the setup step failed: " + *setup_failure);
    return m_exit_code;
}

// --- windows ---

WindowEntry* GtkShell::find(std::string_view label) {
    auto it = m_windows.find(label);
    return it == m_windows.end() ? nullptr : it->second.get();
}

Result<void> GtkShell::with_window(std::string_view label,
                                   const std::function<void(WindowEntry&)>& work) {
    return m_thread.call([&]() -> Result<void> {
        WindowEntry* e = find(label);
        if (!e) return fail("no window labelled " + std::string(label));
        work(*e);
        return {};
    });
}

Result<void> GtkShell::build_window_now(const WindowDescription& d) {
    if (find(d.label)) return fail("a window labelled " + d.label + " already exists");
    auto entry = std::make_unique<WindowEntry>();
    entry->shell = this;
    entry->label = d.label;

    GtkWidget* widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* window = GTK_WINDOW(widget);
    entry->window = window;
    gtk_window_set_title(window, d.title.c_str());
    gtk_window_set_default_size(window, d.width, d.height);
    if (d.min_width > 0 || d.min_height > 0) {
        GdkGeometry hints{};
        hints.min_width = d.min_width;
        hints.min_height = d.min_height;
        gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
    }
    gtk_window_set_resizable(window, d.resizable);
    gtk_window_set_decorated(window, d.decorations);
    if (d.position)
        gtk_window_move(window, d.position->first, d.position->second);
    else
        gtk_window_set_position(window, GTK_WIN_POS_CENTER);
    gtk_window_set_keep_above(window, d.always_on_top);
    gtk_window_set_skip_taskbar_hint(window, d.skip_taskbar);
    gtk_window_set_skip_pager_hint(window, d.skip_taskbar);
    if (d.transparent) {
        if (GdkVisual* rgba = gdk_screen_get_rgba_visual(gtk_widget_get_screen(widget)))
            gtk_widget_set_visual(widget, rgba);
        gtk_widget_set_app_paintable(widget, TRUE);
        g_signal_connect(widget, "draw", G_CALLBACK(clear_background), nullptr);
    }

    // One content manager per view, so a message always names its window.
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    entry->content = content;
    g_signal_connect(content, "script-message-received::cvipc", G_CALLBACK(on_script_message),
                     entry.get());
    webkit_user_content_manager_register_script_message_handler(content, "cvipc");
    if (m_context.config.global_bridge) {
        for (const std::string& source : m_context.global_scripts) {
            WebKitUserScript* script = webkit_user_script_new(
                source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
            webkit_user_content_manager_add_script(content, script);
            webkit_user_script_unref(script);
        }
    }

    // Every window shows a page of the one origin: they share one web process.
    WebKitWebView* related = m_windows.empty() ? nullptr : m_windows.begin()->second->view;
    WebKitWebView* view = m_engine->new_view(content, d.transparent, related);
    entry->view = view;
    show_alerts_in_window(view);
    if (d.transparent) {
        GdkRGBA clear{0, 0, 0, 0};
        webkit_web_view_set_background_color(view, &clear);
        if (!d.decorations) shape_to_page(widget, view);
    }
    // A window the user cannot resize takes its size from its content.
    if (!d.resizable) gtk_widget_set_size_request(GTK_WIDGET(view), d.width, d.height);
    gtk_container_add(GTK_CONTAINER(widget), GTK_WIDGET(view));

    WindowEntry* e = entry.get();
    g_signal_connect(widget, "delete-event", G_CALLBACK(on_delete), e);
    g_signal_connect(widget, "window-state-event", G_CALLBACK(on_state), e);
    g_signal_connect(widget, "configure-event", G_CALLBACK(on_configure), e);
    g_signal_connect(widget, "focus-in-event", G_CALLBACK(on_focus_in), e);
    g_signal_connect(widget, "focus-out-event", G_CALLBACK(on_focus_out), e);
    g_signal_connect(widget, "destroy", G_CALLBACK(on_destroy), e);
    g_signal_connect(view, "button-press-event", G_CALLBACK(on_button_press), e);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), e);
    m_windows.emplace(d.label, std::move(entry));

    std::string page = d.page;
    while (!page.empty() && page.front() == '/') page.erase(0, 1);
    webkit_web_view_load_uri(view, (std::string(kOrigin) + "/" + page).c_str());
    // The load has taken the view into the prewarmed web process.
    m_engine->release_warm_view();
    gtk_widget_show_all(widget);
    gtk_window_present(window);
    return {};
}

void GtkShell::forget_window(WindowEntry& entry) {
    g_signal_handlers_disconnect_by_data(entry.window, &entry);
    g_signal_handlers_disconnect_by_data(entry.view, &entry);
    if (entry.content) {
        g_signal_handlers_disconnect_by_data(entry.content, &entry);
        g_object_unref(entry.content);
        entry.content = nullptr;
    }
    auto it = m_windows.find(entry.label);
    if (it != m_windows.end() && it->second.get() == &entry) m_windows.erase(it);
}

void GtkShell::dispatch_window_event(WindowEntry& entry, WindowEventKind kind, bool* refused) {
    if (!entry.handler) return;
    // The handler may replace itself while it runs.
    auto handler = entry.handler;
    WindowEvent event{kind, false};
    handler(event);
    if (refused) *refused = kind == WindowEventKind::CloseRequested && event.refuse_close;
}

Result<void> GtkShell::notify_now(const std::string& title, const std::string& body) {
    if (!m_facilities.notifications || !notify_is_initted())
        return fail("the notification facility is not registered");
    Handle<NotifyNotification, g_object_unref> note(
        notify_notification_new(title.c_str(), body.c_str(), nullptr));
    if (!note) return fail("cannot make the notification");
    GError* raw = nullptr;
    if (!notify_notification_show(note.get(), &raw)) {
        GErrorHandle error(raw);
        return fail(std::string("cannot show the notification: ") +
                    (raw ? raw->message : "unknown"));
    }
    return {};
}

// --- pages ---

void GtkShell::serve_asset(WebKitURISchemeRequest* request) {
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    std::optional<std::string> key = asset_key(uri ? uri : "");
    if (!key) return finish_not_found(request, uri ? uri : "");
    auto bytes = m_context.assets.get(*key);
    if (!bytes) return finish_not_found(request, *key);

    gsize size = bytes->size();
    auto* owned = new std::vector<std::uint8_t>(std::move(*bytes));
    Handle<GBytes, g_bytes_unref> data(g_bytes_new_with_free_func(
        owned->data(), size, [](gpointer p) { delete static_cast<std::vector<std::uint8_t>*>(p); },
        owned));
    Handle<GInputStream, g_object_unref> stream(g_memory_input_stream_new_from_bytes(data.get()));
    Handle<WebKitURISchemeResponse, g_object_unref> response(
        webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(size)));
    std::string type(content_type_for(*key));
    webkit_uri_scheme_response_set_content_type(response.get(), type.c_str());
    webkit_uri_scheme_response_set_status(response.get(), 200, "OK");
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

bool GtkShell::page_is_local(WindowEntry& entry) const {
    const char* uri = webkit_web_view_get_uri(entry.view);
    if (!uri) return false;
    std::string_view text(uri);
    return text == kOrigin ||
           (text.starts_with(kOrigin) && text.substr(kOrigin.size()).starts_with("/"));
}

void GtkShell::send_script(WindowEntry& entry, const std::string& script) {
    webkit_web_view_evaluate_javascript(entry.view, script.c_str(),
                                        static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
}

void GtkShell::reply(const std::string& label, const std::string& id, bool ok,
                     const nlohmann::ordered_json& value) {
    // The window may have gone while the request ran.
    if (WindowEntry* e = find(label)) send_script(*e, reply_script(id, ok, value));
}

void GtkShell::emit_now(const std::string& event, const Json& payload,
                        const std::optional<std::string>& target) {
    std::string script;
    for (auto& [label, entry] : m_windows) {
        if (target && label != *target) continue;
        bool listens = false;
        for (const auto& [id, name] : entry->listeners) listens = listens || name == event;
        if (!listens) continue;
        if (script.empty()) script = event_script(event, payload);
        send_script(*entry, script);
    }
}

void GtkShell::on_message(WindowEntry& entry, const std::string& text) {
    ParsedRequest parsed = parse_bridge_request(text);
    if (!parsed.request) {
        if (parsed.id) reply(entry.label, *parsed.id, false, parsed.failure);
        return;
    }
    if (parsed.request->kind == RequestKind::Command) {
        // Commands need no grant, but only the program's own pages get them.
        if (!page_is_local(entry))
            return reply(entry.label, parsed.request->id, false,
                         "commands are only for the program's own pages");
        run_command(entry, *parsed.request);
    } else {
        run_operation(entry, *parsed.request);
    }
}

void GtkShell::run_command(WindowEntry& entry, const BridgeRequest& request) {
    const std::string label = entry.label;
    AppHandle app = shared_from_this();
    CommandCall call{request.name, request.args, app};
    bool replied = false;
    bool handled = m_commands(call, [&](CommandReply answer) {
        if (replied) return;
        replied = true;
        if (!answer) return reply(label, request.id, false, answer.error());
        auto value = nlohmann::ordered_json::parse(answer.value(), nullptr, false);
        if (value.is_discarded()) return reply(label, request.id, false, "the reply is not JSON");
        reply(label, request.id, true, value);
    });
    if (!handled && !replied) reply(label, request.id, false, command_not_found_text(request.name));
}

void GtkShell::run_operation(WindowEntry& entry, const BridgeRequest& request) {
    const std::string label = entry.label;
    std::optional<std::string> url;
    if (request.name == "opener.open_url")
        if (auto given = text_arg(request.args, "url")) url = given.value();
    PermissionRequest ask{label, page_is_local(entry), request.name, std::nullopt};
    if (url) ask.url = *url;
    if (auto granted = check_permission(m_context.permissions, ask); !granted)
        return reply(label, request.id, false, granted.error());
    auto result = operation(entry, request);
    if (result)
        reply(label, request.id, true, result.value());
    else
        reply(label, request.id, false, result.error());
}

Result<Json> GtkShell::operation(WindowEntry& e, const BridgeRequest& request) {
    const std::string& op = request.name;
    const Json& args = request.args;
    GtkWindow* w = e.window;
    auto done = [](const Result<void>& r) -> Result<Json> {
        if (!r) return fail(r.error());
        return Json(nullptr);
    };

    if (op == "event.listen") {
        auto event = text_arg(args, "event");
        if (!event) return fail(event.error());
        std::int64_t id = m_next_listener++;
        e.listeners.emplace(id, event.value());
        return Json(id);
    }
    if (op == "event.unlisten") {
        auto id = int_arg(args, "listener");
        if (!id) return fail(id.error());
        e.listeners.erase(id.value());
        return Json(nullptr);
    }
    if (op == "event.emit") {
        auto event = text_arg(args, "event");
        if (!event) return fail(event.error());
        emit_now(event.value(), payload_arg(args), std::nullopt);
        return Json(nullptr);
    }
    if (op == "event.emit_to") {
        auto event = text_arg(args, "event");
        if (!event) return fail(event.error());
        auto target = target_arg(args);
        if (!target) return fail(target.error());
        emit_now(event.value(), payload_arg(args), target.value());
        return Json(nullptr);
    }
    if (op == "window.start_dragging") {
        if (!e.last_press) return fail("no mouse button was pressed in this window");
        gtk_window_begin_move_drag(w, static_cast<gint>(e.last_press->button), e.last_press->x_root,
                                   e.last_press->y_root, e.last_press->time);
        return Json(nullptr);
    }
    if (op == "window.toggle_maximize") {
        if (gtk_window_is_maximized(w))
            gtk_window_unmaximize(w);
        else
            gtk_window_maximize(w);
        return Json(nullptr);
    }
    if (op == "window.is_minimized") return Json(e.iconified);
    if (op == "window.is_maximized") return Json(static_cast<bool>(gtk_window_is_maximized(w)));
    if (op == "window.is_focused") return Json(static_cast<bool>(gtk_window_is_active(w)));
    if (op == "window.is_decorated") return Json(static_cast<bool>(gtk_window_get_decorated(w)));
    if (op == "window.is_resizable") return Json(static_cast<bool>(gtk_window_get_resizable(w)));
    if (op == "window.is_visible")
        return Json(static_cast<bool>(gtk_widget_get_visible(GTK_WIDGET(w))));
    if (op == "window.is_always_on_top") return Json(e.above);
    if (op == "window.is_fullscreen") return Json(e.fullscreen);
    if (op == "window.is_enabled")
        return Json(static_cast<bool>(gtk_widget_get_sensitive(GTK_WIDGET(w))));
    if (op == "window.get_all_windows") {
        Json labels = Json::array();
        for (const auto& [label, entry] : m_windows) labels.push_back(label);
        return labels;
    }
    if (op == "window.title") {
        const char* title = gtk_window_get_title(w);
        return Json(std::string(title ? title : ""));
    }
    if (op == "window.scale_factor") return Json(gtk_widget_get_scale_factor(GTK_WIDGET(w)));
    if (op == "window.inner_size" || op == "window.outer_size") {
        int width = 0, height = 0;
        gtk_window_get_size(w, &width, &height);
        int scale = gtk_widget_get_scale_factor(GTK_WIDGET(w));
        return size_json(width * scale, height * scale);
    }
    if (op == "window.inner_position" || op == "window.outer_position") {
        int x = 0, y = 0;
        gtk_window_get_position(w, &x, &y);
        int scale = gtk_widget_get_scale_factor(GTK_WIDGET(w));
        return Json{{"x", x * scale}, {"y", y * scale}};
    }
    if (op == "window.close") return done(close(e.label));
    if (op == "window.hide") return done(hide(e.label));
    if (op == "window.show") return done(show(e.label));
    if (op == "window.set_focus") return done(set_focus(e.label));
    if (op == "window.unminimize") return done(unminimize(e.label));
    if (op == "app.name") return Json(m_context.config.product_name);
    if (op == "app.version") return Json(m_context.config.version);
    if (op == "app.identifier") return Json(m_context.config.identifier);
    if (op == "app.supports_multiple_windows") return Json(true);
    if (op == "notification.is_permission_granted") return Json(m_facilities.notifications);
    if (op == "notification.notify") {
        auto title = text_arg(args, "title");
        if (!title) return fail(title.error());
        std::string body;
        if (auto given = text_arg(args, "body")) body = given.value();
        return done(notify_now(title.value(), body));
    }
    if (op == "opener.open_url" && m_facilities.opener) {
        auto address = text_arg(args, "url");
        if (!address) return fail(address.error());
        GError* raw = nullptr;
        if (!g_app_info_launch_default_for_uri(address.value().c_str(), nullptr, &raw)) {
            GErrorHandle error(raw);
            return fail(std::string("cannot open the address: ") +
                        (raw ? raw->message : "unknown"));
        }
        return Json(nullptr);
    }
    return fail("not supported on this platform: " + op);
}

}  // namespace corvessa::gtk
