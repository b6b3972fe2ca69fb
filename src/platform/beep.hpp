#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/env.hpp"

namespace corvessa {

// One 880 Hz tone of 300 ms, played by the system and waited for. Each player
// found is tried in turn until one plays the tone: a player whose sound
// server is not running ends at once with a failure. When none plays, the
// beep is silent; nothing is reported.
class SystemBeeper : public Beeper {
public:
    // `search_path` is a PATH-style list of folders to find the player in.
    explicit SystemBeeper(std::string search_path = current_search_path());
    void beep() override;

    static std::string current_search_path();

private:
    std::string m_search_path;
};

// A mono 16-bit PCM WAV file of a sine tone.
std::vector<std::uint8_t> tone_wav(int frequency_hz, int duration_ms, int sample_rate = 22050);

#ifndef _WIN32
// A sound player and the options it is run with, before the file it plays.
struct Player {
    std::filesystem::path program;
    std::vector<std::string> options;
};

// Each of pw-play, paplay and aplay, in this order, that `search_path` holds
// as an executable file.
std::vector<Player> find_players(const std::string& search_path);
#endif

}  // namespace corvessa
