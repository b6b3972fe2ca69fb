#pragma once

#include <string>

#include "core/base/result.hpp"
#include "shell/gtk/tray_icon.hpp"

namespace corvessa::gtk {

// Starts the desktop's notification facility under the program's name; once
// per process, on the window thread.
Result<void> start_notifications(const std::string& program_name);

// Shows one note with the program's picture; `identifier` names the desktop
// entry, which the note carries only where that entry is installed.
Result<void> show_notification(const std::string& title, const std::string& body,
                               const ProgramIcon& icon, const std::string& identifier);

}  // namespace corvessa::gtk
