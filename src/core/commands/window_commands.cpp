/*
 * Command bodies that show or hide the main window or close the clock window. None of them can
 * fail, so each answers JSON null.
 */
#include "core/commands/command_bodies.hpp"
#include "core/reminding/windows.hpp"

namespace corvessa {

CommandReply run_close_clock(const CommandCall& call) {
    close_clock_window(call.app);
    return kNullReply;
}

CommandReply run_show_main_window(const CommandCall& call) {
    show_main_window(call.app);
    return kNullReply;
}

CommandReply run_hide_main_window(const CommandCall& call) {
    hide_main_window(call.app);
    return kNullReply;
}

}  // namespace corvessa
