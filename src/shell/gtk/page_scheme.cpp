/*
 * Serves the program's own pages to WebKit under the cv scheme. register_page_scheme marks the
 * scheme secure and CORS-enabled, then gives WebKit on_scheme_request with the asset table as its
 * data. Each request's address is turned into a key by asset_key and looked up in the table; the
 * reply is either the bytes or a not-found error.
 */
#include "shell/gtk/page_scheme.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/handle.hpp"
#include "shell/gtk/window_thread.hpp"

namespace corvessa::gtk {

namespace {

using GErrorHandle = Handle<GError, g_error_free>;

constexpr const char* kScheme = "cv";

void finish_not_found(WebKitURISchemeRequest* request, const std::string& what) {
    GErrorHandle error(
        g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found: %s", what.c_str()));
    webkit_uri_scheme_request_finish_error(request, error.get());
}

// The asset key a request address names: one fixed host, "/" is the main page.
std::optional<std::string> asset_key(const char* uri) {
    Handle<GUri, g_uri_unref> parsed(g_uri_parse(uri, G_URI_FLAGS_ENCODED, nullptr));
    if (!parsed) return std::nullopt;
    const char* host = g_uri_get_host(parsed.get());
    if (!host || std::string_view(host) != "app" || g_uri_get_port(parsed.get()) != -1 ||
        g_uri_get_userinfo(parsed.get()))
        return std::nullopt;
    std::string path = g_uri_get_path(parsed.get());
    if (path.empty() || path == "/") return "/index.html";
    return path;
}

void serve_asset(WebKitURISchemeRequest* request, const AssetTable& assets) {
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    std::optional<std::string> key = asset_key(uri ? uri : "");
    if (!key) return finish_not_found(request, uri ? uri : "");
    auto bytes = assets.get(*key);
    if (!bytes) return finish_not_found(request, *key);

    // The size is read before the move below, which leaves the table's result empty.
    gsize size = bytes->size();
    // The vector moves to the heap and is deleted by the GBytes' free function when its last
    // reference goes, so the stream can outlive this call without the bytes being copied.
    auto* owned = new std::vector<std::uint8_t>(std::move(*bytes));
    Handle<GBytes, g_bytes_unref> data(g_bytes_new_with_free_func(
        owned->data(), size, [](gpointer p) { delete static_cast<std::vector<std::uint8_t>*>(p); },
        owned));
    Handle<GInputStream, g_object_unref> stream(g_memory_input_stream_new_from_bytes(data.get()));
    Handle<WebKitURISchemeResponse, g_object_unref> response(
        webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(size)));
    std::string type(content_type_for(*key));
    webkit_uri_scheme_response_set_content_type(response.get(), type.c_str());
    webkit_uri_scheme_response_set_status(response.get(), 200, "OK");
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
    guarded([&] { serve_asset(request, *static_cast<const AssetTable*>(data)); });
}

}  // namespace

void register_page_scheme(WebKitWebContext* web, const AssetTable& assets) {
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web);
    webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
    // WebKit gets no destroy function and never frees the table; the const_cast only fits the
    // gpointer parameter.
    webkit_web_context_register_uri_scheme(web, kScheme, on_scheme_request,
                                           const_cast<AssetTable*>(&assets), nullptr);
}

}  // namespace corvessa::gtk
