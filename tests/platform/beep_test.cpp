/*
 * Exercises the tone builder, the player search and SystemBeeper end to end, using fake players
 * written as shell scripts into temporary folders. tone_wav is checked field by field against the
 * 44-byte header layout, and its samples are checked by counting sign changes. find_players is
 * given search strings built from those folders. SystemBeeper is given a folder of scripts that
 * record how they were started and which of them ran. The tests can then check where output goes,
 * that beep waits for the player, that the tone file is removed and that one player falls back to
 * the next.
 */
#include "platform/beep.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>

#include "support/environment.hpp"
#include "support/temp_dir.hpp"

namespace corvessa::test {
namespace {

std::uint32_t le32(const std::vector<std::uint8_t>& b, std::size_t at) {
    // Reads four bytes, least significant first. The top byte is cast before its shift because a
    // uint8_t promotes to int, and 0x80 << 24 would not fit in it.
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}
std::uint16_t le16(const std::vector<std::uint8_t>& b, std::size_t at) {
    // Reads two bytes, least significant first. Callers cast the result to int16_t to get a signed
    // sample.
    return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8);
}

void write_file(const std::filesystem::path& path, const std::string& text, bool executable) {
    std::filesystem::create_directories(path.parent_path());
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // chmod sets the mode.
    std::ofstream(path) << text;
    // 0755 makes the script runnable by find_players and the beeper. 0644 gives a file that exists
    // but is not executable.
    chmod(path.c_str(), executable ? 0755 : 0644);
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(ToneWav, IsAMonoSixteenBitPcmFileOfTheRightLength) {
    std::vector<std::uint8_t> wav = tone_wav(880, 300, 22050);
    // 22050 samples per second for 300 ms gives 6615 samples, so the file is 44 + 13230 = 13274
    // bytes.
    const std::size_t samples = 22050 * 300 / 1000;
    ASSERT_EQ(wav.size(), 44 + 2 * samples);
    EXPECT_EQ(std::string(wav.begin(), wav.begin() + 4), "RIFF");
    // The RIFF size counts everything after its own first 8 bytes: 13274 - 8 = 13266.
    EXPECT_EQ(le32(wav, 4), wav.size() - 8);
    EXPECT_EQ(std::string(wav.begin() + 8, wav.begin() + 16), "WAVEfmt ");
    EXPECT_EQ(le16(wav, 20), 1);  // PCM
    EXPECT_EQ(le16(wav, 22), 1);  // mono
    EXPECT_EQ(le32(wav, 24), 22050u);
    // The byte rate is 22050 samples × 1 channel × 2 bytes = 44100.
    EXPECT_EQ(le32(wav, 28), 44100u);
    EXPECT_EQ(le16(wav, 34), 16);
    EXPECT_EQ(std::string(wav.begin() + 36, wav.begin() + 40), "data");
    EXPECT_EQ(le32(wav, 40), 2 * samples);
    // A tone, not silence: 880 Hz crosses zero about 264 times in 300 ms.
    int crossings = 0;
    for (std::size_t i = 1; i < samples; ++i) {
        auto a = static_cast<std::int16_t>(le16(wav, 44 + 2 * (i - 1)));
        auto b = static_cast<std::int16_t>(le16(wav, 44 + 2 * i));
        // A change of sign between neighbouring samples counts once; a zero sample reads as
        // positive.
        crossings += (a < 0) != (b < 0);
    }
    // 880 Hz for 0.3 s is 264 periods, each with two sign changes, which gives 528. The margin of
    // 4 absorbs the partial periods at the ends.
    EXPECT_NEAR(crossings, 528, 4);
}

std::vector<std::filesystem::path> programs_of(const std::vector<Player>& players) {
    std::vector<std::filesystem::path> programs;
    for (const Player& player : players) programs.push_back(player.program);
    return programs;
}

TEST(FindPlayers, FindsEachOfItsListInItsOrderInAnyFolderOfThePath) {
    TempDir dir;
    auto a = dir.path() / "a";
    auto b = dir.path() / "b";
    write_file(a / "aplay", "#!/bin/sh\n", true);
    write_file(b / "paplay", "#!/bin/sh\n", true);
    write_file(a / "pw-play", "not runnable", false);
    // The two empty entries before the folders must not add or disturb any result.
    std::string path = "::" + a.string() + ":" + b.string();
    using Paths = std::vector<std::filesystem::path>;
    // Results follow the player list's order (pw-play, paplay, aplay), not the folder order, so
    // b's paplay comes before a's aplay. a's pw-play is passed over because it is not executable.
    EXPECT_EQ(programs_of(find_players(path)), (Paths{b / "paplay", a / "aplay"}));
    write_file(b / "pw-play", "#!/bin/sh\n", true);
    EXPECT_EQ(programs_of(find_players(path)), (Paths{b / "pw-play", b / "paplay", a / "aplay"}));
    // A player in two folders is taken from the first.
    write_file(a / "paplay", "#!/bin/sh\n", true);
    // Index 1 is paplay's place in the list. With a copy in both a and b, the one in a wins
    // because a is earlier in the search string.
    EXPECT_EQ(programs_of(find_players(path))[1], a / "paplay");
    EXPECT_TRUE(find_players("").empty());
    // An empty search string and a folder that does not exist both give no players.
    EXPECT_TRUE(find_players((dir.path() / "none").string()).empty());
}

// Each player is run so that it ends soon after its tone has been played.
TEST(FindPlayers, AsksPaplayForAShortBuffer) {
    struct Case {
        const char* name;
        std::vector<std::string> options;
    };
    for (const Case& c :
         {Case{"pw-play", {}}, Case{"paplay", {"--latency-msec=600"}}, Case{"aplay", {}}}) {
        TempDir dir;
        write_file(dir.path() / c.name, "#!/bin/sh\n", true);
        // A folder holding one script is the whole search string, so exactly that player must be
        // found.
        auto players = find_players(dir.path().string());
        ASSERT_EQ(players.size(), 1u) << c.name;
        EXPECT_EQ(players[0].options, c.options) << c.name;
    }
}

// Temporary files of the code under test go to a folder of the test's own.
class ScopedTempFolder {
public:
    bool empty() const { return std::filesystem::is_empty(m_dir.path()); }

private:
    // Fields are built in declaration order, so m_dir exists before its path is put into TMPDIR.
    // Swapping the two would read the path of a TempDir not yet built.
    TempDir m_dir;
    ScopedEnvironment m_tmpdir{"TMPDIR", m_dir.path().string()};
};

TEST(SystemBeeper, PlaysTheToneFileSilentlyAndRemovesIt) {
    TempDir dir;
    ScopedTempFolder temp;
    auto record = dir.path() / "record";
    // The fake paplay writes six lines to record: where its stdout and stderr point (read through
    // /proc, so Linux only), its argument count, its first argument, the first four bytes of the
    // file named by its second argument, and that file's path. It then prints noise to both
    // streams.
    write_file(dir.path() / "bin" / "paplay",
               "#!/bin/sh\n"
               "out=$(readlink /proc/$$/fd/1)\n"
               "err=$(readlink /proc/$$/fd/2)\n"
               "{ echo \"$out\"; echo \"$err\"; echo \"$#\"; echo \"$1\";\n"
               "  head -c 4 \"$2\"; echo; echo \"$2\"; } > " +
                   record.string() +
                   "\n"
                   "echo noise; echo noise >&2\n",
               true);
    SystemBeeper beeper((dir.path() / "bin").string());
    // beep returns only after the player has finished, so record is complete when it is read
    // below.
    beeper.beep();

    std::istringstream lines(read_file(record));
    std::string out, err, count, option, magic, file;
    for (std::string* line : {&out, &err, &count, &option, &magic, &file})
        std::getline(lines, *line);
    EXPECT_EQ(out, "/dev/null");
    EXPECT_EQ(err, "/dev/null");
    EXPECT_EQ(count, "2");
    EXPECT_EQ(option, "--latency-msec=600");
    EXPECT_EQ(magic, "RIFF");
    // The tone file is created under TMPDIR, which ScopedTempFolder points at its own folder.
    EXPECT_EQ(std::filesystem::path(file).parent_path(), std::getenv("TMPDIR"));
    EXPECT_TRUE(temp.empty());  // waited for, then cleaned up
}

// Silent: nothing on the program's own output or error stream, no file left
// behind, and a player that fails is still waited for.
TEST(SystemBeeper, WithoutAPlayerOrWithAFailingOneItIsSilent) {
    struct Case {
        const char* name;
        const char* player;  // the content of the file named aplay; none when null
        bool runs;
    };
    const Case cases[] = {
        {"no player", nullptr, false},
        {"not a program", "these bytes are no program", false},
        {"exits with 3", "#!/bin/sh\nsleep 0.2; touch ran\necho noise; echo noise >&2; exit 3\n",
         true},
        {"killed", "#!/bin/sh\nsleep 0.2; touch ran\necho noise >&2; kill -KILL $$\n", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        ScopedTempFolder temp;
        // When no aplay is written, the bin folder is never created at all.
        if (c.player) write_file(dir.path() / "bin" / "aplay", c.player, true);
        // The player runs in our working folder: "ran" shows it ran to its end.
        auto was = std::filesystem::current_path();
        // The working folder is switched so that a script's "touch ran" lands in dir.
        std::filesystem::current_path(dir.path());
        SystemBeeper beeper((dir.path() / "bin").string());
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        // The scripts sleep 0.2 s before touching ran, so "ran" exists afterwards only if beep
        // waited for the player to end.
        beeper.beep();
        std::string err = testing::internal::GetCapturedStderr();
        std::string out = testing::internal::GetCapturedStdout();
        // The old working folder is restored before any check, and before dir is removed at the
        // end of the iteration.
        std::filesystem::current_path(was);
        EXPECT_EQ(err, "");
        EXPECT_EQ(out, "");
        EXPECT_TRUE(temp.empty());
        EXPECT_EQ(std::filesystem::exists(dir.path() / "ran"), c.runs);
    }
}

// A player that cannot play (its sound server is not running: it fails at
// once) is passed over for the next one, and the tone is played once: the
// players after the first that plays are not run.
TEST(SystemBeeper, TriesThePlayersInTurnUntilOnePlays) {
    // Each script appends its own path ($0) to tried in the working folder, so that file lists the
    // players in the order they were started. fails also writes to stderr and exits 1, and killed
    // ends itself with SIGKILL.
    const std::string fails = "#!/bin/sh\necho \"$0\" >> tried; echo 'Host is down' >&2; exit 1\n";
    const std::string plays = "#!/bin/sh\necho \"$0\" >> tried\n";
    const std::string killed = "#!/bin/sh\necho \"$0\" >> tried; kill -KILL $$\n";
    struct Case {
        const char* name;
        std::vector<std::pair<const char*, std::string>> players;
        std::vector<std::string> tried;
    };
    const Case cases[] = {
        {"the first plays", {{"pw-play", plays}, {"paplay", plays}}, {"pw-play"}},
        {"pw-play has no server",
         {{"pw-play", fails}, {"paplay", plays}, {"aplay", plays}},
         {"pw-play", "paplay"}},
        {"only aplay plays",
         {{"pw-play", fails}, {"paplay", killed}, {"aplay", plays}},
         {"pw-play", "paplay", "aplay"}},
        {"none plays",
         {{"pw-play", fails}, {"paplay", fails}, {"aplay", fails}},
         {"pw-play", "paplay", "aplay"}},
        {"one is no program",
         {{"pw-play", "these bytes are no program"}, {"aplay", plays}},
         {"aplay"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        ScopedTempFolder temp;
        for (const auto& [name, script] : c.players)
            write_file(dir.path() / "bin" / name, script, true);
        auto was = std::filesystem::current_path();
        std::filesystem::current_path(dir.path());
        SystemBeeper beeper((dir.path() / "bin").string());
        // Only stderr is captured here: a failing player's message must not reach the test's own
        // stream.
        testing::internal::CaptureStderr();
        beeper.beep();
        std::string err = testing::internal::GetCapturedStderr();
        std::filesystem::current_path(was);
        std::vector<std::string> tried;
        std::istringstream lines(read_file(dir.path() / "tried"));
        for (std::string line; std::getline(lines, line);)
            tried.push_back(std::filesystem::path(line).filename().string());
        // A player killed by a signal counts as not having played, so aplay runs after it. The
        // unrunnable pw-play leaves no line, and aplay is tried next.
        EXPECT_EQ(tried, c.tried);
        EXPECT_EQ(err, "");
        EXPECT_TRUE(temp.empty());
    }
}

}  // namespace
}  // namespace corvessa::test
