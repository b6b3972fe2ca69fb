#include "shell/gtk/tray_icon.hpp"

#include <X11/Xlib.h>
#include <fcntl.h>
#include <gdk/gdkx.h>
#include <glib/gstdio.h>
#include <libayatana-appindicator/app-indicator.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/base/handle.hpp"

namespace {

constexpr const char* kIconName = "corvessa-tray";
constexpr const char* kOwnerKey = "corvessa-tray-owner";
constexpr const char* kItemKey = "corvessa-item-id";

using Pixbuf = corvessa::Handle<GdkPixbuf, g_object_unref>;
using GErrorHandle = corvessa::Handle<GError, g_error_free>;

}  // namespace

// An indicator that builds its fallback status icon itself. The library's
// own renames the icon once it is in the tray, which makes GTK take the
// icon's window down and up again (a Gdk-CRITICAL about unbalanced toplevel
// updates on every start); this one is whole before it shows.
extern "C" {
typedef struct {
    AppIndicator parent;
} CvIndicator;

typedef struct {
    AppIndicatorClass parent_class;
} CvIndicatorClass;
}

G_DEFINE_TYPE(CvIndicator, cv_indicator, APP_INDICATOR_TYPE)

static GtkStatusIcon* cv_indicator_fallback(AppIndicator* indicator) {
    auto* owner =
        static_cast<corvessa::gtk::TrayIcon*>(g_object_get_data(G_OBJECT(indicator), kOwnerKey));
    if (!owner) return APP_INDICATOR_CLASS(cv_indicator_parent_class)->fallback(indicator);
    return owner->fall_back();
}

static void cv_indicator_class_init(CvIndicatorClass* klass) {
    APP_INDICATOR_CLASS(klass)->fallback = cv_indicator_fallback;
}

static void cv_indicator_init(CvIndicator*) {}

namespace corvessa::gtk {

namespace {

void on_item_activate(GtkMenuItem* item, gpointer owner) {
    const auto* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), kItemKey));
    if (id) static_cast<TrayIcon*>(owner)->menu_chosen(id);
}

void on_status_activate(GtkStatusIcon*, gpointer owner) {
    // The status icon reports a primary click as one activation: the icon's
    // handler hears of it, and the menu opens as for any click.
    auto* tray = static_cast<TrayIcon*>(owner);
    tray->icon_event(TrayIconEvent{TrayEventKind::Click, MouseButton::Left, ButtonState::Released});
    tray->open_menu();
}

void on_status_menu(GtkStatusIcon*, guint, guint, gpointer owner) {
    static_cast<TrayIcon*>(owner)->open_menu();
}

using OwnedBytes = Handle<gchar, g_free>;

Result<std::string> png_of(std::span<const std::uint8_t, 4096> rgba) {
    Handle<GBytes, g_bytes_unref> bytes(g_bytes_new(rgba.data(), rgba.size()));
    Pixbuf pixbuf(
        gdk_pixbuf_new_from_bytes(bytes.get(), GDK_COLORSPACE_RGB, TRUE, 8, 32, 32, 32 * 4));
    if (!pixbuf) return fail("cannot make the tray picture");
    gchar* raw_png = nullptr;
    gsize size = 0;
    GError* raw = nullptr;
    if (!gdk_pixbuf_save_to_buffer(pixbuf.get(), &raw_png, &size, "png", &raw, nullptr)) {
        GErrorHandle error(raw);
        return fail(std::string("cannot make the tray picture: ") +
                    (raw ? raw->message : "unknown"));
    }
    OwnedBytes png(raw_png);
    return std::string(png.get(), size);
}

