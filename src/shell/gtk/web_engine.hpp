#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "core/base/handle.hpp"

namespace corvessa::gtk {

using WebContextHandle = Handle<WebKitWebContext, g_object_unref>;

// The web engine of a few small local pages that spend nearly all of their
// life at rest: one web process, no caches worth their memory, memory handed
// back early, painting on the CPU where the page allows it.
class WebEngine {
public:
    // Needs the display open (after gtk_init), before the first web view.
    WebEngine();
    WebEngine(const WebEngine&) = delete;
    WebEngine& operator=(const WebEngine&) = delete;

    WebKitWebContext* context() const { return m_context.get(); }

    // A new view (floating), in the web process of `related` when there is one.
    WebKitWebView* new_view(WebKitUserContentManager* content, bool transparent,
                            WebKitWebView* related) const;

private:
    WebContextHandle m_context;
};

}  // namespace corvessa::gtk
