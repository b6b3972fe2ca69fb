#include "shell/page_origins.hpp"

#include <charconv>
#include <cstdio>

#include "platform/listener.hpp"

namespace corvessa {

namespace {

// The origin itself, or a path below it. What follows the origin decides:
// ":5173" may go on into ":51730", ".evil" or "@evil", a "/" may not.
bool within(std::string_view origin, std::string_view address) {
    if (!address.starts_with(origin)) return false;
    const std::string_view rest = address.substr(origin.size());
    return rest.empty() || rest.front() == '/';
}

// The port of "http://127.0.0.1:PORT", which the build has checked.
std::uint16_t port_of(std::string_view server) {
    std::uint16_t port = 0;
    const std::string_view digits = server.substr(server.rfind(':') + 1);
    std::from_chars(digits.data(), digits.data() + digits.size(), port);
    return port;
}

}  // namespace

PageOrigins::PageOrigins(std::string_view dev_server)
    : m_dev_server(dev_server), m_dev_port(dev_server.empty() ? 0 : port_of(dev_server)) {}

bool PageOrigins::is_own_page(std::string_view address) const {
    if (within(kEmbeddedOrigin, address)) return true;
    if (m_dev_server.empty() || !within(m_dev_server, address)) return false;
    Result<void> owner = own_user_listens_on(m_dev_port);
    if (!owner)
        std::fprintf(stderr, "corvessa: refused a development page of %s: %s\n",
                     m_dev_server.c_str(), owner.error().c_str());
    return owner.ok();
}

std::string PageOrigins::start_address(std::string_view page) const {
    while (!page.empty() && page.front() == '/') page.remove_prefix(1);
    const std::string_view origin = m_dev_server.empty() ? kEmbeddedOrigin : m_dev_server;
    return std::string(origin) + "/" + std::string(page);
}

}  // namespace corvessa
