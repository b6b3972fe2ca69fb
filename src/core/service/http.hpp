#pragma once

#include <string>
#include <string_view>

#include "core/base/result.hpp"
#include "core/env.hpp"

namespace corvessa::http {

// A reply read to its end: the status code and the body decoded to UTF-8.
struct Reply {
    long status = 0;
    std::string body;
};

// One blocking request on a client built for it alone and dropped after it.
// The only headers of ours are the JSON content type (POST) and the service
// key; the failure texts name what failed and the address, never the key.
Result<Reply> get(const ServiceConfig& config, const std::string& url);
Result<Reply> post_json(const ServiceConfig& config, const std::string& url,
                        const std::string& json_body);

// Decodes a body by the charset named in `content_type` (UTF-8 when none);
// bytes that do not decode become U+FFFD.
std::string decode_body(std::string_view raw, std::string_view content_type);

}  // namespace corvessa::http
