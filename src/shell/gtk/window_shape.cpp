#include "shell/gtk/window_shape.hpp"

#include "core/base/handle.hpp"

namespace corvessa::gtk {

namespace {

using Region = Handle<cairo_region_t, cairo_region_destroy>;
using Surface = Handle<cairo_surface_t, cairo_surface_destroy>;

// The window's cut: what the page last drew, more than half opaque.
constexpr const char* kDrawnKey = "corvessa-page-drawn";

void apply_shape(GtkWidget* window) {
    if (gdk_screen_is_composited(gtk_widget_get_screen(window))) {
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

void on_snapshot(GObject* view, GAsyncResult* result, gpointer data) {
    auto* window = static_cast<GtkWidget*>(data);
    Surface page(webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(view), result, nullptr));
    // Without a picture of the page the window is shown whole rather than not at all.
    const cairo_rectangle_int_t whole{0, 0, gtk_widget_get_allocated_width(window),
                                      gtk_widget_get_allocated_height(window)};
    cairo_region_t* drawn = page ? gdk_cairo_region_create_from_surface(page.get())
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

}  // namespace

void shape_to_page(GtkWidget* window, WebKitWebView* view) {
    apply_shape(window);
    // Both tied to the window: the screen outlives it, the view may too.
    g_signal_connect_object(view, "load-changed", G_CALLBACK(on_load_changed), window,
                            GConnectFlags(0));
    g_signal_connect_object(gtk_widget_get_screen(window), "composited-changed",
                            G_CALLBACK(on_composited_changed), window, GConnectFlags(0));
}

}  // namespace corvessa::gtk
