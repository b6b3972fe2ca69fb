#include "shell/gtk/shell_builder.hpp"

#include <cstdlib>

namespace corvessa::gtk {

namespace {

// A Wayland session that also serves X11 (Xwayland) gets the X11 backend:
// Wayland lets no client ask for its place or to stay on top, X11 does, and
// the clock needs both. Without an X display GDK takes the next backend; a
// backend the user named is kept.
void prefer_x11() {
    const char* chosen = std::getenv("GDK_BACKEND");
    if (!chosen || !*chosen) gdk_set_allowed_backends("x11,*");
}

}  // namespace

ShellBuilder& ShellBuilder::with_opener() {
    m_facilities.opener = true;
    return *this;
}

ShellBuilder& ShellBuilder::with_notifications() {
    m_facilities.notifications = true;
    return *this;
}

Result<void> ShellBuilder::manage(std::unique_ptr<AppState> state) {
    if (m_state) return fail("the state of this type is already managed");
    if (!state) return fail("no state to manage");
    m_state = std::move(state);
    return {};
}

ShellBuilder& ShellBuilder::with_env(CoreEnv env) {
    m_env = std::move(env);
    return *this;
}

ShellBuilder& ShellBuilder::with_setup(SetupStep setup) {
    m_setup = std::move(setup);
    return *this;
}

ShellBuilder& ShellBuilder::with_commands(CommandHandler commands) {
    m_commands = std::move(commands);
    return *this;
}

Result<int> ShellBuilder::run(AppContext context) && {
    if (!m_state) return fail("no managed state");
    prefer_x11();
    // The program has set the locale, numbers in "C"; gtk_init would give
    // them the user's decimal mark again.
    gtk_disable_setlocale();
    if (!gtk_init_check(nullptr, nullptr)) return fail("cannot open the display");
    if (!m_commands) m_commands = [](const CommandCall&, const auto&) { return false; };
    if (!m_setup) m_setup = [](const AppHandle&) { return Result<void>{}; };
    auto shell = std::make_shared<GtkShell>(std::move(context), std::move(m_state),
                                            std::move(m_env), std::move(m_commands), m_facilities);
    return shell->run(std::move(m_setup));
}

}  // namespace corvessa::gtk
