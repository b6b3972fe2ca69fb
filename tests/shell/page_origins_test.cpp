#include "shell/page_origins.hpp"

#include <gtest/gtest.h>

#include <string>

namespace corvessa {
namespace {

TEST(PageOrigins, WindowsStartOnTheDevelopmentServerOnlyInADevelopmentBuild) {
    struct Case {
        std::string_view dev_server;
        std::string_view page;
        std::string_view start;
    };
    const Case cases[] = {
        {"", "index.html", "cv://app/index.html"},
        {"", "clock.html", "cv://app/clock.html"},
        {"", "/clock.html", "cv://app/clock.html"},
        {"http://127.0.0.1:5173", "index.html", "http://127.0.0.1:5173/index.html"},
        {"http://127.0.0.1:5173", "clock.html", "http://127.0.0.1:5173/clock.html"},
        {"http://127.0.0.1:5173", "//clock.html", "http://127.0.0.1:5173/clock.html"},
    };
    for (const Case& c : cases) {
        const PageOrigins origins(c.dev_server);
        EXPECT_EQ(origins.start_address(c.page), c.start) << c.dev_server << " " << c.page;
        // A window's own page is one of the program's pages, in either build.
        EXPECT_TRUE(origins.is_own_page(origins.start_address(c.page))) << c.start;
    }
}

}  // namespace
}  // namespace corvessa
