#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace corvessa {

// The origins of the program's own pages: the embedded pages at cv://app, and
// in a development build the development server's ("http://127.0.0.1:PORT",
// no trailing "/"). An address is matched as the web view writes a document's
// address (lower-case scheme and host, no default port), by exact origin and
// never by prefix: "http://127.0.0.1:51730" is not "http://127.0.0.1:5173".
// A development server's page is the program's own only while the socket
// listening on that port belongs to the program's user: once `make dev`'s
// server has ended, another user's process may take the port.
class PageOrigins {
public:
    // An empty `dev_server` makes a finished build's: the embedded pages only.
    explicit PageOrigins(std::string_view dev_server);

    // Whether a document at `address` is one of the program's own pages. A
    // development page refused for its server's owner says why on stderr.
    bool is_own_page(std::string_view address) const;

    // Where a window loads `page` ("index.html"): the development server when
    // there is one, else the embedded pages.
    std::string start_address(std::string_view page) const;

private:
    std::string m_dev_server;
    std::uint16_t m_dev_port = 0;
};

// The embedded pages' origin, served by the shell's own scheme.
inline constexpr std::string_view kEmbeddedOrigin = "cv://app";

}  // namespace corvessa
