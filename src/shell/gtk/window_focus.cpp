/*
 * Brings a window to the front on X11 by sending the window manager a _NET_ACTIVE_WINDOW request
 * stamped with a chosen time, which also becomes the window's user time. A request for a window
 * not yet mapped waits for its map-event, carrying its source and time in a heap Ask that is freed
 * when the handler disconnects. Off X11, GTK's own present is used. A user's choice is sent as an
 * application's request; an unasked showing is sent as a pager's.
 */
#include "shell/gtk/window_focus.hpp"

#include <gdk/gdkx.h>

namespace corvessa::gtk {

namespace {

// _NET_ACTIVE_WINDOW's source indication: 1 an application, 2 a pager.
enum class Source : long { Application = 1, Pager = 2 };

void ask_active(GdkWindow* window, Source source, guint32 time) {
    GdkDisplay* display = gdk_window_get_display(window);
    // A time of 0 means now: the server's current time stands in, so the stamp is not older than
    // input already made.
    const guint32 stamp = time ? time : gdk_x11_get_server_time(window);
    gdk_x11_window_set_user_time(window, stamp);
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.send_event = True;
    event.xclient.window = GDK_WINDOW_XID(window);
    event.xclient.message_type =
        gdk_x11_get_xatom_by_name_for_display(display, "_NET_ACTIVE_WINDOW");
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(source);
    event.xclient.data.l[1] = stamp;
    // Per the EWMH, the request goes to the root window, where the window manager listens for
    // substructure events.
    XSendEvent(GDK_DISPLAY_XDISPLAY(display),
               GDK_WINDOW_XID(gdk_screen_get_root_window(gdk_window_get_screen(window))), False,
               SubstructureRedirectMask | SubstructureNotifyMask, &event);
    // Flush so the message leaves at once rather than at the next main-loop pass.
    gdk_display_flush(display);
}

struct Ask {
    Source source;
    guint32 time;
};

gboolean on_mapped(GtkWidget* widget, GdkEvent*, gpointer data) {
    const Ask ask = *static_cast<Ask*>(data);
    // Once: the disconnection frees `data`.
    g_signal_handlers_disconnect_by_func(widget, reinterpret_cast<gpointer>(on_mapped), data);
    if (GdkWindow* window = gtk_widget_get_window(widget)) ask_active(window, ask.source, ask.time);
    return FALSE;
}

// A window shown just now is not the manager's yet, and a request for an
// unmanaged window is dropped: it is made once the window is mapped.
void ask_when_mapped(GtkWindow* window, Source source, guint32 time) {
    GtkWidget* widget = GTK_WIDGET(window);
    gtk_widget_show(widget);
    GdkWindow* gdk_window = gtk_widget_get_window(widget);
    // A window that is not withdrawn is already mapped, so the request can go at once.
    if (gdk_window && !(gdk_window_get_state(gdk_window) & GDK_WINDOW_STATE_WITHDRAWN)) {
        ask_active(gdk_window, source, time);
        return;
    }
    g_signal_connect_data(
        widget, "map-event", G_CALLBACK(on_mapped), new Ask{source, time},
        [](gpointer data, GClosure*) { delete static_cast<Ask*>(data); }, GConnectFlags(0));
}

bool on_x11(GtkWindow* window) {
    return GDK_IS_X11_DISPLAY(gtk_widget_get_display(GTK_WIDGET(window)));
}

void present(GtkWindow* window, Source source, guint32 time) {
    if (!on_x11(window)) {
        gtk_window_present(window);
        return;
    }
    gtk_window_deiconify(window);
    ask_when_mapped(window, source, time);
}

}  // namespace

void present_for_choice(GtkWindow* window, guint32 time) {
    present(window, Source::Application, time);
}

// Time 0 makes the stamp the server's time at the moment of the request.
void present_unasked(GtkWindow* window) { present(window, Source::Pager, 0); }

}  // namespace corvessa::gtk
