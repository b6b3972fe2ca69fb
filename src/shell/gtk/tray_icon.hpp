#pragma once

#include <gtk/gtk.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>

#include "core/result.hpp"
#include "core/shell.hpp"

typedef struct _AppIndicator AppIndicator;

namespace corvessa::gtk {

// The tray entry: a status-notifier item where a host is on the bus, else a
// status icon in the X11 tray. Lives for the rest of the process.
class TrayIcon {
public:
    static Result<std::unique_ptr<TrayIcon>> create(TraySpec spec,
                                                    std::span<const std::uint8_t, 4096> icon_rgba);
    ~TrayIcon();
    TrayIcon(const TrayIcon&) = delete;
    TrayIcon& operator=(const TrayIcon&) = delete;

    // Called by the indicator when it falls back to a status icon; the
    // indicator owns what it gets.
    GtkStatusIcon* make_status_icon();
    void open_menu();
    void menu_chosen(const char* item_id);
    void icon_event(const TrayIconEvent& event);

private:
    explicit TrayIcon(TraySpec spec) : m_spec(std::move(spec)) {}

    TraySpec m_spec;
    std::filesystem::path m_icon_file;
    AppIndicator* m_indicator = nullptr;
    GtkWidget* m_menu = nullptr;
};

}  // namespace corvessa::gtk
