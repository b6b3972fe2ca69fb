#include "shell/gtk/notification.hpp"

#include <gio/gdesktopappinfo.h>
#include <libnotify/notify.h>

#include "core/base/handle.hpp"

namespace corvessa::gtk {

namespace {

// Where the desktop finds the entry and, on PATH, the program it starts.
bool has_desktop_entry(const std::string& identifier) {
    Handle<GDesktopAppInfo, g_object_unref> entry(
        g_desktop_app_info_new((identifier + ".desktop").c_str()));
    return static_cast<bool>(entry);
}

// A notification server takes a file's address where it expects an icon.
std::string icon_address(const ProgramIcon& icon) {
    if (!icon.theme_icon.empty() || icon.file.empty()) return icon.theme_icon;
    Handle<gchar, g_free> uri(g_filename_to_uri(icon.file.c_str(), nullptr, nullptr));
    return uri ? uri.get() : "";
}

}  // namespace

Result<void> start_notifications(const std::string& program_name) {
    if (notify_is_initted() || notify_init(program_name.c_str())) return {};
    return fail("cannot start the notification facility");
}

Result<void> show_notification(const std::string& title, const std::string& body,
                               const ProgramIcon& icon, const std::string& identifier) {
    if (!notify_is_initted()) return fail("the notification facility is not registered");
    // An installed program names its theme icon and its desktop entry, so a
    // notification server shows our icon and ties the note to the program.
    // Run from its build folder it has neither, and sends the tray's picture.
    const std::string address = icon_address(icon);
    Handle<NotifyNotification, g_object_unref> note(notify_notification_new(
        title.c_str(), body.c_str(), address.empty() ? nullptr : address.c_str()));
    if (!note) return fail("cannot make the notification");
    if (has_desktop_entry(identifier))
        notify_notification_set_hint(note.get(), "desktop-entry",
                                     g_variant_new_string(identifier.c_str()));
    GError* raw = nullptr;
    if (!notify_notification_show(note.get(), &raw)) {
        Handle<GError, g_error_free> error(raw);
        return fail(std::string("cannot show the notification: ") +
                    (raw ? raw->message : "unknown"));
    }
    return {};
}

}  // namespace corvessa::gtk
