#pragma once

#include <glib.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/shell.hpp"
#include "shell/app_context.hpp"
#include "shell/bridge_router.hpp"
#include "shell/gtk/tray_icon.hpp"
#include "shell/gtk/web_engine.hpp"
#include "shell/gtk/window_builder.hpp"
#include "shell/gtk/window_thread.hpp"

namespace corvessa::gtk {

using SetupStep = std::function<Result<void>(const AppHandle&)>;

// The GTK and WebKitGTK backend of the application handle and of the page
// bridge's natives. Only the window thread touches GTK; every request from
// another thread is queued to it.
class GtkShell final : public Shell,
                       public BridgeNatives,
                       public std::enable_shared_from_this<GtkShell> {
public:
    GtkShell(AppContext context, std::unique_ptr<AppState> state, CoreEnv env,
             CommandHandler commands, Facilities facilities);
    ~GtkShell() override;

    AppState& state() override { return *m_state; }
    const CoreEnv& env() const override { return m_env; }

    Result<void> emit(std::string_view event, const nlohmann::json& payload) override;
    bool has_window(std::string_view label) override;
    Result<void> unminimize(std::string_view label) override;
    Result<void> show(std::string_view label) override;
    Result<void> hide(std::string_view label) override;
    Result<void> set_focus(std::string_view label) override;
    Result<void> demand_focus(std::string_view label) override;
    Result<void> close(std::string_view label) override;
    Result<bool> is_minimized(std::string_view label) override;
    Result<void> build_window(const WindowDescription& description) override;
    void on_window_event(std::string_view label,
                         std::function<void(WindowEvent&)> handler) override;
    // For the core from any thread, and for the bridge on the window thread.
    Result<void> notify(const std::string& title, const std::string& body) override;
    Result<void> build_tray(TraySpec spec) override;
    void exit(int code) override;

    // BridgeNatives
    std::vector<std::string> window_labels() override;
    Result<WindowFacts> window_facts(std::string_view label) override;
    Result<void> window_action(std::string_view label, WindowAction action) override;
    void send_script(std::string_view label, const std::string& script) override;
    Result<void> open_url(const std::string& url) override;
    void listened_events_changed(std::set<std::string, std::less<>> events) override;

    // Creates the configured windows, runs `setup` once the loop turns and
    // gives the exit code the loop ended with. Call on the first thread
    // after gtk_init.
    Result<int> run(SetupStep setup);

    // Where the program's own pages come from.
    const PageOrigins& origins() const { return m_router.origins(); }

    // Signal bodies; public for the C callbacks only.
    void on_message(const PageMessage& message);
    void page_replaced(WindowEntry& entry);
    void web_process_ended(WindowEntry& entry);
    void dispatch_window_event(WindowEntry& entry, WindowEventKind kind, bool* refused = nullptr);
    void forget_window(WindowEntry& entry);
    // A user's input that may ask for a window: a click, a tray item.
    void note_user_choice(guint32 time) { m_choice_time = time; }

private:
    WindowEntry* find(std::string_view label);
    Result<void> with_window(std::string_view label, const std::function<void(WindowEntry&)>& work);
    Result<void> build_window_now(const WindowDescription& description);
    Result<void> notify_now(const std::string& title, const std::string& body);
    const ProgramIcon& program_icon();

    AppContext m_context;
    // Made by `run`: it needs the display open.
    std::unique_ptr<WebEngine> m_engine;
    std::unique_ptr<AppState> m_state;
    CoreEnv m_env;
    Facilities m_facilities;
    BridgeRouter m_router;
    WindowThread m_thread;
    GMainLoop* m_loop = nullptr;
    int m_exit_code = 0;
    std::map<std::string, std::unique_ptr<WindowEntry>, std::less<>> m_windows;
    // Labels with a close queued; requests come from any thread.
    std::mutex m_closing_mutex;
    std::set<std::string, std::less<>> m_closing;
    std::unique_ptr<TrayIcon> m_tray;
    // Found once, on the window thread, for the tray and the notifications.
    std::optional<ProgramIcon> m_icon;
    // The X server time of the user's latest choice; 0 for "now" (see present_for_choice).
    guint32 m_choice_time = 0;
    // What the router's pages listen to, for emits from other threads: the
    // countdown's event each second need not wake the window thread when no
    // page is listening.
    std::mutex m_listened_mutex;
    std::set<std::string, std::less<>> m_listened;
};

}  // namespace corvessa::gtk
