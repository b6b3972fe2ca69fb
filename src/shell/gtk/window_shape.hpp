#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace corvessa::gtk {

// Keeps a transparent, frameless window's clear parts clear where the screen
// cannot blend it with the desktop: without a compositing manager they come
// out black, so the window is cut, for drawing and for clicks, to what its
// page draws. Under a compositor the window stays whole.
void shape_to_page(GtkWidget* window, WebKitWebView* view);

}  // namespace corvessa::gtk
