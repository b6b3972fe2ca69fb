#include "platform/locale.hpp"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "support/locales.hpp"

namespace corvessa {
namespace {

// Every way the process turns numbers into text and back keeps the point,
// while the rest of the user's locale is taken.
TEST(UserLocale, NumbersStayInCForEveryUser) {
    test::in_each_locale([] {
        EXPECT_STREQ(std::localeconv()->decimal_point, ".");
        EXPECT_EQ(std::strtod("0.5", nullptr), 0.5);
        char written[16];
        std::snprintf(written, sizeof written, "%g", 0.5);
        EXPECT_STREQ(written, "0.5");
        std::ostringstream stream;
        stream << 0.5;
        EXPECT_EQ(stream.str(), "0.5");
        // The lexer takes the locale's mark: with ps_AF's two bytes it
        // would read 0 and, with its assertions on, abort.
        EXPECT_EQ(nlohmann::json::parse("[0.5]"), nlohmann::json::array({0.5}));
    });
}

}  // namespace
}  // namespace corvessa
