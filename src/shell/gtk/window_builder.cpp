#include "shell/gtk/window_builder.hpp"

#include <gdk/gdkwayland.h>

#include <vector>

#include "core/base/handle.hpp"
#include "shell/bridge_router.hpp"
#include "shell/gtk/gtk_shell.hpp"
#include "shell/gtk/script_dialog.hpp"
#include "shell/gtk/window_shape.hpp"
#include "shell/page_origins.hpp"

namespace corvessa::gtk {

namespace {

// --- signal trampolines: nothing may unwind into C ---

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

}  // namespace

void build_web_window(WindowEntry& entry, const WindowDescription& d, const ViewParts& parts) {
    GtkWidget* widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* window = GTK_WINDOW(widget);
    entry.window = window;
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
    entry.content = content;
    g_signal_connect(content, "script-message-received::cvipc", G_CALLBACK(on_script_message),
                     &entry);
    webkit_user_content_manager_register_script_message_handler_in_world(content, kChannelHandler,
                                                                         kChannelWorld);
    const std::vector<std::string> channel = channel_scripts();
    add_script(content, channel.at(0), nullptr);
    add_script(content, channel.at(1), kChannelWorld);
    for (const std::string& source : parts.page_scripts) add_script(content, source, nullptr);

    WebKitWebView* view = parts.engine.new_view(content, d.transparent, parts.related);
    entry.view = view;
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

    WindowEntry* e = &entry;
    g_signal_connect(widget, "delete-event", G_CALLBACK(on_delete), e);
    g_signal_connect(widget, "window-state-event", G_CALLBACK(on_state), e);
    g_signal_connect(widget, "configure-event", G_CALLBACK(on_configure), e);
    g_signal_connect(widget, "focus-in-event", G_CALLBACK(on_focus_in), e);
    g_signal_connect(widget, "focus-out-event", G_CALLBACK(on_focus_out), e);
    g_signal_connect(widget, "destroy", G_CALLBACK(on_destroy), e);
    g_signal_connect_after(widget, "map", G_CALLBACK(name_wayland_window),
                           const_cast<char*>(parts.identifier.c_str()));
    g_signal_connect(view, "button-press-event", G_CALLBACK(on_button_press), e);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), e);
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), entry.shell);
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), e);
}

}  // namespace corvessa::gtk
