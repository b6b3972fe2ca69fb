#pragma once

#include <memory>
#include <optional>

#include "shell/gtk/gtk_shell.hpp"

namespace corvessa::gtk {

// Collects what the shell runs with; `run` then owns the window thread until
// the program ends.
class ShellBuilder {
public:
    ShellBuilder& with_opener();
    ShellBuilder& with_notifications();
    // The one managed state; a second registration is refused.
    Result<void> manage(std::unique_ptr<AppState> state);
    ShellBuilder& with_env(CoreEnv env);
    ShellBuilder& with_setup(SetupStep setup);
    ShellBuilder& with_commands(CommandHandler commands);

    // Starts GTK, builds the configured windows, runs the setup step once the
    // loop turns, and gives the exit code the loop ended with.
    Result<int> run(AppContext context) &&;

private:
    Facilities m_facilities;
    std::unique_ptr<AppState> m_state;
    CoreEnv m_env;
    SetupStep m_setup;
    CommandHandler m_commands;
};

}  // namespace corvessa::gtk
