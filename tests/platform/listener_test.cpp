#include "platform/listener.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "support/listener.hpp"

namespace corvessa {
namespace {

constexpr uid_t kNobody = 65534;
constexpr gid_t kNogroup = 65534;

TEST(OwnListener, OursWhereverAConnectionToTheLoopbackLands) {
    for (const char* address : {"127.0.0.1", "0.0.0.0", "::"}) {
        test::TestListener ours(address);
        EXPECT_TRUE(own_user_listens_on(ours.port())) << address;
    }
}

TEST(OwnListener, NobodyListeningIsNoOwnServer) {
    const std::uint16_t port = test::free_port();
    Result<void> owner = own_user_listens_on(port);
    ASSERT_FALSE(owner);
    EXPECT_EQ(owner.error(), "nothing listens on 127.0.0.1:" + std::to_string(port));
    // A listener on another loopback address takes no connection to 127.0.0.1.
    test::TestListener elsewhere("127.0.0.2");
    EXPECT_FALSE(own_user_listens_on(elsewhere.port()));
}

TEST(OwnListener, AnotherUsersServerIsRefused) {
    if (geteuid() != 0) GTEST_SKIP() << "starting a server as another user needs root";
    for (const char* address : {"127.0.0.1", "0.0.0.0", "::"}) {
        test::TestListener theirs(address, kNobody, kNogroup);
        Result<void> owner = own_user_listens_on(theirs.port());
        ASSERT_FALSE(owner) << address;
        // The error names the owning uid, here the one passed as kNobody.
        EXPECT_NE(owner.error().find("served by uid 65534"), std::string::npos) << owner.error();
    }
}

}  // namespace
}  // namespace corvessa
