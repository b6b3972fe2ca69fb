#include "shell/permissions.hpp"

#include <gtest/gtest.h>

#include <string>

namespace corvessa::test {
namespace {

PermissionRequest local(std::string_view window, std::string_view op,
                        std::optional<std::string_view> url = std::nullopt) {
    return PermissionRequest{window, true, op, url};
}

// Written out from the list of granted operations, group by group, and sorted:
// a name missing, added or swapped for another in its group fails here.
TEST(WindowPermissionSet, GrantsExactlyTheListedOperations) {
    const std::vector<std::string_view> expected = {
        "app.bundle_type",
        "app.identifier",
        "app.name",
        "app.register_listener",
        "app.remove_listener",
        "app.shell_version",
        "app.supports_multiple_windows",
        "app.version",
        "event.emit",
        "event.emit_to",
        "event.listen",
        "event.unlisten",
        "image.from_bytes",
        "image.from_path",
        "image.new",
        "image.rgba",
        "image.size",
        "menu.append",
        "menu.create_default",
        "menu.get",
        "menu.insert",
        "menu.is_checked",
        "menu.is_enabled",
        "menu.items",
        "menu.new",
        "menu.popup",
        "menu.prepend",
        "menu.remove",
        "menu.remove_at",
        "menu.set_accelerator",
        "menu.set_as_app_menu",
        "menu.set_as_help_menu_for_app",
        "menu.set_as_window_menu",
        "menu.set_as_window_menu_for_app",
        "menu.set_checked",
        "menu.set_enabled",
        "menu.set_icon",
        "menu.set_text",
        "menu.text",
        "notification.batch",
        "notification.cancel",
        "notification.check_permissions",
        "notification.create_channel",
        "notification.delete_channel",
        "notification.get_active",
        "notification.get_pending",
        "notification.is_permission_granted",
        "notification.list_channels",
        "notification.notify",
        "notification.permission_state",
        "notification.register_action_types",
        "notification.register_listener",
        "notification.remove_active",
        "notification.request_permission",
        "notification.show",
        "opener.open_url",
        "opener.reveal_item_in_dir",
        "path.basename",
        "path.dirname",
        "path.extname",
        "path.is_absolute",
        "path.join",
        "path.normalize",
        "path.resolve",
        "path.resolve_directory",
        "resources.close",
        "tray.get_by_id",
        "tray.new",
        "tray.remove_by_id",
        "tray.set_icon",
        "tray.set_icon_as_template",
        "tray.set_icon_with_as_template",
        "tray.set_menu",
        "tray.set_show_menu_on_left_click",
        "tray.set_temp_dir_path",
        "tray.set_title",
        "tray.set_tooltip",
        "tray.set_visible",
        "webview.get_all_webviews",
        "webview.position",
        "webview.size",
        "webview.toggle_devtools",
        "window.activity_name",
        "window.available_monitors",
        "window.close",
        "window.current_monitor",
        "window.cursor_position",
        "window.get_all_windows",
        "window.hide",
        "window.inner_position",
        "window.inner_size",
        "window.is_always_on_top",
        "window.is_closable",
        "window.is_decorated",
        "window.is_enabled",
        "window.is_focused",
        "window.is_fullscreen",
        "window.is_maximizable",
        "window.is_maximized",
        "window.is_minimizable",
        "window.is_minimized",
        "window.is_resizable",
        "window.is_visible",
        "window.monitor_from_point",
        "window.outer_position",
        "window.outer_size",
        "window.primary_monitor",
        "window.scale_factor",
        "window.scene_identifier",
        "window.set_focus",
        "window.show",
        "window.start_dragging",
        "window.theme",
        "window.title",
        "window.toggle_maximize",
        "window.unminimize",
    };
    ASSERT_EQ(expected.size(), 116u);
    EXPECT_EQ(granted_operations(window_permission_set()), expected);
    for (const auto& e : window_permission_set().entries)
        EXPECT_EQ(e.operation.substr(0, e.operation.find('.')), e.group) << e.operation;
}

TEST(WindowPermissionSet, EveryEntryIsLocalForBothWindows) {
    const auto& set = window_permission_set();
    const std::vector<std::string> windows = {"clock", "main"};
    EXPECT_EQ(set.windows, windows);
    for (const auto& e : set.entries) {
        EXPECT_EQ(e.windows, windows) << e.operation;
        EXPECT_EQ(e.origin, PageOrigin::Local) << e.operation;
    }
}

TEST(CheckPermission, PagesOperationsAllowedFromBothWindows) {
    const char* ops[] = {"event.listen",  "event.unlisten",        "event.emit",
                         "event.emit_to", "window.start_dragging", "window.toggle_maximize",
                         "window.hide",   "notification.notify"};
    for (const char* window : {"main", "clock"}) {
        for (const char* op : ops) {
            const auto r = check_permission(window_permission_set(), local(window, op));
            EXPECT_TRUE(r) << window << " " << op << ": " << r.error();
        }
    }
}

TEST(CheckPermission, RefusesOtherWindowsAndRemotePages) {
    struct Case {
        PermissionRequest request;
        std::string_view error_part;
    };
    const Case cases[] = {
        {{"settings", true, "event.listen", {}}, "\"settings\""},
        {{"Main", true, "event.listen", {}}, "\"Main\""},
        {{"", true, "event.listen", {}}, "\"\""},
        {{"main", false, "event.listen", {}}, "own pages"},
        {{"clock", false, "window.start_dragging", {}}, "own pages"},
    };
    for (const auto& c : cases) {
        const auto r = check_permission(window_permission_set(), c.request);
        ASSERT_FALSE(r) << c.request.window_label;
        EXPECT_NE(r.error().find(c.error_part), std::string::npos) << r.error();
    }
}

TEST(CheckPermission, RefusesUngrantedOperations) {
    const char* ops[] = {"window.set_size",
                         "window.set_position",
                         "window.create",
                         "window.maximize",
                         "window.set_title",
                         "window.start_resize_dragging",
                         "webview.set_zoom",
                         "app.default_window_icon",
                         "app.hide",
                         "opener.open_path",
                         "event",
                         "",
                         "EVENT.LISTEN",
                         "event.listen "};
    for (const char* op : ops) {
        const auto r = check_permission(window_permission_set(), local("main", op));
        ASSERT_FALSE(r) << op;
        EXPECT_NE(r.error().find("not permitted"), std::string::npos) << r.error();
    }
}

TEST(CheckPermission, OpenerScope) {
    struct Case {
        std::string_view url;
        bool allowed;
    };
    const Case cases[] = {
        {"https://example.org/news?id=1", true},
        {"http://example.org", true},
        {"mailto:care@example.org", true},
        {"tel:+911234567890", true},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"ftp://example.org", false},
        {"httpx://example.org", false},
        {" https://example.org", false},
        {"", false},
    };
    for (const auto& c : cases) {
        const auto r =
            check_permission(window_permission_set(), local("clock", "opener.open_url", c.url));
        EXPECT_EQ(r.ok(), c.allowed) << c.url;
    }
    EXPECT_FALSE(check_permission(window_permission_set(), local("main", "opener.open_url")));
}

TEST(MatchesPattern, StarMatchesAnyRun) {
    struct Case {
        std::string_view pattern, text;
        bool match;
    };
    const Case cases[] = {
        {"http://*", "http://", true}, {"http://*", "http://a/b", true},
        {"http://*", "http:/", false}, {"a*c", "abbbc", true},
        {"a*c", "abbbd", false},       {"*", "", true},
        {"a*b*c", "aXbYbZc", true},    {"tel:*", "TEL:1", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(matches_pattern(c.pattern, c.text), c.match) << c.pattern << " " << c.text;
    }
}

}  // namespace
}  // namespace corvessa::test
