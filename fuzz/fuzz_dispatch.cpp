// Any command names with any JSON arguments through the dispatcher, on a
// fresh database for every input.
//
// Input: pairs of lines, a command name and the JSON text of its arguments
// (JSON needs no raw line breaks), run in order on the same database, so that
// one call can set up the state the next one needs. Inputs with a line that
// is not JSON where arguments belong are skipped. A known command must
// answer exactly once, a failure with a text and a success with JSON; an
// unknown name must not answer at all.
//
// The web-service commands run against a closed loopback port, so each call
// fails within milliseconds. Countdown threads (save_settings, a successful
// sign-up) are superseded and beep series (blink_now) waited for before the
// next input, so no thread of one input runs into the next.

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/base/json_read.hpp"
#include "core/commands/command.hpp"
#include "support/fake_shell.hpp"
#include "support/temp_dir.hpp"

namespace {

using corvessa::test::FakeShell;
using corvessa::test::FakeShellOptions;

constexpr auto kThreadDeadline = std::chrono::seconds{10};

[[noreturn]] void fault(const char* what, std::string_view detail) {
    std::fprintf(stderr, "fuzz_dispatch: %s: %.*s\n", what, static_cast<int>(detail.size()),
                 detail.data());
    std::abort();
}

FakeShellOptions options() {
    FakeShellOptions o;
    o.tick = std::chrono::milliseconds{1};
    o.beep_gap = std::chrono::milliseconds{0};
    o.service = {"http://127.0.0.1:9/api", "fuzz-key", std::chrono::milliseconds{50}};
    return o;
}

// One folder for the process; every input gets a database of its own in it.
const std::filesystem::path& work_folder() {
    static corvessa::test::TempDir dir;
    return dir.path();
}

// The fake and the beeper thread share the beeper; a beep series holds one
// more copy until its last beep.
void wait_for_beeps(const std::shared_ptr<FakeShell>& shell) {
    const auto until = std::chrono::steady_clock::now() + kThreadDeadline;
    while (shell->env().beeper.use_count() > 2) {
        if (std::chrono::steady_clock::now() > until) fault("a beep series did not end", "");
        std::this_thread::sleep_for(std::chrono::milliseconds{1});
    }
}

void check_reply(std::string_view name, const corvessa::CommandReply& reply) {
    if (!reply) {
        if (reply.error().empty()) fault("failed without a text", name);
        return;
    }
    if (nlohmann::json::parse(reply.value(), nullptr, false).is_discarded())
        fault("the reply is not JSON", reply.value());
}

struct Call {
    std::string_view name;
    nlohmann::json args;
};

// Enough for sign-up, settings and a pledge in one input.
constexpr std::size_t kMostCalls = 8;

std::optional<std::vector<Call>> read_calls(std::string_view input) {
    std::vector<Call> calls;
    while (!input.empty() && calls.size() < kMostCalls) {
        const std::size_t end_of_name = input.find('\n');
        if (end_of_name == std::string_view::npos) return std::nullopt;
        const std::string_view name = input.substr(0, end_of_name);
        input.remove_prefix(end_of_name + 1);
        const std::size_t end_of_args = std::min(input.find('\n'), input.size());
        // Read as the bridge reads a page's message.
        corvessa::JsonRead args = corvessa::read_json(input.substr(0, end_of_args));
        if (!args) return std::nullopt;
        input.remove_prefix(std::min(end_of_args + 1, input.size()));
        calls.push_back({name, std::move(args.value)});
    }
    if (calls.empty()) return std::nullopt;
    return calls;
}

void run_one(const corvessa::AppHandle& app, std::string_view name, const nlohmann::json& args) {
    const corvessa::CommandCall call{name, args, app};
    int replies = 0;
    std::optional<corvessa::CommandReply> reply;
    const bool known = corvessa::dispatch_command(call, [&](corvessa::CommandReply r) {
        ++replies;
        reply.emplace(std::move(r));
    });
    if (!known && replies != 0) fault("an unknown command answered", name);
    if (known && replies != 1) fault("a command did not answer exactly once", name);
    if (!known && corvessa::command_not_found_text(name).empty())
        fault("no text for an unknown command", name);
    if (reply) check_reply(name, *reply);
}

void run_all(const std::vector<Call>& calls) {
    const std::filesystem::path db = work_folder() / "corvessa.db";
    std::error_code ignored;
    for (const char* suffix : {"", "-journal", "-wal", "-shm"})
        std::filesystem::remove(db.string() + suffix, ignored);

    auto created = FakeShell::create(db, options());
    if (!created) fault("the fake shell did not start", created.error());
    std::shared_ptr<FakeShell> shell = std::move(*created);
    {
        const corvessa::AppHandle app = shell->handle();
        for (const Call& call : calls) run_one(app, call.name, call.args);
    }
    if (!corvessa::test::stop_background(shell, kThreadDeadline))
        fault("a countdown thread did not end", "");
    wait_for_beeps(shell);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto calls = read_calls(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!calls) return -1;
    run_all(*calls);
    return 0;
}
