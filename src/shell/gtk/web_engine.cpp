#include "shell/gtk/web_engine.hpp"

#include <glib/gstdio.h>

namespace corvessa::gtk {

namespace {

using PressureHandle = Handle<WebKitMemoryPressureSettings, webkit_memory_pressure_settings_free>;
using SettingsHandle = Handle<WebKitSettings, g_object_unref>;
using OwnedText = Handle<gchar, g_free>;

// WebKit's default limit is the machine's memory, up to 3 GB, so a process
// would give nothing back before it held a gigabyte. Under these limits the
// caches go at a third and the collector runs at half of them.
constexpr guint kWebProcessLimitMb = 96;
constexpr guint kNetworkProcessLimitMb = 48;

// The script face that scripts/install-deps brings (fonts-dancingscript).
constexpr const char* kCursiveFamily = "Dancing Script";

PressureHandle pressure_settings(guint limit_mb) {
    PressureHandle settings(webkit_memory_pressure_settings_new());
    webkit_memory_pressure_settings_set_memory_limit(settings.get(), limit_mb);
    return settings;
}

SettingsHandle view_settings(bool transparent) {
    SettingsHandle settings(webkit_settings_new());
    // Small pages: painting them on the CPU costs less than a GL context and
    // its worker threads in every web process (most of all under software
    // GL). Not a transparent page: the CPU path paints each change over what
    // was there and never clears it, so its shadows darken with every repaint.
    webkit_settings_set_hardware_acceleration_policy(
        settings.get(), transparent ? WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS
                                    : WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    // WebKit gives the generic cursive family this setting, "serif" by
    // default, and never asks fontconfig: a script heading would come out
    // in a heavy serif.
    webkit_settings_set_cursive_font_family(settings.get(), kCursiveFamily);
    return settings;
}

// WebKit keeps the page's storage and its own records in a folder named
// after the program under each of these, and makes them readable by all:
// made private first, WebKit finds them there.
void make_data_folders_private() {
    for (const gchar* base : {g_get_user_data_dir(), g_get_user_cache_dir()}) {
        g_mkdir_with_parents(base, 0755);
        OwnedText folder(g_build_filename(base, g_get_prgname(), nullptr));
        g_mkdir(folder.get(), 0700);
        g_chmod(folder.get(), 0700);
    }
}

}  // namespace

WebEngine::WebEngine() {
    // Software GL draws the composited clock, a few thousand pixels a second:
    // on the compositor's own thread, not waking a rasteriser thread per core
    // for every frame. A GPU's driver ignores this; a value the user set wins.
    g_setenv("LP_NUM_THREADS", "0", FALSE);
    // Without GPU painting threads Skia paints the clock's few layers on the
    // CPU and GL only composites them: under software GL a third less CPU
    // time and 30 MB less memory than rasterising them with GL.
    g_setenv("WEBKIT_SKIA_GPU_PAINTING_THREADS", "0", FALSE);
    // Applies to the network processes started from now on.
    PressureHandle network = pressure_settings(kNetworkProcessLimitMb);
    webkit_website_data_manager_set_memory_pressure_settings(network.get());
    PressureHandle web = pressure_settings(kWebProcessLimitMb);
    make_data_folders_private();
    m_context.reset(WEBKIT_WEB_CONTEXT(
        g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "memory-pressure-settings", web.get(), nullptr)));
    // Only the program's own few pages are shown, never browsed: no page or
    // resource caches worth their memory.
    webkit_web_context_set_cache_model(m_context.get(), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
}

WebKitWebView* WebEngine::new_view(WebKitUserContentManager* content, bool transparent,
                                   WebKitWebView* related) const {
    SettingsHandle settings = view_settings(transparent);
    // A related view brings its context along; WebKit refuses to be given both.
    if (related)
        return WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related,
                                            "user-content-manager", content, "settings",
                                            settings.get(), nullptr));
    return WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", m_context.get(),
                                        "user-content-manager", content, "settings", settings.get(),
                                        nullptr));
}

}  // namespace corvessa::gtk
