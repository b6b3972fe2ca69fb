#include "shell/gtk/window_shape.hpp"

#include "core/base/handle.hpp"

namespace corvessa::gtk {

namespace {

using Region = Handle<cairo_region_t, cairo_region_destroy>;
using Surface = Handle<cairo_surface_t, cairo_surface_destroy>;
using Cairo = Handle<cairo_t, cairo_destroy>;

// The window's cut: what the page last drew, more than half opaque.
constexpr const char* kDrawnKey = "corvessa-page-drawn";
// KWin's own word on whether it composites (see KwinWatch).
constexpr const char* kKwinKey = "corvessa-kwin-compositor";

// KWin on X11 holds the compositing manager's selection (_NET_WM_CM_Sn) even
// while its compositing is off, so GDK, which asks only who holds that
// selection, reports a compositor that blends nothing. KWin tells the truth on
// its session-bus interface; where it does not answer, the selection decides.
struct KwinWatch {
    GtkWidget* window = nullptr;  // not owned: the watch is the window's
    GDBusConnection* bus = nullptr;
    guint name_watch = 0;
    guint toggled = 0;
    enum class State { Unknown, Compositing, Not } state = State::Unknown;
};

bool composited(GtkWidget* window) {
    if (!gdk_screen_is_composited(gtk_widget_get_screen(window))) return false;
    auto* kwin = static_cast<KwinWatch*>(g_object_get_data(G_OBJECT(window), kKwinKey));
    return !kwin || kwin->state != KwinWatch::State::Not;
}

void apply_shape(GtkWidget* window) {
    if (composited(window)) {
        gtk_widget_shape_combine_region(window, nullptr);
        gtk_widget_input_shape_combine_region(window, nullptr);
        return;
    }
    // Until the page is drawn there is nothing to show but a black square.
    auto* drawn = static_cast<cairo_region_t*>(g_object_get_data(G_OBJECT(window), kDrawnKey));
    Region empty(drawn ? nullptr : cairo_region_create());
    gtk_widget_shape_combine_region(window, drawn ? drawn : empty.get());
    gtk_widget_input_shape_combine_region(window, drawn ? drawn : empty.get());
}

// The snapshot holds device pixels (twice as many a side at a scale of 2);
// a shape is given in the window's own pixels. Drawn down to the window's
// size, the page's half-opaque parts are the region.
cairo_region_t* region_in_window_pixels(cairo_surface_t* page, int width, int height) {
    double scale_x = 1, scale_y = 1;
    cairo_surface_get_device_scale(page, &scale_x, &scale_y);
    const double page_width = cairo_image_surface_get_width(page) / scale_x;
    const double page_height = cairo_image_surface_get_height(page) / scale_y;
    Surface mask(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height));
    if (page_width > 0 && page_height > 0) {
        Cairo cr(cairo_create(mask.get()));
        cairo_scale(cr.get(), width / page_width, height / page_height);
        cairo_set_source_surface(cr.get(), page, 0, 0);
        cairo_paint(cr.get());
    }
    cairo_surface_flush(mask.get());
    return gdk_cairo_region_create_from_surface(mask.get());
}

void on_snapshot(GObject* view, GAsyncResult* result, gpointer data) {
    auto* window = static_cast<GtkWidget*>(data);
    Surface page(webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(view), result, nullptr));
    // Without a picture of the page the window is shown whole rather than not at all.
    const int width = gtk_widget_get_allocated_width(window);
    const int height = gtk_widget_get_allocated_height(window);
    const cairo_rectangle_int_t whole{0, 0, width, height};
    cairo_region_t* drawn = page ? region_in_window_pixels(page.get(), width, height)
                                 : cairo_region_create_rectangle(&whole);
    g_object_set_data_full(G_OBJECT(window), kDrawnKey, drawn,
                           reinterpret_cast<GDestroyNotify>(cairo_region_destroy));
    apply_shape(window);
    g_object_unref(window);
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer window) {
    if (event != WEBKIT_LOAD_FINISHED) return;
    webkit_web_view_get_snapshot(view, WEBKIT_SNAPSHOT_REGION_VISIBLE,
                                 WEBKIT_SNAPSHOT_OPTIONS_TRANSPARENT_BACKGROUND, nullptr,
                                 on_snapshot, g_object_ref(window));
}

