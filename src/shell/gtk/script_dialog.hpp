#pragma once

#include <webkit2/webkit2.h>

namespace corvessa::gtk {

// Shows a page's alert as a message box of the view's own window: titled
// like it and modal to it. Other kinds of script dialog keep WebKit's own.
void show_alerts_in_window(WebKitWebView* view);

}  // namespace corvessa::gtk
