#include "shell/gtk/gtk_shell.hpp"

#include <gdk/gdkwayland.h>
#include <gio/gdesktopappinfo.h>
#include <libnotify/notify.h>

#include <cstdio>
#include <string_view>
#include <utility>

#include "core/base/handle.hpp"
#include "shell/gtk/script_dialog.hpp"
#include "shell/gtk/tray_icon.hpp"
#include "shell/gtk/window_focus.hpp"
#include "shell/gtk/window_shape.hpp"

namespace corvessa::gtk {

namespace {

using Json = nlohmann::json;
using GErrorHandle = Handle<GError, g_error_free>;

constexpr const char* kScheme = "cv";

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
    if (event->type == GDK_BUTTON_PRESS) {
        entry->last_press = WindowEntry::Press{event->button, static_cast<gint>(event->x_root),
                                               static_cast<gint>(event->y_root), event->time};
        // A button of the page ("Open") may ask for a window when it is released.
        entry->shell->note_user_choice(event->time);
    }
    return FALSE;
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    // Listeners belong to the document that asked for them: the next
    // document of the view, perhaps not one of ours, starts with none.
    auto* entry = static_cast<WindowEntry*>(data);
    if (event == WEBKIT_LOAD_COMMITTED) guarded([&] { entry->shell->page_replaced(*entry); });
}

void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                               gpointer data) {
    // An end we asked for is meant to leave the view as it is.
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
    auto* entry = static_cast<WindowEntry*>(data);
    guarded([&] { entry->shell->web_process_ended(*entry); });
}

// Our own pages may play sound without a click first (the due tone comes from
// a timer); a page from anywhere else keeps WebKit's default: silent until the
// user acts in it.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer data) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* address = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const PageOrigins& own = static_cast<GtkShell*>(data)->origins();
    WebKitAutoplayPolicy autoplay = address && own.is_own_page(address)
                                        ? WEBKIT_AUTOPLAY_ALLOW
                                        : WEBKIT_AUTOPLAY_ALLOW_WITHOUT_SOUND;
    Handle<WebKitWebsitePolicies, g_object_unref> policies(WEBKIT_WEBSITE_POLICIES(
        g_object_new(WEBKIT_TYPE_WEBSITE_POLICIES, "autoplay", autoplay, nullptr)));
    webkit_policy_decision_use_with_policies(decision, policies.get());
    return TRUE;
}

gboolean clear_background(GtkWidget*, cairo_t* cr, gpointer) {
    cairo_set_source_rgba(cr, 0, 0, 0, 0);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_paint(cr);
    return FALSE;
}

// WebKit paints only a mapped view, and its first frame comes a few tenths of
// a second after the window's: until then the window and the view show the
// page's own background, not the theme's grey. Mapping the window only once
// the page had loaded still left that wait, and made the page later.
void paint_background(GtkWidget* window, WebKitWebView* view, const std::string& colour) {
    GdkRGBA rgba;
    if (!gdk_rgba_parse(&rgba, colour.c_str())) return;
    webkit_web_view_set_background_color(view, &rgba);
    Handle<GtkCssProvider, g_object_unref> css(gtk_css_provider_new());
    const std::string rule = "window { background-color: " + colour + "; }";
    if (!gtk_css_provider_load_from_data(css.get(), rule.c_str(), -1, nullptr)) return;
    gtk_style_context_add_provider(gtk_widget_get_style_context(window),
                                   GTK_STYLE_PROVIDER(css.get()),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

// WebKit zooms every page by the desktop's text scale (the screen's
// resolution over 96 dpi). A window of a fixed size holds a page laid out for
// that size, so its view takes the zoom back; larger text is for the windows
// that grow with it.
void keep_text_zoom_out(WebKitWebView* view) {
    const double dpi = gdk_screen_get_resolution(gtk_widget_get_screen(GTK_WIDGET(view)));
    webkit_web_view_set_zoom_level(view, dpi > 0 ? 96.0 / dpi : 1.0);
}

void on_resolution_changed(GdkScreen*, GParamSpec*, gpointer view) {
    keep_text_zoom_out(WEBKIT_WEB_VIEW(view));
}

void keep_page_at_window_size(WebKitWebView* view) {
    keep_text_zoom_out(view);
    g_signal_connect_object(gtk_widget_get_screen(GTK_WIDGET(view)), "notify::resolution",
                            G_CALLBACK(on_resolution_changed), view, GConnectFlags(0));
}

// An undecorated window on Wayland asks the compositor to draw its frame
// (server-side decorations). A window with a title bar of its own says that
// it draws its frame itself, and gets none; undecorated, it never shows the bar.
void keep_frameless(GtkWindow* window) {
    if (!GDK_IS_WAYLAND_DISPLAY(gtk_widget_get_display(GTK_WIDGET(window)))) return;
    gtk_window_set_titlebar(window, gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0));
}

// GTK names a Wayland window after the program ("corvessa"); docks tie a
// window to its desktop entry by the entry's name, the identifier. The
// toplevel that carries the name is made anew each time the window is mapped.
void name_wayland_window(GtkWidget* widget, gpointer identifier) {
    GdkWindow* window = gtk_widget_get_window(widget);
    if (window && GDK_IS_WAYLAND_WINDOW(window))
        gdk_wayland_window_set_application_id(window, static_cast<const char*>(identifier));
}

using OwnedText = Handle<gchar, g_free>;

OwnedText string_property(JSCValue* object, const char* name) {
    Handle<JSCValue, g_object_unref> value(jsc_value_object_get_property(object, name));
    if (!value || !jsc_value_is_string(value.get())) return OwnedText(nullptr);
    return OwnedText(jsc_value_to_string(value.get()));
}

// A message from the relay: {page: the sending document's address, document:
// its name, text}.
void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
    auto* entry = static_cast<WindowEntry*>(data);
    guarded([&] {
        JSCValue* value = webkit_javascript_result_get_js_value(result);
        if (!value || !jsc_value_is_object(value)) return;
        OwnedText page = string_property(value, "page");
        OwnedText document = string_property(value, "document");
        OwnedText text = string_property(value, "text");
        if (page && document && text)
            entry->shell->on_message({entry->label, page.get(), text.get(), document.get()});
    });
}

