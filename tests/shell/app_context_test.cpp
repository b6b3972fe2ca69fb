/*
 * Builds the application context from the embedded assets and checks that its parts agree. It
 * covers the package and configuration metadata, the single window against the served pages and
 * the permission set, and the window background against the stylesheet. It also checks the default
 * icon's pixels and the order of the injected scripts. Each test builds its own context from the
 * same asset table.
 */
#include "shell/app_context.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace corvessa::test {
namespace {

TEST(AppContext, ConfigurationAndPackageAgree) {
    const auto ctx = build_app_context(embedded_assets());
    EXPECT_EQ(ctx.package.product_name, ctx.config.product_name);
    EXPECT_EQ(ctx.package.version, ctx.config.version);
    const auto& v = ctx.package.semantic_version;
    // The version must be exactly major.minor.patch, e.g. 1.2.3, with no pre-release or build
    // suffix.
    EXPECT_EQ(
        std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.patch),
        ctx.package.version);
    EXPECT_TRUE(v.pre_release.empty());
    EXPECT_TRUE(v.build.empty());
}

TEST(AppContext, TheOneDeclaredWindowIsServedAndCoveredByThePermissionSet) {
    const auto ctx = build_app_context(embedded_assets());
    ASSERT_EQ(ctx.config.windows.size(), 1u);
    const auto& w = ctx.config.windows[0];
    // Asset keys start with a slash, so the page name gets one prefixed before the lookup.
    EXPECT_TRUE(ctx.assets.get("/" + w.page)) << w.page;
    EXPECT_NE(std::find(ctx.permissions.windows.begin(), ctx.permissions.windows.end(), w.label),
              ctx.permissions.windows.end());
    EXPECT_LE(w.min_width, w.width);
    EXPECT_LE(w.min_height, w.height);
    // Building the context keeps every embedded asset.
    EXPECT_EQ(ctx.assets.list().size(), embedded_assets().list().size());
}

TEST(AppContext, TheMainWindowWaitsForItsPageOnThePagesOwnBackground) {
    const auto ctx = build_app_context(embedded_assets());
    const auto& w = ctx.config.windows.at(0);
    ASSERT_TRUE(w.background);
    const auto css = ctx.assets.get("/assets/main-CiLS5odw.css");
    ASSERT_TRUE(css);
    const std::string text(css->begin(), css->end());
    // The window background must equal the value the stylesheet gives --cv-bg, written exactly as
    // "--cv-bg: " + value + ";".
    EXPECT_NE(text.find("--cv-bg: " + *w.background + ";"), std::string::npos) << *w.background;
}

TEST(AppContext, DefaultWindowIconIsAnOpaqueBadgeOnWhite) {
    const auto ctx = build_app_context(embedded_assets());
    const auto icon = ctx.default_window_icon;
    // 4096 bytes is 32 × 32 pixels of 4 bytes each (RGBA).
    ASSERT_EQ(icon.size(), 4096u);
    // Bytes 3, 7, 11 and so on are each pixel's alpha, and all must be fully opaque.
    for (std::size_t i = 3; i < icon.size(); i += 4) ASSERT_EQ(icon[i], 255) << i / 4;
    auto pixel = [&](int x, int y) {
        // Pixel (x, y) starts at byte (y * 32 + x) * 4. For (31, 31) that is 4092. Only its three
        // colour bytes are taken.
        return icon.subspan(static_cast<std::size_t>(y * 32 + x) * 4, 3);
    };
    for (auto [x, y] : {std::pair{0, 0}, {31, 0}, {0, 31}, {31, 31}}) {
        for (auto c : pixel(x, y)) EXPECT_EQ(c, 255) << x << "," << y;
    }
    // The badge's pink edge on the left, away from the white corners.
    const auto left = pixel(3, 16);
    EXPECT_GT(left[0], left[1]);
}

TEST(AppContext, GlobalScriptsInstallTheBridgeThenTheAdditions) {
    const auto ctx = build_app_context(embedded_assets());
    // Order matters: the bridge script comes first, then the notification addition, then the
    // opener addition.
    ASSERT_EQ(ctx.global_scripts.size(), 3u);
    EXPECT_NE(ctx.global_scripts[0].find("__CORVESSA__"), std::string::npos);
    EXPECT_NE(ctx.global_scripts[0].find("data-cv-drag-region"), std::string::npos);
    EXPECT_NE(ctx.global_scripts[1].find("notification.notify"), std::string::npos);
    EXPECT_NE(ctx.global_scripts[2].find("opener.open_url"), std::string::npos);
}

}  // namespace
}  // namespace corvessa::test
