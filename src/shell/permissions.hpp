#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.hpp"

namespace corvessa {

enum class PageOrigin { Local };

// One resolved grant: the operation ("group.operation"), its group, the
// origin it is admitted from and the windows it covers.
struct PermissionEntry {
    std::string operation;
    std::string group;
    PageOrigin origin = PageOrigin::Local;
    std::vector<std::string> windows;
};

// The one permission set of the program. Nothing is denied explicitly:
// whatever has no entry is refused.
struct WindowPermissionSet {
    std::vector<std::string> windows;                  // matched exactly
    PageOrigin origin = PageOrigin::Local;             // no remote page is admitted
    std::vector<PermissionEntry> entries;              // sorted by operation
    std::vector<std::string> opener_allowed_patterns;  // "*" matches any run of characters
};

struct PermissionRequest {
    std::string_view window_label;
    bool page_is_local;
    std::string_view operation;
    std::optional<std::string_view> url;  // for "opener.open_url"
};

// Builds the set afresh (the application context holds its own copy).
WindowPermissionSet resolve_window_permission_set();

// The same set, built once.
const WindowPermissionSet& window_permission_set();

// The granted operation names in sorted order.
std::vector<std::string_view> granted_operations(const WindowPermissionSet& set);

// Error texts say which rule refused the request.
Result<void> check_permission(const WindowPermissionSet& set, const PermissionRequest& request);

// "*" in a pattern matches any run of characters, the rest matches exactly.
bool matches_pattern(std::string_view pattern, std::string_view text);

}  // namespace corvessa
