#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/shell.hpp"
#include "shell/assets.hpp"
#include "shell/permissions.hpp"

namespace corvessa {

struct SemanticVersion {
    int major = 0;
    int minor = 0;
    int patch = 0;
    std::string pre_release;
    std::string build;
};

struct PackageIdentity {
    std::string product_name;
    std::string version;
    SemanticVersion semantic_version;
    std::string authors;
    std::string description;
};

// The fixed configuration the shell runs with.
struct AppConfig {
    std::string product_name;
    std::string version;
    std::string identifier;
    std::vector<WindowDescription> windows;  // created by the shell at start-up: just "main"
    std::optional<std::string> content_security_policy;  // none: pages are served without one
    bool global_bridge = true;  // install global_scripts in every page at document start
    std::string frontend_dist;  // build-time only
    // A development build's page server, "http://127.0.0.1:PORT"; empty in a
    // finished build, whose pages all come from the asset table.
    std::string dev_server;
    std::vector<std::string> packaging_icons;
};

struct AppContext {
    AppConfig config;
    PackageIdentity package;
    AssetTable assets;
    std::span<const std::uint8_t, 4096> default_window_icon;  // 32x32 RGBA, rows from the top
    WindowPermissionSet permissions;
    // The bridge object script, then the notification and the opener additions.
    std::vector<std::string> global_scripts;
};

// 32x32 RGBA pixels of the icon every window without its own shows.
std::span<const std::uint8_t, 4096> default_window_icon_rgba();

// The three global scripts, in install order.
std::vector<std::string> global_bridge_scripts();

AppContext build_app_context(const AssetTable& assets);
// The body of the context-builder thread.
AppContext context_builder_main(const AssetTable& assets);

}  // namespace corvessa
