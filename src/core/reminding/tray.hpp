#pragma once

#include <string>

#include "core/base/result.hpp"
#include "core/shell.hpp"

namespace corvessa {

inline constexpr const char* kTrayTooltip = "Corvessa - Eye Wellness";

// The tray's four items, in menu order.
std::vector<MenuItem> tray_menu_items();

// Builds the tray icon with its menu and handlers; the shell keeps it for the
// life of the process. A failure ends start-up.
Result<void> create_tray(const AppHandle& app);

// "show", "blink", "pause" (inverts the flag) and "quit"; anything else is ignored.
void handle_tray_menu_event(const AppHandle& app, const std::string& item_id);

// A released left click shows the main window; every other event does nothing.
void handle_tray_icon_event(const AppHandle& app, const TrayIconEvent& event);

}  // namespace corvessa
