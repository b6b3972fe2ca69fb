#include "platform/beep.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "support/temp_dir.hpp"

namespace corvessa::test {
namespace {

std::uint32_t le32(const std::vector<std::uint8_t>& b, std::size_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}
std::uint16_t le16(const std::vector<std::uint8_t>& b, std::size_t at) {
    return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8);
}

void write_file(const std::filesystem::path& path, const std::string& text, bool executable) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << text;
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
    const std::size_t samples = 22050 * 300 / 1000;
    ASSERT_EQ(wav.size(), 44 + 2 * samples);
    EXPECT_EQ(std::string(wav.begin(), wav.begin() + 4), "RIFF");
    EXPECT_EQ(le32(wav, 4), wav.size() - 8);
    EXPECT_EQ(std::string(wav.begin() + 8, wav.begin() + 16), "WAVEfmt ");
    EXPECT_EQ(le16(wav, 20), 1);  // PCM
    EXPECT_EQ(le16(wav, 22), 1);  // mono
    EXPECT_EQ(le32(wav, 24), 22050u);
    EXPECT_EQ(le32(wav, 28), 44100u);
    EXPECT_EQ(le16(wav, 34), 16);
    EXPECT_EQ(std::string(wav.begin() + 36, wav.begin() + 40), "data");
    EXPECT_EQ(le32(wav, 40), 2 * samples);
    // A tone, not silence: 880 Hz crosses zero about 264 times in 300 ms.
    int crossings = 0;
    for (std::size_t i = 1; i < samples; ++i) {
        auto a = static_cast<std::int16_t>(le16(wav, 44 + 2 * (i - 1)));
        auto b = static_cast<std::int16_t>(le16(wav, 44 + 2 * i));
        crossings += (a < 0) != (b < 0);
    }
    EXPECT_NEAR(crossings, 528, 4);
}

TEST(FindPlayer, TakesTheFirstOfItsListInAnyFolderOfThePath) {
    TempDir dir;
    auto a = dir.path() / "a";
    auto b = dir.path() / "b";
    write_file(a / "aplay", "#!/bin/sh\n", true);
    write_file(b / "paplay", "#!/bin/sh\n", true);
    write_file(a / "pw-play", "not runnable", false);
    std::string path = "::" + a.string() + ":" + b.string();
    EXPECT_EQ(find_player(path), b / "paplay");
    write_file(b / "pw-play", "#!/bin/sh\n", true);
    EXPECT_EQ(find_player(path), b / "pw-play");
    EXPECT_FALSE(find_player(""));
    EXPECT_FALSE(find_player((dir.path() / "none").string()));
}

TEST(SystemBeeper, PlaysTheToneFileSilentlyAndRemovesIt) {
    TempDir dir;
    auto record = dir.path() / "record";
    write_file(dir.path() / "bin" / "aplay",
               "#!/bin/sh\n"
               "out=$(readlink /proc/$$/fd/1)\n"
               "err=$(readlink /proc/$$/fd/2)\n"
               "{ echo \"$out\"; echo \"$err\"; head -c 4 \"$1\"; echo; echo \"$1\"; } > " +
                   record.string() +
                   "\n"
                   "echo noise; echo noise >&2\n",
               true);
    SystemBeeper beeper((dir.path() / "bin").string());
    beeper.beep();

    std::istringstream lines(read_file(record));
    std::string out, err, magic, file;
    std::getline(lines, out);
    std::getline(lines, err);
    std::getline(lines, magic);
    std::getline(lines, file);
    EXPECT_EQ(out, "/dev/null");
    EXPECT_EQ(err, "/dev/null");
    EXPECT_EQ(magic, "RIFF");
    EXPECT_FALSE(file.empty());
    EXPECT_FALSE(std::filesystem::exists(file));  // waited for, then cleaned up
}

TEST(SystemBeeper, WithoutAPlayerOrWithAFailingOneItIsSilent) {
    SystemBeeper none("");
    none.beep();
    TempDir dir;
    write_file(dir.path() / "aplay", "#!/bin/sh\nexit 3\n", true);
    SystemBeeper failing(dir.path().string());
    failing.beep();
}

}  // namespace
}  // namespace corvessa::test