void add_script(WebKitUserContentManager* content, const std::string& source, const char* world) {
    const auto frames = WEBKIT_USER_CONTENT_INJECT_TOP_FRAME;
    const auto when = WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START;
    WebKitUserScript* script =
        world ? webkit_user_script_new_for_world(source.c_str(), frames, when, world, nullptr,
                                                 nullptr)
              : webkit_user_script_new(source.c_str(), frames, when, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
}

// The delete that gtk_window_close would queue, handled now: GTK keeps one
// queued delete per window, and a second one queued behind it would reach the
// window after the first had destroyed it. GTK's own delivery drops a delete
// while another window holds a grab, such as the open tray menu, so the
// window gets it directly.
void send_delete(GtkWindow* window) {
    GtkWidget* widget = GTK_WIDGET(window);
    GdkWindow* surface = gtk_widget_get_window(widget);
    if (!surface) return;
    Handle<GdkEvent, gdk_event_free> event(gdk_event_new(GDK_DELETE));
    event.get()->any.window = GDK_WINDOW(g_object_ref(surface));
    event.get()->any.send_event = TRUE;
    // The handler may destroy the window while it runs.
    Handle<GObject, g_object_unref> hold(G_OBJECT(g_object_ref(widget)));
    if (!gtk_widget_event(widget, event.get())) gtk_widget_destroy(widget);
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

}  // namespace

GtkShell::GtkShell(AppContext context, std::unique_ptr<AppState> state, CoreEnv env,
                   CommandHandler commands, Facilities facilities)
    : m_context(std::move(context)),
      m_state(std::move(state)),
      m_env(std::move(env)),
      m_facilities(facilities),
      m_router(m_context.config, m_context.permissions, facilities, std::move(commands), *this) {}

GtkShell::~GtkShell() {
    if (m_loop) g_main_loop_unref(m_loop);
}

// --- the application handle ---

Result<void> GtkShell::emit(std::string_view event, const nlohmann::json& payload) {
    if (m_thread.is_current()) {
        m_router.emit(event, payload);
        return {};
    }
    {
        std::lock_guard lock(m_listened_mutex);
        if (!m_listened.contains(event)) return {};
    }
    // The countdown emits every second; it need not wait for the delivery.
    WindowThread::post([self = shared_from_this(), name = std::string(event), payload] {
        self->m_router.emit(name, payload);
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
    return with_window(label,
                       [this](WindowEntry& e) { present_for_choice(e.window, m_choice_time); });
}

Result<void> GtkShell::demand_focus(std::string_view label) {
    return with_window(label, [](WindowEntry& e) { present_unasked(e.window); });
}

Result<void> GtkShell::close(std::string_view label) {
    // Always queued, so it runs after the handler or command that asked. A
    // burst of requests makes one close: the later ones find it pending.
    {
        std::lock_guard lock(m_closing_mutex);
        if (!m_closing.emplace(label).second) return {};
    }
    WindowThread::post([self = shared_from_this(), name = std::string(label)] {
        {
            std::lock_guard lock(self->m_closing_mutex);
            self->m_closing.erase(name);
        }
        if (WindowEntry* e = self->find(name)) send_delete(e->window);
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
        auto tray = TrayIcon::create(std::move(spec), program_icon());
        if (!tray) return std::move(tray).take_error();
        m_tray = std::move(tray).value();
        m_tray->on_user_choice([this](guint32 time) { note_user_choice(time); });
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
    m_engine = std::make_unique<WebEngine>();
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
    if (!d.decorations) keep_frameless(window);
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
    // The handler is in a world of its own: only the top frame's relay
    // reaches it, never a frame or a page script.
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    entry->content = content;
    g_signal_connect(content, "script-message-received::cvipc", G_CALLBACK(on_script_message),
                     entry.get());
    webkit_user_content_manager_register_script_message_handler_in_world(content, kChannelHandler,
                                                                         kChannelWorld);
    const std::vector<std::string> channel = channel_scripts();
    add_script(content, channel.at(0), nullptr);
    add_script(content, channel.at(1), kChannelWorld);
    if (m_context.config.global_bridge)
        for (const std::string& source : m_context.global_scripts)
            add_script(content, source, nullptr);

    // Every window shows a page of the one origin: they share one web process.
    WebKitWebView* related = m_windows.empty() ? nullptr : m_windows.begin()->second->view;
    WebKitWebView* view = m_engine->new_view(content, d.transparent, related);
    entry->view = view;
    show_alerts_in_window(view);
    if (d.transparent) {
        GdkRGBA clear{0, 0, 0, 0};
        webkit_web_view_set_background_color(view, &clear);
        if (!d.decorations) shape_to_page(widget, view);
    } else if (d.background) {
        paint_background(widget, view, *d.background);
    }
    // A window the user cannot resize takes its size from its content.
    if (!d.resizable) {
        gtk_widget_set_size_request(GTK_WIDGET(view), d.width, d.height);
        keep_page_at_window_size(view);
    }
    gtk_container_add(GTK_CONTAINER(widget), GTK_WIDGET(view));

    WindowEntry* e = entry.get();
    g_signal_connect(widget, "delete-event", G_CALLBACK(on_delete), e);
    g_signal_connect(widget, "window-state-event", G_CALLBACK(on_state), e);
    g_signal_connect(widget, "configure-event", G_CALLBACK(on_configure), e);
    g_signal_connect(widget, "focus-in-event", G_CALLBACK(on_focus_in), e);
    g_signal_connect(widget, "focus-out-event", G_CALLBACK(on_focus_out), e);
    g_signal_connect(widget, "destroy", G_CALLBACK(on_destroy), e);
    g_signal_connect_after(widget, "map", G_CALLBACK(name_wayland_window),
                           const_cast<char*>(m_context.config.identifier.c_str()));
    g_signal_connect(view, "button-press-event", G_CALLBACK(on_button_press), e);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), e);
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), this);
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), e);
    e->page_address = origins().start_address(d.page);
    m_windows.emplace(d.label, std::move(entry));

    webkit_web_view_load_uri(view, e->page_address.c_str());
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
    if (it != m_windows.end() && it->second.get() == &entry) {
        m_router.forget_listeners(entry.label);
        m_windows.erase(it);
    }
}

