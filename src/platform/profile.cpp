#include "platform/profile.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>
#include <vector>

namespace corvessa {

std::filesystem::path profile_dir() {
    if (const char* home = std::getenv("HOME"); home && *home) return home;
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
        found->pw_dir && *found->pw_dir)
        return found->pw_dir;
    return ".";
}

std::filesystem::path database_path(const std::filesystem::path& profile) {
    return profile / ".corvessa" / "corvessa.db";
}

void create_private_parent(const std::filesystem::path& file) {
    const std::filesystem::path folder = file.parent_path();
    std::error_code ignored;
    std::filesystem::create_directories(folder.parent_path(), ignored);
    // Made with its final rights, so nobody else can enter it while it is new;
    // one made by an older build under the usual umask loses the others' rights.
    ::mkdir(folder.c_str(), 0700);
    std::filesystem::permissions(
        folder, std::filesystem::perms::group_all | std::filesystem::perms::others_all,
        std::filesystem::perm_options::remove, ignored);
}

}  // namespace corvessa
