/*
 * Creates a uniquely named folder under the system temp path, aborting if that fails, and removes
 * it recursively on destruction, ignoring errors.
 */
#include "support/temp_dir.hpp"

#include <cstdlib>
#include <string>
#include <system_error>

namespace corvessa::test {

TempDir::TempDir() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "corvessa-test-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place, which works because std::string::data() is writable.
    if (!mkdtemp(pattern.data())) std::abort();
    m_path = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    // The error_code overload keeps the destructor from throwing.
    std::filesystem::remove_all(m_path, ignored);
}

}  // namespace corvessa::test
