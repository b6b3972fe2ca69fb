#pragma once

#include <webkit2/webkit2.h>

#include "shell/assets.hpp"

namespace corvessa::gtk {

// Serves the program's own pages from `assets` at cv://app/, a secure,
// CORS-enabled scheme of `web`. The table must outlive the context.
void register_page_scheme(WebKitWebContext* web, const AssetTable& assets);

}  // namespace corvessa::gtk
