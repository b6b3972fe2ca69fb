#pragma once

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <string_view>

#include "core/base/result.hpp"
#include "core/shell.hpp"
#include "core/store/records.hpp"

namespace corvessa {

using Json = nlohmann::json;

// One call as the shell delivers it.
struct CommandCall {
    std::string_view name;
    const Json& args;
    const AppHandle& app;
};

// Success carries the result as JSON text, written by `compact_json` or by a
// writer that keeps a record's field order; the shell passes it on unread.
// Failure carries the message.
using CommandReply = Result<std::string>;

struct Command {
    std::string_view name;
    std::function<CommandReply(const CommandCall&)> run;
};

// Every command of the program, in the order of the table.
std::span<const Command> command_table();

// Runs a known command and hands its one reply to `reply`; false, without a
// reply, for a name that is not a command.
bool dispatch_command(const CommandCall& call, const std::function<void(CommandReply)>& reply);

// The shell's texts for the two call failures it owns.
std::string command_not_found_text(std::string_view name);
std::string invalid_args_text(std::string_view command, std::string_view key,
                              std::string_view reason);

// Argument readers: the failure is already the invalid-arguments text.
Result<std::string> arg_text(const CommandCall& call, std::string_view key);
Result<std::int64_t> arg_int(const CommandCall& call, std::string_view key);
Result<bool> arg_bool(const CommandCall& call, std::string_view key);
Result<Settings> arg_settings(const CommandCall& call, std::string_view key);

inline const std::string kNullReply = "null";

}  // namespace corvessa