// Whether the file at `path` is a regular one holding exactly `bytes`. Only
// such a file is read: the path is outside our control, and a FIFO there
// would block start-up, a link to a device would fill it.
bool holds(const std::filesystem::path& path, const std::string& bytes) {
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    std::string contents;
    struct stat status {};
    if (fstat(fd, &status) == 0 && S_ISREG(status.st_mode) &&
        static_cast<std::uintmax_t>(status.st_size) == bytes.size()) {
        contents.resize(bytes.size());
        for (std::size_t done = 0; done < contents.size();) {
            ssize_t n = ::read(fd, contents.data() + done, contents.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
    }
    ::close(fd);
    return contents == bytes;
}

// Writes the picture into `folder` unless it is there already. It is written
// to a new name in the folder and renamed into place, so that a run starting
// meanwhile reads the old picture or the new one whole.
Result<std::filesystem::path> store_in(const std::filesystem::path& folder,
                                       const std::string& png) {
    if (g_mkdir_with_parents(folder.c_str(), 0700) != 0)
        return fail("cannot make " + folder.string() + ": " + g_strerror(errno));
    const std::filesystem::path file = folder / (std::string(kIconName) + ".png");
    // Private like the rest of the user's Corvessa files; an older build's
    // picture was readable by all.
    if (holds(file, png)) {
        g_chmod(file.c_str(), 0600);
        return file;
    }
    GError* raw = nullptr;
    if (!g_file_set_contents_full(file.c_str(), png.data(), static_cast<gssize>(png.size()),
                                  G_FILE_SET_CONTENTS_CONSISTENT, 0600, &raw)) {
        GErrorHandle error(raw);
        return fail(raw ? raw->message : "cannot write " + file.string());
    }
    return file;
}

// One picture that every run shares, in the first per-user folder that can
// hold it: the cache, else the session's runtime folder (GLib gives the
// cache again when the session has none). A folder of a run's own would
// stay behind, since the process never runs its destructors (it ends through
// _Exit after Quit, or by a signal at log-out).
Result<std::filesystem::path> store_icon(std::span<const std::uint8_t, 4096> rgba) {
    const std::string png = TRY(png_of(rgba));
    std::string failures;
    std::filesystem::path tried;
    for (const char* base : {g_get_user_cache_dir(), g_get_user_runtime_dir()}) {
        const std::filesystem::path folder = std::filesystem::path(base) / "corvessa" / "tray";
        if (folder == tried) continue;
        tried = folder;
        auto stored = store_in(folder, png);
        if (stored) return stored;
        failures += (failures.empty() ? "" : "; ") + stored.error();
    }
    return fail(failures);
}

// A status icon with no image takes no room in the tray; a clear picture of
// the icon's size keeps a slot that shows the tooltip and takes the clicks.
G_GNUC_BEGIN_IGNORE_DEPRECATIONS
GtkStatusIcon* empty_status_icon() {
    Pixbuf clear(gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 32, 32));
    if (!clear) return gtk_status_icon_new();
    gdk_pixbuf_fill(clear.get(), 0);
    return gtk_status_icon_new_from_pixbuf(clear.get());
}
G_GNUC_END_IGNORE_DEPRECATIONS

// Whether an X11 tray runs: it owns the screen's system-tray selection.
bool has_x11_tray(GdkDisplay* display) {
    GdkScreen* screen = gdk_display_get_default_screen(display);
    const std::string selection =
        "_NET_SYSTEM_TRAY_S" + std::to_string(gdk_x11_screen_get_screen_number(screen));
    return XGetSelectionOwner(GDK_DISPLAY_XDISPLAY(display),
                              gdk_x11_get_xatom_by_name_for_display(display, selection.c_str())) !=
           None;
}

}  // namespace

ProgramIcon find_program_icon(std::span<const std::uint8_t, 4096> icon_rgba,
                              const std::string& theme_icon) {
    // Run from its build folder the program has no icon in the theme, and
    // writes the picture itself: a courtesy of ours, without which the tray
    // entry is the empty slot that still shows the tooltip and answers the
    // mouse.
    if (gtk_icon_theme_has_icon(gtk_icon_theme_get_default(), theme_icon.c_str()))
        return {theme_icon, {}};
    auto stored = store_icon(icon_rgba);
    if (stored) return {{}, std::move(stored).value()};
    g_printerr("The tray icon has no picture: %s\n", stored.error().c_str());
    return {};
}

