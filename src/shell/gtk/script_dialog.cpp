#include "shell/gtk/script_dialog.hpp"

#include <gtk/gtk.h>

namespace corvessa::gtk {

namespace {

void on_response(GtkDialog* box, gint, gpointer) { gtk_widget_destroy(GTK_WIDGET(box)); }

// However the box goes (answered, or with its window), the page's script
// waits until the alert is closed.
void on_box_destroyed(GtkWidget*, gpointer data) {
    auto* alert = static_cast<WebKitScriptDialog*>(data);
    webkit_script_dialog_close(alert);
    webkit_script_dialog_unref(alert);
}

gboolean on_script_dialog(WebKitWebView* view, WebKitScriptDialog* alert, gpointer) {
    if (webkit_script_dialog_get_dialog_type(alert) != WEBKIT_SCRIPT_DIALOG_ALERT) return FALSE;
    GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view));
    GtkWindow* owner = gtk_widget_is_toplevel(top) ? GTK_WINDOW(top) : nullptr;
    GtkWidget* box = gtk_message_dialog_new(
        owner, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), GTK_MESSAGE_INFO,
        GTK_BUTTONS_OK, "%s", webkit_script_dialog_get_message(alert));
    if (const char* title = owner ? gtk_window_get_title(owner) : nullptr)
        gtk_window_set_title(GTK_WINDOW(box), title);
    // Answered later, from the box's own signals: no nested main loop.
    webkit_script_dialog_ref(alert);
    g_signal_connect(box, "response", G_CALLBACK(on_response), nullptr);
    g_signal_connect(box, "destroy", G_CALLBACK(on_box_destroyed), alert);
    gtk_widget_show(box);
    return TRUE;
}

}  // namespace

void show_alerts_in_window(WebKitWebView* view) {
    g_signal_connect(view, "script-dialog", G_CALLBACK(on_script_dialog), nullptr);
}

}  // namespace corvessa::gtk
