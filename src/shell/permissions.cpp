/*
 * Builds the program's single permission set from a fixed list of operation names and checks each
 * request from a page against it. resolve_window_permission_set turns every name in k_granted into
 * an entry that covers both windows, sorts the entries by name so that find_entry can
 * binary-search them, and adds the opener's address patterns. window_permission_set builds that
 * set once and hands out the same copy. check_permission applies its rules in a fixed order:
 * window label, page origin, the operation's entry, and for opener.open_url the address. The first
 * rule that fails supplies the error text.
 */
#include "shell/permissions.hpp"

#include <algorithm>
#include <array>

namespace corvessa {

namespace {

// The shell's operations granted to both windows, by group. The window group
// is its default list followed by the six operations the program adds.
constexpr std::string_view k_granted[] = {
    // path: all
    "path.basename",
    "path.dirname",
    "path.extname",
    "path.is_absolute",
    "path.join",
    "path.normalize",
    "path.resolve",
    "path.resolve_directory",
    // event: all
    "event.listen",
    "event.unlisten",
    "event.emit",
    "event.emit_to",
    // window: the default list; toggle_maximize is the drag region's double click
    "window.get_all_windows",
    "window.scale_factor",
    "window.inner_position",
    "window.outer_position",
    "window.inner_size",
    "window.outer_size",
    "window.is_fullscreen",
    "window.is_minimized",
    "window.is_maximized",
    "window.is_focused",
    "window.is_decorated",
    "window.is_resizable",
    "window.is_maximizable",
    "window.is_minimizable",
    "window.is_closable",
    "window.is_visible",
    "window.is_enabled",
    "window.title",
    "window.current_monitor",
    "window.primary_monitor",
    "window.monitor_from_point",
    "window.available_monitors",
    "window.cursor_position",
    "window.theme",
    "window.is_always_on_top",
    "window.activity_name",
    "window.scene_identifier",
    "window.toggle_maximize",
    // window: added to the default list
    "window.close",
    "window.hide",
    "window.show",
    "window.set_focus",
    "window.unminimize",
    "window.start_dragging",
    // webview
    "webview.get_all_webviews",
    "webview.position",
    "webview.size",
    "webview.toggle_devtools",
    // app
    "app.name",
    "app.version",
    "app.shell_version",
    "app.identifier",
    "app.bundle_type",
    "app.register_listener",
    "app.remove_listener",
    "app.supports_multiple_windows",
    // image: all
    "image.new",
    "image.from_bytes",
    "image.from_path",
    "image.rgba",
    "image.size",
    // resources: all
    "resources.close",
    // menu
    "menu.new",
    "menu.append",
    "menu.prepend",
    "menu.insert",
    "menu.remove",
    "menu.remove_at",
    "menu.items",
    "menu.get",
    "menu.popup",
    "menu.create_default",
    "menu.set_as_app_menu",
    "menu.set_as_window_menu",
    "menu.text",
    "menu.set_text",
    "menu.is_enabled",
    "menu.set_enabled",
    "menu.set_accelerator",
    "menu.set_as_window_menu_for_app",
    "menu.set_as_help_menu_for_app",
    "menu.is_checked",
    "menu.set_checked",
    "menu.set_icon",
    // tray: all
    "tray.new",
    "tray.get_by_id",
    "tray.remove_by_id",
    "tray.set_icon",
    "tray.set_menu",
    "tray.set_tooltip",
    "tray.set_title",
    "tray.set_visible",
    "tray.set_temp_dir_path",
    "tray.set_icon_as_template",
    "tray.set_icon_with_as_template",
    "tray.set_show_menu_on_left_click",
    // notification: all
    "notification.is_permission_granted",
    "notification.request_permission",
    "notification.notify",
    "notification.register_action_types",
    "notification.register_listener",
    "notification.cancel",
    "notification.get_pending",
    "notification.remove_active",
    "notification.get_active",
    "notification.check_permissions",
    "notification.show",
    "notification.batch",
    "notification.list_channels",
    "notification.delete_channel",
    "notification.create_channel",
    "notification.permission_state",
    // opener: not the opening of a file path with its default program
    "opener.open_url",
    "opener.reveal_item_in_dir",
};

// The only operation whose request carries an address to check. It is compared exactly with
// request.operation.
constexpr std::string_view k_open_url = "opener.open_url";

// The window labels. Every entry gets this whole list, so once the check on set.windows passes,
// the entry's own window check cannot refuse a listed window.
constexpr std::array<std::string_view, 2> k_windows = {"clock", "main"};

constexpr std::array<std::string_view, 4> k_opener_patterns = {"mailto:*", "tel:*", "http://*",
                                                               "https://*"};

// Wraps the text in double quotes for error messages. Quotes inside the text are left as they are.
std::string quoted(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out.push_back('"');
    out.append(text);
    out.push_back('"');
    return out;
}

// An exact, case-sensitive match: "Main" is not "main".
bool contains(const std::vector<std::string>& list, std::string_view item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

// Relies on entries being sorted by operation. lower_bound gives the first name not less than the
// one sought, which may be a different name, so the equality check is still needed. The pointer
// stays valid only while the set lives unchanged.
const PermissionEntry* find_entry(const WindowPermissionSet& set, std::string_view operation) {
    const auto it = std::lower_bound(
        set.entries.begin(), set.entries.end(), operation,
        [](const PermissionEntry& e, std::string_view op) { return e.operation < op; });
    return it != set.entries.end() && it->operation == operation ? &*it : nullptr;
}

}  // namespace

// The group is the text before the first '.'. For example, "window.toggle_maximize" gets the group
// "window". Every entry is marked Local and gets its own copy of the window list.
WindowPermissionSet resolve_window_permission_set() {
    WindowPermissionSet set;
    set.windows.assign(k_windows.begin(), k_windows.end());
    set.origin = PageOrigin::Local;
    for (std::string_view op : k_granted) {
        const std::string_view group = op.substr(0, op.find('.'));
        set.entries.push_back(
            PermissionEntry{std::string(op), std::string(group), PageOrigin::Local, set.windows});
    }
    // k_granted is grouped rather than alphabetical ("event.listen" comes before "event.emit"), so
    // this sort is what makes the lower_bound in find_entry valid.
    std::sort(set.entries.begin(), set.entries.end(),
              [](const PermissionEntry& a, const PermissionEntry& b) {
                  return a.operation < b.operation;
              });
    set.opener_allowed_patterns.assign(k_opener_patterns.begin(), k_opener_patterns.end());
    return set;
}

// A function-local static is built on the first call, and C++ makes that first initialisation
// thread-safe. Later calls return the same object.
const WindowPermissionSet& window_permission_set() {
    static const WindowPermissionSet set = resolve_window_permission_set();
    return set;
}

// The views point into the set's own strings, so they are valid only while the set lives. They
// come out in sorted order because the entries are sorted.
std::vector<std::string_view> granted_operations(const WindowPermissionSet& set) {
    std::vector<std::string_view> out;
    out.reserve(set.entries.size());
    for (const auto& entry : set.entries) out.push_back(entry.operation);
    return out;
}

bool matches_pattern(std::string_view pattern, std::string_view text) {
    // Iterative glob with backtracking to the last "*".
    std::size_t p = 0, t = 0;
    // star is the position of the last '*' seen. resume is the text position where that star's
    // current attempt began.
    std::size_t star = std::string_view::npos, resume = 0;
    while (t < text.size()) {
        // In a pattern, a '*' is always a wildcard, so there is no way to match a literal '*' in
        // the text.
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = t;
        } else if (p < pattern.size() && pattern[p] == text[t]) {
            ++p;
            ++t;
        } else if (star != std::string_view::npos) {
            // Backtrack: the star now covers text up to resume, and matching starts again from the
            // character after it.
            p = star + 1;
            t = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    // The text is used up, so only trailing stars may remain in the pattern. An empty pattern
    // therefore matches only an empty text.
    return p == pattern.size();
}

// The rules run from the broadest to the narrowest, and the first one that fails decides the
// message. A request from a listed window on a remote page is refused for its origin, even for an
// unknown operation.
Result<void> check_permission(const WindowPermissionSet& set, const PermissionRequest& request) {
    if (!contains(set.windows, request.window_label)) {
        return fail("the window " + quoted(request.window_label) +
                    " may not use the shell's operations");
    }
    // The origin comes from a flag the caller works out; set.origin is not consulted here.
    if (!request.page_is_local) {
        return fail("the shell's operations are open only to the program's own pages");
    }
    const PermissionEntry* entry = find_entry(set, request.operation);
    // A missing entry and an entry that leaves out this window give the same message.
    if (!entry || !contains(entry->windows, request.window_label)) {
        return fail("the shell operation " + quoted(request.operation) + " is not permitted");
    }
    if (request.operation == k_open_url) {
        // An absent address is refused here. A present but empty one reaches the patterns, and
        // each of them refuses it: with no text, p stops at the first non-star character.
        if (!request.url) return fail("opener.open_url needs an address");
        const auto& patterns = set.opener_allowed_patterns;
        const bool allowed = std::any_of(patterns.begin(), patterns.end(), [&](const auto& p) {
            return matches_pattern(p, *request.url);
        });
        if (!allowed) {
            return fail("the address " + quoted(*request.url) +
                        " is outside the opener's allowed addresses");
        }
    }
    // An empty success means the request is granted.
    return {};
}

}  // namespace corvessa
