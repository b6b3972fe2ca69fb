#include "shell/permissions.hpp"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

namespace corvessa::test {
namespace {

PermissionRequest local(std::string_view window, std::string_view op,
                        std::optional<std::string_view> url = std::nullopt) {
    return PermissionRequest{window, true, op, url};
}

TEST(WindowPermissionSet, Grants116DistinctOperations) {
    const auto ops = granted_operations(window_permission_set());
    EXPECT_EQ(ops.size(), 116u);
    EXPECT_EQ(std::set<std::string_view>(ops.begin(), ops.end()).size(), 116u);
}

TEST(WindowPermissionSet, GroupCounts) {
    std::map<std::string, int> counts;
    for (const auto& e : window_permission_set().entries) {
        EXPECT_EQ(e.operation.substr(0, e.operation.find('.')), e.group) << e.operation;
        ++counts[e.group];
    }
    const std::map<std::string, int> expected = {
        {"path", 8},  {"event", 4},         {"window", 34},   {"webview", 4},
        {"app", 8},   {"image", 5},         {"resources", 1}, {"menu", 22},
        {"tray", 12}, {"notification", 16}, {"opener", 2},
    };
    EXPECT_EQ(counts, expected);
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
