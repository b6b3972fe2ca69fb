#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <optional>
#include <span>
#include <string>

#include "core/shell.hpp"
#include "shell/gtk/web_engine.hpp"
#include "shell/gtk/window_thread.hpp"
#include "shell/reload_pacing.hpp"

namespace corvessa::gtk {

class GtkShell;

// One window with its web view; lives from its creation to its destruction.
struct WindowEntry {
    struct Press {
        guint button = 0;
        gint x_root = 0;
        gint y_root = 0;
        guint32 time = 0;
    };

    GtkShell* shell = nullptr;
    std::string label;
    GtkWindow* window = nullptr;
    WebKitWebView* view = nullptr;
    WebKitUserContentManager* content = nullptr;  // the view holds it
    bool iconified = false;
    bool above = false;
    bool fullscreen = false;
    int width = 0;
    int height = 0;
    std::optional<Press> last_press;
    std::function<void(WindowEvent&)> handler;
    // The window's own page, loaded again when its web process ends unasked.
    std::string page_address;
    ReloadPacing reload_pacing;
    Timeout reload;
};

// What a new window's view is made with, besides its description.
struct ViewParts {
    const WebEngine& engine;
    // A view whose web process the new one shares; none for the first.
    WebKitWebView* related = nullptr;
    // Installed in every document of the view at its start.
    std::span<const std::string> page_scripts;
    // The name docks tie a Wayland window to its desktop entry by.
    const std::string& identifier;
};

// Makes the window and the web view `description` names into `entry`, and
// connects their signals to `entry.shell`. Nothing is loaded or shown yet.
void build_web_window(WindowEntry& entry, const WindowDescription& description,
                      const ViewParts& parts);

}  // namespace corvessa::gtk
