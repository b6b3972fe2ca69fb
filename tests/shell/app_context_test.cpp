#include "shell/app_context.hpp"

#include <gtest/gtest.h>

namespace corvessa::test {
namespace {

TEST(AppContext, Identity) {
    const auto ctx = build_app_context(embedded_assets());
    EXPECT_EQ(ctx.config.product_name, "Corvessa");
    EXPECT_EQ(ctx.config.version, "1.0.0");
    EXPECT_EQ(ctx.config.identifier, "com.quillant.corvessa");
    EXPECT_EQ(ctx.package.product_name, "Corvessa");
    EXPECT_EQ(ctx.package.version, "1.0.0");
    EXPECT_EQ(ctx.package.authors, "Quillant Pvt Ltd");
    EXPECT_EQ(ctx.package.description,
              "Corvessa Eye Wellness \xE2\x80\x94 blink reminders and eye care");
    EXPECT_EQ(ctx.package.semantic_version.major, 1);
    EXPECT_EQ(ctx.package.semantic_version.minor, 0);
    EXPECT_EQ(ctx.package.semantic_version.patch, 0);
    EXPECT_TRUE(ctx.package.semantic_version.pre_release.empty());
    EXPECT_TRUE(ctx.package.semantic_version.build.empty());
}

TEST(AppContext, DeclaresOnlyTheMainWindow) {
    const auto ctx = build_app_context(embedded_assets());
    ASSERT_EQ(ctx.config.windows.size(), 1u);
    const auto& w = ctx.config.windows[0];
    EXPECT_EQ(w.label, "main");
    EXPECT_EQ(w.page, "index.html");
    EXPECT_EQ(w.title, "Corvessa - Eye Wellness");
    EXPECT_EQ(w.width, 980);
    EXPECT_EQ(w.height, 720);
    EXPECT_EQ(w.min_width, 860);
    EXPECT_EQ(w.min_height, 620);
    EXPECT_FALSE(w.position);
    EXPECT_TRUE(w.resizable);
    EXPECT_TRUE(w.decorations);
    EXPECT_FALSE(w.transparent);
    EXPECT_FALSE(w.always_on_top);
    EXPECT_FALSE(w.skip_taskbar);
    // The declared page is served from the table under its slash path.
    EXPECT_TRUE(ctx.assets.get("/" + w.page));
}

TEST(AppContext, SecurityAndBuildSettings) {
    const auto ctx = build_app_context(embedded_assets());
    EXPECT_FALSE(ctx.config.content_security_policy);
    EXPECT_TRUE(ctx.config.global_bridge);
    const std::vector<std::string> icons = {"icons/32x32.png", "icons/128x128.png",
                                            "icons/128x128@2x.png", "icons/icon.icns",
                                            "icons/icon.ico"};
    EXPECT_EQ(ctx.config.packaging_icons, icons);
    EXPECT_EQ(ctx.permissions.entries.size(), 116u);
    EXPECT_EQ(ctx.assets.list().size(), embedded_assets().list().size());
}

TEST(AppContext, DefaultWindowIconIsAnOpaqueBadgeOnWhite) {
    const auto ctx = build_app_context(embedded_assets());
    const auto icon = ctx.default_window_icon;
    ASSERT_EQ(icon.size(), 4096u);
    for (std::size_t i = 3; i < icon.size(); i += 4) ASSERT_EQ(icon[i], 255) << i / 4;
    auto pixel = [&](int x, int y) {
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
    ASSERT_EQ(ctx.global_scripts.size(), 3u);
    EXPECT_NE(ctx.global_scripts[0].find("__CORVESSA__"), std::string::npos);
    EXPECT_NE(ctx.global_scripts[0].find("data-cv-drag-region"), std::string::npos);
    EXPECT_NE(ctx.global_scripts[1].find("notification.notify"), std::string::npos);
    EXPECT_NE(ctx.global_scripts[2].find("opener.open_url"), std::string::npos);
}

TEST(AppContext, BuilderThreadBodyGivesTheSameContext) {
    const auto a = context_builder_main(embedded_assets());
    const auto b = build_app_context(embedded_assets());
    EXPECT_EQ(a.config.identifier, b.config.identifier);
    EXPECT_EQ(a.global_scripts, b.global_scripts);
    EXPECT_EQ(a.permissions.entries.size(), b.permissions.entries.size());
}

}  // namespace
}  // namespace corvessa::test
