/*
 * Implements the shell on GTK and WebKit: the application handle used by the program, and the
 * natives the bridge router calls back into. Calls from other threads reach the window thread in
 * one of two ways: through m_thread.call, which runs the work there and returns its result, or
 * through WindowThread::post, which queues it and returns at once. Windows live in m_windows by
 * label, and the router is told when one goes. run must come first: it builds the engine, the page
 * scheme, the default icon, notifications and the configured windows, then runs the main loop
 * until exit or a failed setup step quits it. Two pieces of state are shared across threads and
 * each has its own mutex: m_listened, a copy of the router's listened events, and m_closing.
 */
#include "shell/gtk/gtk_shell.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/handle.hpp"
#include "shell/gtk/notification.hpp"
#include "shell/gtk/page_scheme.hpp"
#include "shell/gtk/tray_icon.hpp"
#include "shell/gtk/window_builder.hpp"
#include "shell/gtk/window_focus.hpp"

namespace corvessa::gtk {

namespace {

using GErrorHandle = Handle<GError, g_error_free>;

// The delete that gtk_window_close would queue, handled now: GTK keeps one
// queued delete per window, and a second one queued behind it would reach the
// window after the first had destroyed it. GTK's own delivery drops a delete
// while another window holds a grab, such as the open tray menu, so the
// window gets it directly.
void send_delete(GtkWindow* window) {
    GtkWidget* widget = GTK_WIDGET(window);
    GdkWindow* surface = gtk_widget_get_window(widget);
    if (!surface) return;
    // The event takes its own reference to the surface, and gdk_event_free releases it with the
    // event.
    Handle<GdkEvent, gdk_event_free> event(gdk_event_new(GDK_DELETE));
    event.get()->any.window = GDK_WINDOW(g_object_ref(surface));
    event.get()->any.send_event = TRUE;
    // The handler may destroy the window while it runs.
    Handle<GObject, g_object_unref> hold(G_OBJECT(g_object_ref(widget)));
    // A false return means no handler stopped the delete, so the default of a delete is carried
    // out here: the window is destroyed.
    if (!gtk_widget_event(widget, event.get())) gtk_widget_destroy(widget);
}

}  // namespace

// The router gets this shell as its natives and keeps references into m_context's config and
// permissions.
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
    // On the window thread the router is current and can deliver at once.
    if (m_thread.is_current()) {
        m_router.emit(event, payload);
        return {};
    }
    {
        std::lock_guard lock(m_listened_mutex);
        // Off that thread, the copy kept by listened_events_changed lets an event that no page
        // listens to be dropped without posting anything.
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
    // Fails with "no window labelled …" when the label is unknown, like every with_window call.
    return with_window(label, [](WindowEntry& e) { gtk_window_deiconify(e.window); });
}

Result<void> GtkShell::show(std::string_view label) {
    return with_window(label, [](WindowEntry& e) { gtk_widget_show(GTK_WIDGET(e.window)); });
}

Result<void> GtkShell::hide(std::string_view label) {
    return with_window(label, [](WindowEntry& e) { gtk_widget_hide(GTK_WIDGET(e.window)); });
}

Result<void> GtkShell::set_focus(std::string_view label) {
    // Presents the window with the time kept in m_choice_time, not as an unasked raise.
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
        // A label already in m_closing means a close is queued, so this request joins it.
        if (!m_closing.emplace(label).second) return {};
    }
    WindowThread::post([self = shared_from_this(), name = std::string(label)] {
        {
            std::lock_guard lock(self->m_closing_mutex);
            // Cleared before the delete is sent, so a close asked after this point queues a new
            // one; the window may be gone by now, and then nothing is sent.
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
        // The iconified flag is the one kept on the entry, not a fresh query of GTK.
        return e->iconified;
    });
}

Result<void> GtkShell::build_window(const WindowDescription& description) {
    return m_thread.call([&] { return build_window_now(description); });
}

void GtkShell::on_window_event(std::string_view label, std::function<void(WindowEvent&)> handler) {
    m_thread.call([&] {
        // An unknown label is ignored without error.
        if (WindowEntry* e = find(label)) e->handler = std::move(handler);
    });
}

Result<void> GtkShell::notify(const std::string& title, const std::string& body) {
    return m_thread.call([&] { return notify_now(title, body); });
}

Result<void> GtkShell::build_tray(TraySpec spec) {
    return m_thread.call([&]() -> Result<void> {
        // Only one tray icon may exist; a second request fails and leaves the first in place.
        if (m_tray) return fail("the tray icon already exists");
        auto tray = TrayIcon::create(std::move(spec), program_icon());
        if (!tray) return std::move(tray).take_error();
        m_tray = std::move(tray).value();
        // Tray choices record their timestamp, which the focus requests made from the tray can
        // then use.
        m_tray->on_user_choice([this](guint32 time) { note_user_choice(time); });
        return {};
    });
}

void GtkShell::exit(int code) {
    WindowThread::post([self = shared_from_this(), code] {
        // The code is stored on the window thread, and run returns it once the loop ends.
        self->m_exit_code = code;
        if (self->m_loop) g_main_loop_quit(self->m_loop);
    });
}

// --- running ---

Result<int> GtkShell::run(SetupStep setup) {
    m_engine = std::make_unique<WebEngine>();
    // The page scheme is registered before any window exists, so the first load can use it.
    register_page_scheme(m_engine->context(), m_context.assets);

    Handle<GBytes, g_bytes_unref> pixels(
        g_bytes_new(m_context.default_window_icon.data(), m_context.default_window_icon.size()));
    Handle<GdkPixbuf, g_object_unref> icon(
        gdk_pixbuf_new_from_bytes(pixels.get(), GDK_COLORSPACE_RGB, TRUE, 8, 32, 32, 32 * 4));
    if (icon) gtk_window_set_default_icon(icon.get());

    // TRY returns the failure from run before any window is built.
    if (m_facilities.notifications) TRY(start_notifications(m_context.config.product_name));

    for (const WindowDescription& window : m_context.config.windows)
        if (auto built = build_window_now(window); !built)
            return fail("cannot build window " + window.label + ": " + built.error());

    m_loop = g_main_loop_new(nullptr, FALSE);
    std::optional<std::string> setup_failure;
    // Queued so the setup step runs inside the loop; setup_failure is captured by reference, which
    // holds because run stays in g_main_loop_run until the loop quits.
    WindowThread::post([&, self = shared_from_this()] {
        auto done = setup(self);
        if (done) return;
        setup_failure = done.error();
        g_main_loop_quit(m_loop);
    });
    g_main_loop_run(m_loop);
    // A failed setup makes run fail instead of returning an exit code.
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
    // Labels are unique: a second window with the same label is refused.
    if (find(d.label)) return fail("a window labelled " + d.label + " already exists");
    auto entry = std::make_unique<WindowEntry>();
    entry->shell = this;
    entry->label = d.label;

    // Every window shows a page of the one origin: they share one web process.
    WebKitWebView* related = m_windows.empty() ? nullptr : m_windows.begin()->second->view;
    std::span<const std::string> page_scripts;
    // The global scripts are injected only when the configuration asks for the global bridge;
    // otherwise the span stays empty.
    if (m_context.config.global_bridge) page_scripts = m_context.global_scripts;
    build_web_window(*entry, d, {*m_engine, related, page_scripts, m_context.config.identifier});

    WindowEntry* e = entry.get();
    // Kept on the entry, so a reload after the web process ends can load the same address.
    e->page_address = origins().start_address(d.page);
    // The entry goes into the map before the load starts, so messages from the new page can find
    // their window.
    m_windows.emplace(d.label, std::move(entry));

    webkit_web_view_load_uri(e->view, e->page_address.c_str());
    gtk_widget_show_all(GTK_WIDGET(e->window));
    gtk_window_present(e->window);
    return {};
}

void GtkShell::forget_window(WindowEntry& entry) {
    // Disconnecting every handler that carries the entry as data stops GTK and WebKit callbacks
    // from reaching it after it is freed.
    g_signal_handlers_disconnect_by_data(entry.window, &entry);
    g_signal_handlers_disconnect_by_data(entry.view, &entry);
    if (entry.content) {
        g_signal_handlers_disconnect_by_data(entry.content, &entry);
        g_object_unref(entry.content);
        entry.content = nullptr;
    }
    auto it = m_windows.find(entry.label);
    // Only the entry that still holds this label is removed, since a newer window may have taken
    // the label. The erase frees the entry, so the caller must not touch it afterwards.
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
    // Only a close request can be refused; for any other kind, refused is set to false.
    if (refused) *refused = kind == WindowEventKind::CloseRequested && event.refuse_close;
}

const ProgramIcon& GtkShell::program_icon() {
    // Found once on first use and cached for the tray and notifications.
    if (!m_icon)
        m_icon = find_program_icon(m_context.default_window_icon, m_context.config.identifier);
    return *m_icon;
}

Result<void> GtkShell::notify_now(const std::string& title, const std::string& body) {
    // Refused unless the program registered the notification facility.
    if (!m_facilities.notifications) return fail("the notification facility is not registered");
    return show_notification(title, body, program_icon(), m_context.config.identifier);
}

// --- pages ---

void GtkShell::on_message(const PageMessage& message) {
    m_router.on_message(message, shared_from_this());
}

void GtkShell::page_replaced(WindowEntry& entry) { m_router.forget_listeners(entry.label); }

void GtkShell::web_process_ended(WindowEntry& entry) {
    // The document died with its process: its listeners go now, not at the
    // next commit, so that nothing is sent to a blank view while it waits.
    page_replaced(entry);
    // The reload pacing picks the delay from the time the process ended; the reload then loads the
    // stored start address. The entry must live while the timer is pending.
    const auto wait = entry.reload_pacing.wait_after_end(ReloadPacing::Clock::now());
    WindowEntry* e = &entry;
    entry.reload.start(wait, [e] { webkit_web_view_load_uri(e->view, e->page_address.c_str()); });
}

// --- the bridge's natives ---

std::vector<std::string> GtkShell::window_labels() {
    std::vector<std::string> labels;
    // In the map's sorted order of labels.
    for (const auto& [label, entry] : m_windows) labels.push_back(label);
    return labels;
}

Result<WindowFacts> GtkShell::window_facts(std::string_view label) {
    WindowEntry* e = find(label);
    if (!e) return fail("no window labelled " + std::string(label));
    GtkWindow* w = e->window;
    WindowFacts facts;
    // Minimized, always-on-top and fullscreen come from flags kept on the entry; the other facts
    // are asked of GTK now.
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
    // GTK returns null for a window without a title; it is reported as an empty string.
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
            // Dragging needs the last recorded button press, whose button, root position and time
            // start the move.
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
    // Reached only by a value outside the enumerators.
    return fail("unknown window action");
}

void GtkShell::send_script(std::string_view label, const std::string& script) {
    // The window may have gone while the request ran.
    WindowEntry* e = find(label);
    if (!e) return;
    // Runs in the channel's world, where the relay lives, not in the page's world; no callback is
    // given, so the result is not read.
    webkit_web_view_evaluate_javascript(e->view, script.c_str(), static_cast<gssize>(script.size()),
                                        kChannelWorld, nullptr, nullptr, nullptr, nullptr);
}

void GtkShell::listened_events_changed(std::set<std::string, std::less<>> events) {
    // Replaced under the lock that emit takes on other threads.
    std::lock_guard lock(m_listened_mutex);
    m_listened = std::move(events);
}

Result<void> GtkShell::open_url(const std::string& url) {
    GError* raw = nullptr;
    if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &raw)) {
        GErrorHandle error(raw);
        // The message is read before the handle frees the error at the end of this block.
        return fail(std::string("cannot open the address: ") + (raw ? raw->message : "unknown"));
    }
    return {};
}

}  // namespace corvessa::gtk
