// The program's entry: start-up on the first thread, then the shell's event
// loop on that same thread until the tray's quit item ends it.
#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "core/app_state.hpp"
#include "core/commands/command.hpp"
#include "core/env.hpp"
#include "core/reminding/countdown.hpp"
#include "core/reminding/tray.hpp"
#include "core/reminding/windows.hpp"
#include "core/service/service_client.hpp"
#include "core/store/startup_data.hpp"
#include "platform/beep.hpp"
#include "platform/locale.hpp"
#include "platform/profile.hpp"
#include "shell/app_context.hpp"
#include "shell/assets.hpp"
#include "shell/gtk/shell_builder.hpp"

namespace corvessa {

namespace {

constexpr std::size_t kContextStack = 8 * 1024 * 1024;

[[noreturn]] void end_process(int code) {
    std::fflush(stdout);
    std::fflush(stderr);
    // Detached threads (the countdown, beeps) may still hold the shell:
    // nothing is torn down, the process simply ends.
    std::_Exit(code);
}

[[noreturn]] void fatal(const std::string& message, const std::string& description) {
    std::fprintf(stderr, "%s: %s\n", message.c_str(), description.c_str());
    end_process(101);
}

struct ContextJob {
    const AssetTable* assets = nullptr;
    std::optional<AppContext> context;
};

void* context_builder(void* data) {
    auto* job = static_cast<ContextJob*>(data);
    try {
        job->context = context_builder_main(*job->assets);
    } catch (...) {
        // Reported by the joining thread: the context is missing.
    }
    return nullptr;
}

// The configuration is large, so it is built on a thread with a big stack.
AppContext build_context_on_own_thread(const AssetTable& assets) {
    ContextJob job{&assets, std::nullopt};
    pthread_attr_t attributes;
    int failed = pthread_attr_init(&attributes);
    if (failed == 0) failed = pthread_attr_setstacksize(&attributes, kContextStack);
    pthread_t thread{};
    if (failed == 0) failed = pthread_create(&thread, &attributes, context_builder, &job);
    pthread_attr_destroy(&attributes);
    if (failed != 0) fatal("unable to create thread with 8MiB stack", std::strerror(failed));
    pthread_setname_np(thread, "context-builder");
    pthread_join(thread, nullptr);
    if (!job.context) {
        std::fputs("failed to build the application configuration\n", stderr);
        end_process(101);
    }
    return std::move(*job.context);
}

CoreEnv core_env() {
    CoreEnv env;
    env.service = build_service_config();
    env.timing = system_timing();
    env.beeper = std::make_shared<SystemBeeper>();
    env.beep_gap = std::chrono::seconds(1);
    return env;
}

}  // namespace

Result<void> setup_app(const AppHandle& app) {
    if (auto tray = create_tray(app); !tray) return tray;
    start_reminder_loop(app);
    if (app->has_window(kMainLabel))
        app->on_window_event(kMainLabel,
                             [app](WindowEvent& event) { handle_main_window_event(app, event); });
    return {};
}

[[noreturn]] void run() {
    use_user_locale();
    const std::filesystem::path database = database_path(profile_dir());
    create_private_parent(database);
    StartupLoad loaded = load_startup_data(database);
    if (!loaded.data) fatal(loaded.failure.message, loaded.failure.description);
    StartupData& data = *loaded.data;

    CoreEnv env = core_env();
    // Blocking on purpose: no window or tray exists until the service answered
    // or the client's time-out ended the call.
    (void)send_heartbeat(env.service, data.device_id, data.settings.full_name, "launch");

    gtk::ShellBuilder builder;
    builder.with_opener().with_notifications();

    std::int64_t started = env.timing.now_unix();
    std::string today = env.timing.local_date(env.timing.now_unix());
    auto state = std::make_unique<AppState>(std::move(data.db), std::move(today), started);
    if (auto managed = builder.manage(std::move(state)); !managed)
        fatal("error while managing the application state", managed.error());
    builder.with_env(std::move(env)).with_setup(setup_app).with_commands(dispatch_command);

    AppContext context = build_context_on_own_thread(embedded_assets());

    auto ran = std::move(builder).run(std::move(context));
    if (!ran) fatal("error while running the application", ran.error());
    end_process(ran.value());
}

void app_main() { run(); }

int entry_point(int, char**) {
    app_main();
    return 0;
}

}  // namespace corvessa

int main(int argc, char** argv) { return corvessa::entry_point(argc, argv); }
