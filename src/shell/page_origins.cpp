#include "shell/page_origins.hpp"

#include <algorithm>

namespace corvessa {

namespace {

// The origin itself, or a path below it. What follows the origin decides:
// ":5173" may go on into ":51730", ".evil" or "@evil", a "/" may not.
bool within(std::string_view origin, std::string_view address) {
    if (!address.starts_with(origin)) return false;
    const std::string_view rest = address.substr(origin.size());
    return rest.empty() || rest.front() == '/';
}

}  // namespace

PageOrigins::PageOrigins(std::string_view dev_server) {
    m_admitted.emplace_back(kEmbeddedOrigin);
    if (!dev_server.empty()) m_admitted.emplace_back(dev_server);
}

bool PageOrigins::is_own_page(std::string_view address) const {
    return std::any_of(m_admitted.begin(), m_admitted.end(),
                       [&](const std::string& origin) { return within(origin, address); });
}

std::string PageOrigins::start_address(std::string_view page) const {
    while (!page.empty() && page.front() == '/') page.remove_prefix(1);
    // The development server, when there is one, comes last.
    return m_admitted.back() + "/" + std::string(page);
}

}  // namespace corvessa
