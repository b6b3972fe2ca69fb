#include "shell/page_origins.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "support/listener.hpp"

namespace corvessa {
namespace {

TEST(PageOrigins, WindowsStartOnTheDevelopmentServerOnlyInADevelopmentBuild) {
    test::TestListener server;
    const std::string dev = "http://127.0.0.1:" + std::to_string(server.port());
    struct Case {
        std::string dev_server;
        std::string_view page;
        std::string start;
    };
    const Case cases[] = {
        {"", "index.html", "cv://app/index.html"},  {"", "clock.html", "cv://app/clock.html"},
        {"", "/clock.html", "cv://app/clock.html"}, {dev, "index.html", dev + "/index.html"},
        {dev, "clock.html", dev + "/clock.html"},   {dev, "//clock.html", dev + "/clock.html"},
    };
    for (const Case& c : cases) {
        const PageOrigins origins(c.dev_server);
        EXPECT_EQ(origins.start_address(c.page), c.start) << c.dev_server << " " << c.page;
        // A window's own page is one of the program's pages, in either build.
        EXPECT_TRUE(origins.is_own_page(origins.start_address(c.page))) << c.start;
    }
}

// The development server's address is only where the pages come from: who
// answers there decides whether they are the program's.
TEST(PageOrigins, ADevelopmentPageIsOwnOnlyWhileItsServerIsTheUsers) {
    const auto admitted = [](std::uint16_t port) {
        const std::string dev = "http://127.0.0.1:" + std::to_string(port);
        return PageOrigins(dev).is_own_page(dev + "/index.html");
    };
    {
        test::TestListener ours;
        EXPECT_TRUE(admitted(ours.port()));
    }
    EXPECT_FALSE(admitted(test::free_port()));
    if (geteuid() != 0) GTEST_SKIP() << "starting a server as another user needs root";
    test::TestListener nobodys("127.0.0.1", 65534, 65534);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(admitted(nobodys.port()));
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(said, "corvessa: refused a development page of http://127.0.0.1:" +
                        std::to_string(nobodys.port()) +
                        ": 127.0.0.1:" + std::to_string(nobodys.port()) +
                        " is served by uid 65534, not by this "
                        "user (uid 0)\n");
    // The embedded pages need no server.
    EXPECT_TRUE(PageOrigins("http://127.0.0.1:" + std::to_string(nobodys.port()))
                    .is_own_page("cv://app/index.html"));
}

}  // namespace
}  // namespace corvessa
