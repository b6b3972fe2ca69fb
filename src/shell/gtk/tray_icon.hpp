#pragma once

#include <gtk/gtk.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "core/result.hpp"
#include "core/shell.hpp"

typedef struct _AppIndicator AppIndicator;

namespace corvessa::gtk {

// The tray entry: a status-notifier item where a host is on the bus, else a
// status icon in the X11 tray. Lives for the rest of the process.
class TrayIcon {
public:
    // `theme_icon` names the icon in the desktop's theme, used where the
    // theme has it; `icon_rgba` is the picture for everywhere else.
    static Result<std::unique_ptr<TrayIcon>> create(TraySpec spec,
                                                    std::span<const std::uint8_t, 4096> icon_rgba,
                                                    const std::string& theme_icon);
    ~TrayIcon();
    TrayIcon(const TrayIcon&) = delete;
    TrayIcon& operator=(const TrayIcon&) = delete;

    // Called by the indicator while no StatusNotifier host is on the bus: a
    // status icon where an X11 display can hold one, else none. The
    // indicator owns what it gets.
    GtkStatusIcon* fall_back();
    void open_menu();
    // Hears the time of each choice made in the tray before the choice is acted on.
    void on_user_choice(std::function<void(guint32)> noted) { m_noted = std::move(noted); }
    void menu_chosen(const char* item_id);
    void icon_event(const TrayIconEvent& event);

private:
    explicit TrayIcon(TraySpec spec) : m_spec(std::move(spec)) {}
    GtkStatusIcon* make_status_icon();

    TraySpec m_spec;
    std::string m_theme_icon;  // empty: the theme has no icon of ours
    std::filesystem::path m_icon_file;
    AppIndicator* m_indicator = nullptr;
    GtkWidget* m_menu = nullptr;
    bool m_told_no_host = false;  // the line about a desktop without a tray
    std::function<void(guint32)> m_noted;
};

}  // namespace corvessa::gtk
