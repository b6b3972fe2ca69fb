#include "platform/beep.hpp"

#include <cmath>
#include <cstdlib>
#include <numbers>
#include <string_view>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;
#endif

namespace corvessa {

namespace {

constexpr int kToneHz = 880;
constexpr int kToneMs = 300;

void put_le(std::vector<std::uint8_t>& out, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

void put_tag(std::vector<std::uint8_t>& out, std::string_view tag) {
    for (char c : tag) out.push_back(static_cast<std::uint8_t>(c));
}

}  // namespace

std::vector<std::uint8_t> tone_wav(int frequency_hz, int duration_ms, int sample_rate) {
    const std::uint32_t samples =
        static_cast<std::uint32_t>(static_cast<std::int64_t>(sample_rate) * duration_ms / 1000);
    const std::uint32_t data_bytes = samples * 2;
    std::vector<std::uint8_t> wav;
    wav.reserve(44 + data_bytes);
    put_tag(wav, "RIFF");
    put_le(wav, 36 + data_bytes, 4);
    put_tag(wav, "WAVE");
    put_tag(wav, "fmt ");
    put_le(wav, 16, 4);  // size of the format block
    put_le(wav, 1, 2);   // PCM
    put_le(wav, 1, 2);   // mono
    put_le(wav, static_cast<std::uint32_t>(sample_rate), 4);
    put_le(wav, static_cast<std::uint32_t>(sample_rate) * 2, 4);  // bytes per second
    put_le(wav, 2, 2);                                            // bytes per frame
    put_le(wav, 16, 2);                                           // bits per sample
    put_tag(wav, "data");
    put_le(wav, data_bytes, 4);
    const double step = 2.0 * std::numbers::pi * frequency_hz / sample_rate;
    for (std::uint32_t i = 0; i < samples; ++i) {
        // Half of full scale: loud enough, and no clipping on any device.
        auto sample = static_cast<std::int16_t>(std::lround(16383.0 * std::sin(step * i)));
        put_le(wav, static_cast<std::uint16_t>(sample), 2);
    }
    return wav;
}

SystemBeeper::SystemBeeper(std::string search_path) : m_search_path(std::move(search_path)) {}

std::string SystemBeeper::current_search_path() {
    const char* path = std::getenv("PATH");
    return path ? path : "";
}

#ifdef _WIN32

void SystemBeeper::beep() {
    wchar_t command[] = L"\"powershell\" \"-NoProfile\" \"-Command\" \"[console]::beep(880,300)\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, command, nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr,
                        nullptr, &startup, &process))
        return;
    WaitForSingleObject(process.hProcess, INFINITE);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
}

#else

namespace {

// Each player with what keeps its own time small. paplay's default buffer is
// two seconds, which it waits to drain before it ends: every 300 ms tone
// would take well over a second. A buffer just longer than the tone takes all
// of it at once, so a busy machine cannot starve the stream mid-tone.
struct PlayerKind {
    const char* name;
    const char* option;  // none when null
};

constexpr PlayerKind kPlayers[] = {
    {"pw-play", nullptr}, {"paplay", "--latency-msec=600"}, {"aplay", nullptr}};

std::optional<std::filesystem::path> find_in(std::string_view search_path, const char* name) {
    while (true) {
        std::size_t colon = search_path.find(':');
        std::string_view dir = search_path.substr(0, colon);
        if (!dir.empty()) {
            std::filesystem::path candidate = std::filesystem::path(dir) / name;
            std::error_code ec;
            if (std::filesystem::is_regular_file(candidate, ec) &&
                access(candidate.c_str(), X_OK) == 0)
                return candidate;
        }
        if (colon == std::string_view::npos) return std::nullopt;
        search_path.remove_prefix(colon + 1);
    }
}

}  // namespace

std::vector<Player> find_players(const std::string& search_path) {
    std::vector<Player> players;
    for (const PlayerKind& kind : kPlayers) {
        auto program = find_in(search_path, kind.name);
        if (!program) continue;
        Player& player = players.emplace_back(Player{std::move(*program), {}});
        if (kind.option) player.options.emplace_back(kind.option);
    }
    return players;
}

namespace {

// The tone as a file of its own for the player; removed when dropped.
class ToneFile {
public:
    ToneFile() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "corvessa-beep-XXXXXX.wav").string();
        int fd = mkstemps(pattern.data(), 4);
        if (fd < 0) return;
        std::vector<std::uint8_t> wav = tone_wav(kToneHz, kToneMs);
        bool written = true;
        for (std::size_t done = 0; done < wav.size();) {
            ssize_t n = write(fd, wav.data() + done, wav.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                written = false;
                break;
            }
            done += static_cast<std::size_t>(n);
        }
        ::close(fd);
        m_path = pattern;
        m_ready = written;
    }
    ~ToneFile() {
        if (!m_path.empty()) unlink(m_path.c_str());
    }
    ToneFile(const ToneFile&) = delete;
    ToneFile& operator=(const ToneFile&) = delete;
    bool ready() const { return m_ready; }
    const std::string& path() const { return m_path; }

private:
    std::string m_path;
    bool m_ready = false;
};

class SpawnActions {
public:
    SpawnActions() { m_ok = posix_spawn_file_actions_init(&m_actions) == 0; }
    ~SpawnActions() {
        if (m_ok) posix_spawn_file_actions_destroy(&m_actions);
    }
    SpawnActions(const SpawnActions&) = delete;
    SpawnActions& operator=(const SpawnActions&) = delete;
    bool ok() const { return m_ok; }
    posix_spawn_file_actions_t* get() { return &m_actions; }

private:
    posix_spawn_file_actions_t m_actions;
    bool m_ok = false;
};

// Whether `player` ran to its end and reported success. It prints nothing
// of its own, and gets none of our descriptors.
bool plays(const Player& player, const std::string& file) {
    SpawnActions actions;
    if (!actions.ok()) return false;
    if (posix_spawn_file_actions_addopen(actions.get(), 0, "/dev/null", O_RDONLY, 0) != 0 ||
        posix_spawn_file_actions_addopen(actions.get(), 1, "/dev/null", O_WRONLY, 0) != 0 ||
        posix_spawn_file_actions_addopen(actions.get(), 2, "/dev/null", O_WRONLY, 0) != 0)
        return false;
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
    (void)posix_spawn_file_actions_addclosefrom_np(actions.get(), 3);
#endif
    std::string program = player.program.string();
    std::vector<std::string> words = player.options;
    words.push_back(file);
    std::vector<char*> argv{program.data()};
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, program.c_str(), actions.get(), nullptr, argv.data(), environ) != 0)
        return false;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return false;
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

// Tools of one sound server are often installed beside another's (GNOME's
// packages bring pw-play to a PulseAudio desktop), so the first player found
// may have no server to play to.
void SystemBeeper::beep() {
    const std::vector<Player> players = find_players(m_search_path);
    if (players.empty()) return;
    ToneFile tone;
    if (!tone.ready()) return;
    for (const Player& player : players)
        if (plays(player, tone.path())) return;
}

#endif

}  // namespace corvessa
