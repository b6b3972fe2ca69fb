#pragma once

#include <gtk/gtk.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "core/base/result.hpp"
#include "core/shell.hpp"

typedef struct _AppIndicator AppIndicator;

namespace corvessa::gtk {

// The program's picture as the desktop shows it, in the tray and in
// notifications: an installed program names the theme's icon; one run from
// its build folder finds none there and writes the picture to a file.
struct ProgramIcon {
    std::string theme_icon;      // empty: the theme has no icon of ours
    std::filesystem::path file;  // empty: none written, or the theme has it
};

// Looks `theme_icon` up in the theme, else writes `icon_rgba` to a file of
// the user's; says on standard error when there is neither.
ProgramIcon find_program_icon(std::span<const std::uint8_t, 4096> icon_rgba,
                              const std::string& theme_icon);

// The tray entry: a status-notifier item where a host is on the bus, else a
// status icon in the X11 tray. Lives for the rest of the process.
class TrayIcon {
public:
    static Result<std::unique_ptr<TrayIcon>> create(TraySpec spec, ProgramIcon icon);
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
    ProgramIcon m_icon;
    AppIndicator* m_indicator = nullptr;
    GtkWidget* m_menu = nullptr;
    bool m_told_no_host = false;  // the line about a desktop without a tray
    std::function<void(guint32)> m_noted;
};

}  // namespace corvessa::gtk