void GtkShell::dispatch_window_event(WindowEntry& entry, WindowEventKind kind, bool* refused) {
    if (!entry.handler) return;
    // The handler may replace itself while it runs.
    auto handler = entry.handler;
    WindowEvent event{kind, false};
    handler(event);
    if (refused) *refused = kind == WindowEventKind::CloseRequested && event.refuse_close;
}

const ProgramIcon& GtkShell::program_icon() {
    if (!m_icon)
        m_icon = find_program_icon(m_context.default_window_icon, m_context.config.identifier);
    return *m_icon;
}

namespace {

// Where the desktop finds the entry and, on PATH, the program it starts.
bool has_desktop_entry(const std::string& identifier) {
    Handle<GDesktopAppInfo, g_object_unref> entry(
        g_desktop_app_info_new((identifier + ".desktop").c_str()));
    return static_cast<bool>(entry);
}

// A notification server takes a file's address where it expects an icon.
std::string icon_address(const ProgramIcon& icon) {
    if (!icon.theme_icon.empty() || icon.file.empty()) return icon.theme_icon;
    Handle<gchar, g_free> uri(g_filename_to_uri(icon.file.c_str(), nullptr, nullptr));
    return uri ? uri.get() : "";
}

}  // namespace

Result<void> GtkShell::notify_now(const std::string& title, const std::string& body) {
    if (!m_facilities.notifications || !notify_is_initted())
        return fail("the notification facility is not registered");
    // An installed program names its theme icon and its desktop entry, so a
    // notification server shows our icon and ties the note to the program.
    // Run from its build folder it has neither, and sends the tray's picture.
    const std::string icon = icon_address(program_icon());
    Handle<NotifyNotification, g_object_unref> note(notify_notification_new(
        title.c_str(), body.c_str(), icon.empty() ? nullptr : icon.c_str()));
    if (!note) return fail("cannot make the notification");
    const std::string& identifier = m_context.config.identifier;
    if (has_desktop_entry(identifier))
        notify_notification_set_hint(note.get(), "desktop-entry",
                                     g_variant_new_string(identifier.c_str()));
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

void GtkShell::on_message(const PageMessage& message) {
    m_router.on_message(message, shared_from_this());
}

void GtkShell::page_replaced(WindowEntry& entry) { m_router.forget_listeners(entry.label); }

void GtkShell::web_process_ended(WindowEntry& entry) {
    // The document died with its process: its listeners go now, not at the
    // next commit, so that nothing is sent to a blank view while it waits.
    page_replaced(entry);
    const auto wait = entry.reload_pacing.wait_after_end(ReloadPacing::Clock::now());
    WindowEntry* e = &entry;
    entry.reload.start(wait, [e] { webkit_web_view_load_uri(e->view, e->page_address.c_str()); });
}

// --- the bridge's natives ---

std::vector<std::string> GtkShell::window_labels() {
    std::vector<std::string> labels;
    for (const auto& [label, entry] : m_windows) labels.push_back(label);
    return labels;
}

Result<WindowFacts> GtkShell::window_facts(std::string_view label) {
    WindowEntry* e = find(label);
    if (!e) return fail("no window labelled " + std::string(label));
    GtkWindow* w = e->window;
    WindowFacts facts;
    facts.minimized = e->iconified;
    facts.maximized = gtk_window_is_maximized(w);
    facts.focused = gtk_window_is_active(w);
    facts.decorated = gtk_window_get_decorated(w);
    facts.resizable = gtk_window_get_resizable(w);
    facts.visible = gtk_widget_get_visible(GTK_WIDGET(w));
    facts.always_on_top = e->above;
    facts.fullscreen = e->fullscreen;
    facts.enabled = gtk_widget_get_sensitive(GTK_WIDGET(w));
    const char* title = gtk_window_get_title(w);
    facts.title = title ? title : "";
    facts.scale_factor = gtk_widget_get_scale_factor(GTK_WIDGET(w));
    gtk_window_get_position(w, &facts.x, &facts.y);
    gtk_window_get_size(w, &facts.width, &facts.height);
    return facts;
}

Result<void> GtkShell::window_action(std::string_view label, WindowAction action) {
    switch (action) {
        case WindowAction::Close:
            return close(label);
        case WindowAction::Hide:
            return hide(label);
        case WindowAction::Show:
            return show(label);
        case WindowAction::SetFocus:
            return set_focus(label);
        case WindowAction::Unminimize:
            return unminimize(label);
        case WindowAction::StartDragging: {
            WindowEntry* e = find(label);
            if (!e) return fail("no window labelled " + std::string(label));
            if (!e->last_press) return fail("no mouse button was pressed in this window");
            gtk_window_begin_move_drag(e->window, static_cast<gint>(e->last_press->button),
                                       e->last_press->x_root, e->last_press->y_root,
                                       e->last_press->time);
            return {};
        }
        case WindowAction::ToggleMaximize:
            return with_window(label, [](WindowEntry& e) {
                if (gtk_window_is_maximized(e.window))
                    gtk_window_unmaximize(e.window);
                else
                    gtk_window_maximize(e.window);
            });
    }
    return fail("unknown window action");
}

void GtkShell::send_script(std::string_view label, const std::string& script) {
    // The window may have gone while the request ran.
    WindowEntry* e = find(label);
    if (!e) return;
    webkit_web_view_evaluate_javascript(e->view, script.c_str(), static_cast<gssize>(script.size()),
                                        kChannelWorld, nullptr, nullptr, nullptr, nullptr);
}

void GtkShell::listened_events_changed(std::set<std::string, std::less<>> events) {
    std::lock_guard lock(m_listened_mutex);
    m_listened = std::move(events);
}

Result<void> GtkShell::open_url(const std::string& url) {
    GError* raw = nullptr;
    if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &raw)) {
        GErrorHandle error(raw);
        return fail(std::string("cannot open the address: ") + (raw ? raw->message : "unknown"));
    }
    return {};
}

}  // namespace corvessa::gtk
