// Micro-benchmarks of the core's hot paths: a page's database command through
// the dispatcher on a real database file, the settings record both ways, and
// one asset per key as the page server reads it.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "core/commands/command.hpp"
#include "core/store/records.hpp"
#include "core/store/storage.hpp"
#include "shell/assets.hpp"
#include "support/fake_shell.hpp"
#include "support/temp_dir.hpp"

namespace {

using corvessa::test::FakeShell;

// Sets only the user, contact, display-mode and sign-up fields; every other member keeps its
// default, and the array benchmark lists those defaults as they stand.
corvessa::Settings sample_settings() {
    corvessa::Settings s;
    s.user_id = "5b0c1e0a-8f5e-4a38-9d7c-2f1d0c6b7e41";
    s.reminder_display_mode = "clock";
    s.full_name = "Ana Lima";
    s.mobile = "9876543210";
    s.email = "ana@example.org";
    s.registered = true;
    return s;
}

// A database file in a temp folder, with the settings of a signed-up user.
struct Fixture {
    // Members are destroyed in reverse order, so the folder is destroyed only after the shell that
    // holds the database file inside it.
    corvessa::test::TempDir dir;
    std::shared_ptr<FakeShell> shell;

    Fixture() {
        // If creation fails, the process aborts, because every command benchmark needs a real
        // database behind the dispatcher.
        auto created = FakeShell::create(dir.path() / "corvessa.db");
        if (!created) abort_with(created.error());
        shell = std::move(*created);
        // The guard holds the database lock only until the constructor returns, so no benchmark
        // dispatches while it is held.
        auto db = shell->state().db.lock();
        if (auto r = corvessa::update_settings(*db, sample_settings()); !r) abort_with(r.error());
    }
    // A destructor cannot report a failure, so the result of stopping the background work is
    // discarded.
    ~Fixture() { (void)corvessa::test::stop_background(shell); }

    // The pledge is built from the same settings, so it belongs to the stored user. Only the
    // Stored variant calls this, which gives get_eye_donation_pledge a record to return.
    void store_pledge() {
        corvessa::Settings s = sample_settings();
        corvessa::EyeDonationPledge pledge{
            s.user_id,        s.full_name,          s.mobile, s.email, true,
            "Happy to help.", "2024-05-01 09:30:00"};
        auto db = shell->state().db.lock();
        if (auto r = corvessa::upsert_pledge(*db, pledge); !r) abort_with(r.error());
    }

    // This is static so the constructor can use it. Aborting ends the whole benchmark run, not
    // just one benchmark.
    [[noreturn]] static void abort_with(const std::string& text) {
        std::fprintf(stderr, "core_bench: %s\n", text.c_str());
        std::abort();
    }
};

// The call is built once, outside the loop, so only dispatch and the reply are timed. The ok flag
// collects every reply, and the error is set only after the loop, so a failing command still runs
// every iteration.
void run_command(benchmark::State& state, Fixture& fixture, std::string_view name) {
    const corvessa::AppHandle app = fixture.shell->handle();
    const corvessa::Json args = corvessa::Json::object();
    const corvessa::CommandCall call{name, args, app};
    bool ok = true;
    for (auto _ : state) {
        corvessa::dispatch_command(call, [&](corvessa::CommandReply reply) {
            ok = ok && reply.ok();
            benchmark::DoNotOptimize(reply);
        });
    }
    if (!ok) state.SkipWithError("the command failed");
}

void BM_GetSettings(benchmark::State& state) {
    Fixture fixture;
    run_command(state, fixture, "get_settings");
}
BENCHMARK(BM_GetSettings);

// No pledge is stored here, so this times the path where the command finds no record.
void BM_GetEyeDonationPledge_None(benchmark::State& state) {
    Fixture fixture;
    run_command(state, fixture, "get_eye_donation_pledge");
}
BENCHMARK(BM_GetEyeDonationPledge_None);

void BM_GetEyeDonationPledge_Stored(benchmark::State& state) {
    Fixture fixture;
    fixture.store_pledge();
    run_command(state, fixture, "get_eye_donation_pledge");
}
BENCHMARK(BM_GetEyeDonationPledge_Stored);

void BM_SettingsToJson(benchmark::State& state) {
    const corvessa::Settings settings = sample_settings();
    for (auto _ : state) benchmark::DoNotOptimize(corvessa::settings_to_json(settings));
}
BENCHMARK(BM_SettingsToJson);

// Stops at the first refusal and reports the reader's own failure text as the benchmark error.
void read_settings(benchmark::State& state, const corvessa::Json& value) {
    for (auto _ : state) {
        corvessa::SettingsRead read = corvessa::settings_from_json(value);
        if (!read.settings) {
            state.SkipWithError(read.failure.c_str());
            break;
        }
        benchmark::DoNotOptimize(read);
    }
}

void BM_SettingsFromJson_Object(benchmark::State& state) {
    // Writing and then parsing gives exactly the object form that settings_to_json produces, so
    // the reader always accepts it.
    read_settings(state, corvessa::Json::parse(corvessa::settings_to_json(sample_settings())));
}
BENCHMARK(BM_SettingsFromJson_Object);

void BM_SettingsFromJson_Array(benchmark::State& state) {
    // The array form lists the members in declaration order.
    const corvessa::Settings s = sample_settings();
    const corvessa::Json array = {s.user_id,
                                  s.blink_interval_min,
                                  s.break_20_interval_min,
                                  s.long_break_interval_min,
                                  s.sound_enabled,
                                  s.volume,
                                  s.sound_voice,
                                  s.reminder_display_mode,
                                  s.theme,
                                  s.auto_start,
                                  s.full_name,
                                  s.mobile,
                                  s.email,
                                  s.registered};
    read_settings(state, array);
}
BENCHMARK(BM_SettingsFromJson_Array);

// What a save_settings call costs before the database: the text to the record.
void BM_SettingsFromText(benchmark::State& state) {
    const std::string text = corvessa::settings_to_json(sample_settings());
    for (auto _ : state) {
        // Parsing sits inside the loop, unlike the Object benchmark, so the text-to-JSON step is
        // timed as well. With exceptions off, bad text would give a discarded value instead of
        // throwing.
        corvessa::Json value = corvessa::Json::parse(text, nullptr, false);
        benchmark::DoNotOptimize(corvessa::settings_from_json(value));
    }
}
BENCHMARK(BM_SettingsFromText);

// size keeps the length of the last decoded asset. Bytes processed is iterations times size; for
// example, 1000 iterations of a 4096-byte asset report 4,096,000. A refusal on the first iteration
// leaves size at 0.
void BM_AssetGet(benchmark::State& state, std::string key) {
    std::size_t size = 0;
    for (auto _ : state) {
        auto bytes = corvessa::embedded_assets().get(key);
        if (!bytes) {
            state.SkipWithError("the asset did not decode");
            break;
        }
        size = bytes->size();
        benchmark::DoNotOptimize(bytes);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
    state.counters["bytes"] = static_cast<double>(size);
}

}  // namespace

int main(int argc, char** argv) {
    // One benchmark is registered per listed asset before Initialize, so filters given on the
    // command line can select them. A key such as "/a.js" becomes "BM_AssetGet/a.js".
    for (const corvessa::AssetEntry& entry : corvessa::embedded_assets().list()) {
        const std::string key(entry.key);
        benchmark::RegisterBenchmark(("BM_AssetGet" + key).c_str(), BM_AssetGet, key);
    }
    benchmark::Initialize(&argc, argv);
    // Any argument the library does not recognise ends the program with status 1 before anything
    // runs.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
