/*
 * Checks that utc_timestamp returns a date and time in the stored "YYYY-MM-DD HH:MM:SS" form.
 */
#include "core/env.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <string>

namespace corvessa::test {
namespace {

TEST(UtcTimestamp, HasTheStoredForm) {
    std::string now = utc_timestamp();
    EXPECT_TRUE(
        std::regex_match(now, std::regex(R"(20\d\d-[01]\d-[0-3]\d [0-2]\d:[0-5]\d:[0-6]\d)")))
        << now;
}

}  // namespace
}  // namespace corvessa::test
