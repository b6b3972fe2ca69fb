#pragma once

#include <filesystem>

namespace corvessa {

// The user's profile folder: HOME, else the account's home, else ".".
std::filesystem::path profile_dir();

// ".corvessa/corvessa.db" under the profile folder.
std::filesystem::path database_path(const std::filesystem::path& profile);

// Creates the folder that holds `file` and every missing one above it, and
// keeps that folder to its owner whatever the umask: it holds the user's name,
// mobile number and e-mail. Errors are ignored, so a later open fails.
void create_private_parent(const std::filesystem::path& file);

}  // namespace corvessa
