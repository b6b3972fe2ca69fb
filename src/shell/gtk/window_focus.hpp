#pragma once

#include <gtk/gtk.h>

namespace corvessa::gtk {

// Window managers that prevent focus stealing (KWin's default) raise and
// focus a window only for a request stamped later than the user's last input
// in the window they work in; GTK's plain present stamps it with the last
// input this program saw, which may be long ago.

// For a user's choice made at `time` (an X server time). 0: the choice came
// with no time of its own, as from a tray host over the bus, and it is now.
void present_for_choice(GtkWindow* window, guint32 time);

// For what the program must show while the user works elsewhere (a due
// reminder): asked as a pager or task bar asks, on the user's behalf.
void present_unasked(GtkWindow* window);

}  // namespace corvessa::gtk
