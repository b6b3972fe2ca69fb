#include "shell/gtk/tray_icon.hpp"

#include <libayatana-appindicator/app-indicator.h>

#include <cerrno>
#include <string>
#include <string_view>

#include "core/handle.hpp"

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
    return owner->make_status_icon();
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

bool holds(const std::filesystem::path& file, const std::string& bytes) {
    gchar* raw = nullptr;
    gsize size = 0;
    if (!g_file_get_contents(file.c_str(), &raw, &size, nullptr)) return false;
    OwnedBytes contents(raw);
    return std::string_view(contents.get(), size) == bytes;
}

// One picture in the user's cache that every run shares: a folder of a run's
// own would stay behind, since the process never runs its destructors (it
// ends through _Exit after Quit, or by a signal at log-out). It is written to
// a new name in the folder and renamed into place, so that a run starting
// meanwhile reads the old picture or the new one whole, and it is left alone
// when it already holds these bytes.
Result<std::filesystem::path> store_icon(std::span<const std::uint8_t, 4096> rgba) {
    const std::filesystem::path folder =
        std::filesystem::path(g_get_user_cache_dir()) / "corvessa" / "tray";
    if (g_mkdir_with_parents(folder.c_str(), 0700) != 0)
        return fail("cannot make the tray picture's folder " + folder.string() + ": " +
                    g_strerror(errno));
    const std::filesystem::path file = folder / (std::string(kIconName) + ".png");
    const std::string png = TRY(png_of(rgba));
    if (holds(file, png)) return file;
    GError* raw = nullptr;
    if (!g_file_set_contents_full(file.c_str(), png.data(), static_cast<gssize>(png.size()),
                                  G_FILE_SET_CONTENTS_CONSISTENT, 0644, &raw)) {
        GErrorHandle error(raw);
        return fail(std::string("cannot write the tray picture: ") +
                    (raw ? raw->message : "unknown"));
    }
    return file;
}

}  // namespace

Result<std::unique_ptr<TrayIcon>> TrayIcon::create(TraySpec spec,
                                                   std::span<const std::uint8_t, 4096> icon_rgba) {
    std::unique_ptr<TrayIcon> tray(new TrayIcon(std::move(spec)));

    tray->m_icon_file = TRY(store_icon(icon_rgba));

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

    std::string dir_text = tray->m_icon_file.parent_path().string();
    tray->m_indicator = static_cast<AppIndicator*>(g_object_new(
        cv_indicator_get_type(), "id", "corvessa-tray-1", "category", "ApplicationStatus",
        "icon-name", kIconName, "icon-theme-path", dir_text.c_str(), nullptr));
    if (!tray->m_indicator) return fail("cannot build the tray icon");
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
    GtkStatusIcon* icon = gtk_status_icon_new_from_file(m_icon_file.c_str());
    gtk_status_icon_set_tooltip_text(icon, m_spec.tooltip.c_str());
    gtk_status_icon_set_title(icon, m_spec.tooltip.c_str());
    G_GNUC_END_IGNORE_DEPRECATIONS
    g_signal_connect(icon, "activate", G_CALLBACK(on_status_activate), this);
    g_signal_connect(icon, "popup-menu", G_CALLBACK(on_status_menu), this);
    return icon;
}

void TrayIcon::open_menu() { gtk_menu_popup_at_pointer(GTK_MENU(m_menu), nullptr); }

// Both run inside GTK signal emissions: nothing may unwind into C.
void TrayIcon::menu_chosen(const char* item_id) {
    try {
        if (m_spec.on_menu) m_spec.on_menu(item_id);
    } catch (...) {
    }
}

void TrayIcon::icon_event(const TrayIconEvent& event) {
    try {
        if (m_spec.on_icon) m_spec.on_icon(event);
    } catch (...) {
    }
}

}  // namespace corvessa::gtk