void on_composited_changed(GdkScreen*, gpointer window) { apply_shape(GTK_WIDGET(window)); }

void apply_kwin_state(KwinWatch* kwin, KwinWatch::State state) {
    kwin->state = state;
    apply_shape(kwin->window);
}

void on_compositing_toggled(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                            const gchar*, GVariant* parameters, gpointer data) {
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(b)"))) return;
    gboolean active = FALSE;
    g_variant_get(parameters, "(b)", &active);
    apply_kwin_state(static_cast<KwinWatch*>(data),
                     active ? KwinWatch::State::Compositing : KwinWatch::State::Not);
}

void on_active_read(GObject* bus, GAsyncResult* result, gpointer data) {
    Handle<GVariant, g_variant_unref> reply(
        g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, nullptr));
    auto* window = static_cast<GtkWidget*>(data);
    auto* kwin = static_cast<KwinWatch*>(g_object_get_data(G_OBJECT(window), kKwinKey));
    if (kwin && reply && g_variant_is_of_type(reply.get(), G_VARIANT_TYPE("(v)"))) {
        Handle<GVariant, g_variant_unref> value(g_variant_get_child_value(reply.get(), 0));
        Handle<GVariant, g_variant_unref> active(g_variant_get_variant(value.get()));
        if (g_variant_is_of_type(active.get(), G_VARIANT_TYPE_BOOLEAN))
            apply_kwin_state(kwin, g_variant_get_boolean(active.get())
                                       ? KwinWatch::State::Compositing
                                       : KwinWatch::State::Not);
    }
    g_object_unref(window);
}

// Each KWin that takes the name (`kwin_x11 --replace`) is asked afresh.
void on_kwin_appeared(GDBusConnection* bus, const gchar*, const gchar*, gpointer data) {
    auto* kwin = static_cast<KwinWatch*>(data);
    g_dbus_connection_call(bus, "org.kde.KWin", "/Compositor", "org.freedesktop.DBus.Properties",
                           "Get", g_variant_new("(ss)", "org.kde.kwin.Compositing", "active"),
                           G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, nullptr,
                           on_active_read, g_object_ref(kwin->window));
}

void on_kwin_vanished(GDBusConnection*, const gchar*, gpointer data) {
    apply_kwin_state(static_cast<KwinWatch*>(data), KwinWatch::State::Unknown);
}

void forget_kwin(gpointer data) {
    auto* kwin = static_cast<KwinWatch*>(data);
    if (kwin->name_watch) g_bus_unwatch_name(kwin->name_watch);
    if (kwin->toggled) g_dbus_connection_signal_unsubscribe(kwin->bus, kwin->toggled);
    g_object_unref(kwin->bus);
    delete kwin;
}

void watch_kwin_compositor(GtkWidget* window) {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus) return;
    auto* kwin = new KwinWatch{window, bus};
    g_object_set_data_full(G_OBJECT(window), kKwinKey, kwin, forget_kwin);
    kwin->toggled = g_dbus_connection_signal_subscribe(
        bus, "org.kde.KWin", "org.kde.kwin.Compositing", "compositingToggled", "/Compositor",
        nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_compositing_toggled, kwin, nullptr);
    kwin->name_watch =
        g_bus_watch_name_on_connection(bus, "org.kde.KWin", G_BUS_NAME_WATCHER_FLAGS_NONE,
                                       on_kwin_appeared, on_kwin_vanished, kwin, nullptr);
}

}  // namespace

void shape_to_page(GtkWidget* window, WebKitWebView* view) {
    apply_shape(window);
    // Both tied to the window: the screen outlives it, the view may too.
    g_signal_connect_object(view, "load-changed", G_CALLBACK(on_load_changed), window,
                            GConnectFlags(0));
    g_signal_connect_object(gtk_widget_get_screen(window), "composited-changed",
                            G_CALLBACK(on_composited_changed), window, GConnectFlags(0));
    watch_kwin_compositor(window);
}

}  // namespace corvessa::gtk
