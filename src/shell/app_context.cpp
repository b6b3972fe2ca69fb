/*
 * Assembles the fixed context the shell starts from. build_app_context fills an AppConfig with the
 * product constants and the single main window, and builds a PackageIdentity whose numeric version
 * is parsed from the same version text. It then bundles both with the caller's asset table, the
 * default icon pixels, the resolved permission set and the bridge scripts. The version and the
 * development server address come from build constants, and context_builder_main only forwards to
 * build_app_context.
 */
#include "shell/app_context.hpp"

#include "core/base/build_config.hpp"
#include "shell/dev_server.hpp"

namespace corvessa {

namespace {

constexpr std::string_view k_product_name = "Corvessa";
constexpr std::string_view k_version = build::kAppVersion;
constexpr std::string_view k_identifier = "com.quillant.corvessa";
constexpr std::string_view k_description =
    "Corvessa Eye Wellness \u2014 blink reminders and eye care";
constexpr std::string_view k_authors = "Quillant Pvt Ltd";

constexpr std::string_view k_frontend_dist = "../dist";

// The only window the config lists, so the shell creates just this one at start-up: it opens at
// 980x720 with no position, and may not shrink below 860x620.
WindowDescription main_window() {
    WindowDescription w;
    w.label = "main";
    w.page = "index.html";
    w.title = "Corvessa - Eye Wellness";
    w.width = 980;
    w.height = 720;
    w.min_width = 860;
    w.min_height = 620;
    w.position = std::nullopt;  // centred
    w.background = "#f0f4fa";   // the page's --cv-bg
    return w;
}

// The version is a constant of the program, so this parse cannot fail in a
// correct build; it reads "major.minor.patch" only, which is all it holds.
SemanticVersion parse_version(std::string_view text) {
    SemanticVersion v;
    int* parts[] = {&v.major, &v.minor, &v.patch};
    std::size_t at = 0;
    for (int* part : parts) {
        // Digits accumulate into the current part, and a dot moves on to the next. For example,
        // "1.4.12" gives 1, 4 and 12, and "2.0" leaves patch at 0; any other character stops every
        // later part from reading a digit.
        while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
            *part = *part * 10 + (text[at++] - '0');
        }
        if (at < text.size() && text[at] == '.') ++at;
    }
    return v;
}

}  // namespace

AppContext build_app_context(const AssetTable& assets) {
    AppConfig config;
    config.product_name = k_product_name;
    config.version = k_version;
    config.identifier = k_identifier;
    config.windows.push_back(main_window());
    config.content_security_policy = std::nullopt;
    config.global_bridge = true;
    config.dev_server = build::kDevServer;
    config.frontend_dist = k_frontend_dist;
    config.packaging_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                              "icons/icon.icns", "icons/icon.ico"};

    // pre_release and build stay empty, because parse_version never fills them.
    PackageIdentity package{std::string(k_product_name), std::string(k_version),
                            parse_version(k_version), std::string(k_authors),
                            std::string(k_description)};

    // The AppContext holds its own AssetTable copy, which per the table's header shares the
    // constant entries with the caller's table.
    return AppContext{std::move(config),
                      std::move(package),
                      assets,
                      default_window_icon_rgba(),
                      resolve_window_permission_set(),
                      global_bridge_scripts()};
}

AppContext context_builder_main(const AssetTable& assets) { return build_app_context(assets); }

}  // namespace corvessa
