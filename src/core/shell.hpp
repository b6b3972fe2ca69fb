#pragma once

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_state.hpp"
#include "core/base/result.hpp"
#include "core/env.hpp"

namespace corvessa {

struct WindowDescription {
    std::string label;
    std::string page;  // path inside the embedded pages, e.g. "clock.html"
    std::string title;
    int width = 0;
    int height = 0;
    int min_width = 0;  // 0: no minimum
    int min_height = 0;
    std::optional<std::pair<int, int>> position;  // none: centred
    bool resizable = true;
    bool decorations = true;
    bool transparent = false;
    // What the view shows until the page paints: the page's own background
    // (CSS colour text). None: the web view's default.
    std::optional<std::string> background;
    bool always_on_top = false;
    bool skip_taskbar = false;
};

enum class WindowEventKind { CloseRequested, Resized, FocusGained, FocusLost, Other };

struct WindowEvent {
    WindowEventKind kind = WindowEventKind::Other;
    // A close-request handler sets this to keep the window.
    bool refuse_close = false;
};

struct MenuItem {
    std::string id;
    std::string label;
    bool enabled = true;
    std::optional<std::string> accelerator;
};

enum class MouseButton { Left, Right, Middle };
enum class ButtonState { Pressed, Released };
enum class TrayEventKind { Click, DoubleClick, Enter, Move, Leave };

struct TrayIconEvent {
    TrayEventKind kind = TrayEventKind::Click;
    MouseButton button = MouseButton::Left;
    ButtonState state = ButtonState::Released;
};

struct TraySpec {
    std::vector<MenuItem> menu;
    std::string tooltip;
    std::function<void(const std::string& item_id)> on_menu;
    std::function<void(const TrayIconEvent&)> on_icon;
};

// The application handle: everything the core asks of the desktop. Windows are
// named by label on every call and never held. Calls may come from any thread;
// window requests made off the window thread are queued to it, and a close is
// always queued, so it runs after the current handler or command has returned.
class Shell {
public:
    virtual ~Shell() = default;

    virtual AppState& state() = 0;
    virtual const CoreEnv& env() const = 0;

    // To every window that listens; failures are the caller's to drop.
    virtual Result<void> emit(std::string_view event, const nlohmann::json& payload) = 0;

    virtual bool has_window(std::string_view label) = 0;
    virtual Result<void> unminimize(std::string_view label) = 0;
    virtual Result<void> show(std::string_view label) = 0;
    virtual Result<void> hide(std::string_view label) = 0;
    // For a user's choice (a menu item, a click): the request carries that choice's time.
    virtual Result<void> set_focus(std::string_view label) = 0;
    // For what the program must show unasked, such as a due reminder: the
    // window comes to the front although the user is working elsewhere.
    virtual Result<void> demand_focus(std::string_view label) = 0;
    virtual Result<void> close(std::string_view label) = 0;
    virtual Result<bool> is_minimized(std::string_view label) = 0;
    virtual Result<void> build_window(const WindowDescription& description) = 0;
    virtual void on_window_event(std::string_view label,
                                 std::function<void(WindowEvent&)> handler) = 0;

    virtual Result<void> notify(const std::string& title, const std::string& body) = 0;
    virtual Result<void> build_tray(TraySpec spec) = 0;
    virtual void exit(int code) = 0;
};

// Copies of the handle keep the shell alive for the threads that hold them.
using AppHandle = std::shared_ptr<Shell>;

}  // namespace corvessa