Result<std::unique_ptr<TrayIcon>> TrayIcon::create(TraySpec spec, ProgramIcon icon) {
    std::unique_ptr<TrayIcon> tray(new TrayIcon(std::move(spec)));
    tray->m_icon = std::move(icon);

    tray->m_menu = gtk_menu_new();
    g_object_ref_sink(tray->m_menu);
    for (const MenuItem& item : tray->m_spec.menu) {
        GtkWidget* widget = gtk_menu_item_new_with_label(item.label.c_str());
        if (!widget) return fail("cannot make the tray menu item " + item.id);
        gtk_widget_set_sensitive(widget, item.enabled);
        g_object_set_data_full(G_OBJECT(widget), kItemKey, g_strdup(item.id.c_str()), g_free);
        g_signal_connect(widget, "activate", G_CALLBACK(on_item_activate), tray.get());
        gtk_menu_shell_append(GTK_MENU_SHELL(tray->m_menu), widget);
    }
    gtk_widget_show_all(tray->m_menu);

    // The library registers an entry only once it has an icon name; without
    // the picture's folder the name finds nothing, as for a missing icon.
    const char* icon_name =
        tray->m_icon.theme_icon.empty() ? kIconName : tray->m_icon.theme_icon.c_str();
    tray->m_indicator = static_cast<AppIndicator*>(
        g_object_new(cv_indicator_get_type(), "id", "corvessa-tray-1", "category",
                     "ApplicationStatus", "icon-name", icon_name, nullptr));
    if (!tray->m_indicator) return fail("cannot build the tray icon");
    if (!tray->m_icon.file.empty())
        app_indicator_set_icon_theme_path(tray->m_indicator,
                                          tray->m_icon.file.parent_path().c_str());
    g_object_set_data(G_OBJECT(tray->m_indicator), kOwnerKey, tray.get());
    app_indicator_set_title(tray->m_indicator, tray->m_spec.tooltip.c_str());
    app_indicator_set_menu(tray->m_indicator, GTK_MENU(tray->m_menu));
    app_indicator_set_status(tray->m_indicator, APP_INDICATOR_STATUS_ACTIVE);
    return tray;
}

TrayIcon::~TrayIcon() {
    if (m_indicator) {
        g_object_set_data(G_OBJECT(m_indicator), kOwnerKey, nullptr);
        g_object_unref(m_indicator);
    }
    if (m_menu) g_object_unref(m_menu);
}

GtkStatusIcon* TrayIcon::make_status_icon() {
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    GtkStatusIcon* icon =
        !m_icon.theme_icon.empty() ? gtk_status_icon_new_from_icon_name(m_icon.theme_icon.c_str())
        : m_icon.file.empty()      ? empty_status_icon()
                                   : gtk_status_icon_new_from_file(m_icon.file.c_str());
    gtk_status_icon_set_tooltip_text(icon, m_spec.tooltip.c_str());
    gtk_status_icon_set_title(icon, m_spec.tooltip.c_str());
    G_GNUC_END_IGNORE_DEPRECATIONS
    g_signal_connect(icon, "activate", G_CALLBACK(on_status_activate), this);
    g_signal_connect(icon, "popup-menu", G_CALLBACK(on_status_menu), this);
    return icon;
}

// A status icon shows only in an X11 tray, and GTK complains while it makes
// one on any other display. The library takes none for an answer and still
// registers the item when a host comes; until then the entry is not there,
// and the user hears why, once.
GtkStatusIcon* TrayIcon::fall_back() {
    GdkDisplay* display = gdk_display_get_default();
    const bool x11 = display && GDK_IS_X11_DISPLAY(display);
    if (!m_told_no_host && !(x11 && has_x11_tray(display))) {
        m_told_no_host = true;
        g_printerr(
            "The tray entry is not shown: this desktop has no StatusNotifier host. A panel with "
            "a tray brings one (on GNOME the AppIndicator extension, Debian package "
            "gnome-shell-extension-appindicator), and the entry then appears.\n");
    }
    return x11 ? make_status_icon() : nullptr;
}

void TrayIcon::open_menu() { gtk_menu_popup_at_pointer(GTK_MENU(m_menu), nullptr); }

// Both run inside GTK signal emissions: nothing may unwind into C. An item
// chosen in a tray host's own menu comes over the bus, outside any event of
// this program's, and its time is then 0: now.
void TrayIcon::menu_chosen(const char* item_id) {
    try {
        if (m_noted) m_noted(gtk_get_current_event_time());
        if (m_spec.on_menu) m_spec.on_menu(item_id);
    } catch (...) {
    }
}

void TrayIcon::icon_event(const TrayIconEvent& event) {
    try {
        if (m_noted) m_noted(gtk_get_current_event_time());
        if (m_spec.on_icon) m_spec.on_icon(event);
    } catch (...) {
    }
}

}  // namespace corvessa::gtk
