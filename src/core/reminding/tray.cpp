/*
 * Builds the tray icon and routes what happens on it. create_tray fills a spec with the four menu
 * items and the tooltip, and gives the shell two callbacks that each hold their own copy of the
 * handle. Through them, menu picks and icon clicks reach the two handlers below for as long as the
 * shell keeps the tray.
 */
#include "core/reminding/tray.hpp"

#include "core/reminding/reminder.hpp"
#include "core/reminding/windows.hpp"

namespace corvessa {

std::vector<MenuItem> tray_menu_items() {
    return {
        MenuItem{"show", "Show Corvessa", true, std::nullopt},
        MenuItem{"blink", "Blink Now", true, std::nullopt},
        MenuItem{"pause", "Pause Reminders", true, std::nullopt},
        MenuItem{"quit", "Quit", true, std::nullopt},
    };
}

Result<void> create_tray(const AppHandle& app) {
    TraySpec spec;
    spec.menu = tray_menu_items();
    spec.tooltip = kTrayTooltip;
    spec.on_menu = [app](const std::string& item_id) { handle_tray_menu_event(app, item_id); };
    spec.on_icon = [app](const TrayIconEvent& event) { handle_tray_icon_event(app, event); };
    return app->build_tray(std::move(spec));
}

void handle_tray_menu_event(const AppHandle& app, const std::string& item_id) {
    if (item_id == "show") {
        show_main_window(app);
    } else if (item_id == "blink") {
        // The tray has nowhere to show a failure.
        (void)blink_now(app, app->state());
    } else if (item_id == "pause") {
        // Inverts whatever the flag holds; the countdown sees it at its next tick.
        auto paused = app->state().paused.lock();
        *paused = !*paused;
    } else if (item_id == "quit") {
        app->exit(0);
    }
}

void handle_tray_icon_event(const AppHandle& app, const TrayIconEvent& event) {
    // The check on the button state as well as the kind and button means a click acts once, at its
    // release, even if the shell also reports the press.
    if (event.kind == TrayEventKind::Click && event.button == MouseButton::Left &&
        event.state == ButtonState::Released)
        show_main_window(app);
}

}  // namespace corvessa
