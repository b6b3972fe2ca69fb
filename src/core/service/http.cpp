#include "core/service/http.hpp"

#include <curl/curl.h>
#include <iconv.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <utility>

#include "core/base/handle.hpp"
#include "core/base/utf8.hpp"

namespace corvessa::http {

namespace {

using Curl = Handle<CURL, curl_easy_cleanup>;
using Multi = Handle<CURLM, curl_multi_cleanup>;
using Clock = std::chrono::steady_clock;
using HeaderList = Handle<curl_slist, curl_slist_free_all>;
using Converter = Handle<void, iconv_close>;

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

enum class Method { Get, Post };

// libcurl wants its global set-up once per process before the first handle;
// doing it on first use keeps start-up free of it and is safe across threads.
const char* global_init_failure() {
    static std::once_flag once;
    static CURLcode code = CURLE_OK;
    std::call_once(once, [] { code = curl_global_init(CURL_GLOBAL_DEFAULT); });
    return code == CURLE_OK ? nullptr : curl_easy_strerror(code);
}

bool append_header(HeaderList& list, const std::string& line) {
    curl_slist* head = curl_slist_append(list.get(), line.c_str());
    if (!head) return false;
    list.release();
    list.reset(head);
    return true;
}

// The headers of ours, in the order they go out. "Expect:" with no value
// stops curl from adding its own "Expect: 100-continue" to larger bodies.
Result<HeaderList> request_headers(Method method, const std::string& key) {
    HeaderList list;
    bool ok = true;
    if (method == Method::Post) ok = append_header(list, "Content-Type: application/json");
    // "Name;" is curl's form for a header with an empty value.
    ok = ok && append_header(list, key.empty() ? "X-Corvessa-Key;" : "X-Corvessa-Key: " + key);
    ok = ok && append_header(list, "Expect:");
    if (!ok) return fail("could not build the request headers");
    return list;
}

std::string failure_text(CURL* curl, CURLcode code, const char* detail, const std::string& url) {
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    // A status means the head arrived, so the body is what failed.
    std::string text = status != 0 ? "Reading the reply from " + url + " failed: "
                                   : "Request to " + url + " failed: ";
    const char* summary = curl_easy_strerror(code);
    text += summary;
    if (detail[0] != '\0' && std::strcmp(detail, summary) != 0) {
        text += " (";
        text += detail;
        text += ")";
    }
    return text;
}

struct Transfer {
    CURL* curl = nullptr;
    std::size_t max_body = 0;
    std::string body;
    bool too_large = false;  // the body went past max_body
    char detail[CURL_ERROR_SIZE] = {};
    std::optional<Clock::time_point> head_at;  // when the final head ended
};

// curl calls this from C: nothing may escape it. Returning less than it gave
// makes the transfer fail with a write error. A body without a length given
// in advance (chunked) is bounded only here.
size_t collect_body(char* data, size_t size, size_t count, void* user) noexcept {
    auto* transfer = static_cast<Transfer*>(user);
    const size_t length = size * count;
    if (length > transfer->max_body - transfer->body.size()) {
        transfer->too_large = true;
        return 0;
    }
    try {
        transfer->body.append(data, length);
        return length;
    } catch (...) {
        return 0;
    }
}

// curl calls this from C for every head line; the blank line ends a head,
// and a 1xx head is followed by the real one.
size_t note_header(char* data, size_t size, size_t count, void* user) noexcept {
    auto* transfer = static_cast<Transfer*>(user);
    std::string_view line(data, size * count);
    if (!transfer->head_at && (line == "\r\n" || line == "\n")) {
        long status = 0;
        curl_easy_getinfo(transfer->curl, CURLINFO_RESPONSE_CODE, &status);
        if (status >= 200) transfer->head_at = Clock::now();
    }
    return size * count;
}

CURLcode configure(CURL* curl, Method method, const std::string& url, const std::string& json_body,
                   curl_slist* headers, Transfer& transfer) {
    CURLcode rc = CURLE_OK;
    auto set = [&](CURLoption option, auto value) {
        if (rc == CURLE_OK) rc = curl_easy_setopt(curl, option, value);
    };
    set(CURLOPT_ERRORBUFFER, transfer.detail);
    set(CURLOPT_URL, url.c_str());
    set(CURLOPT_HTTPHEADER, headers);
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_FORBID_REUSE, 1L);
    set(CURLOPT_FRESH_CONNECT, 1L);
    set(CURLOPT_WRITEFUNCTION, &collect_body);
    set(CURLOPT_WRITEDATA, static_cast<void*>(&transfer));
    // A length given in advance past the bound ends the call before the body.
    set(CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(transfer.max_body));
    set(CURLOPT_HEADERFUNCTION, &note_header);
    set(CURLOPT_HEADERDATA, static_cast<void*>(&transfer));
    if (method == Method::Post) {
        set(CURLOPT_POST, 1L);
        set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(json_body.size()));
        set(CURLOPT_POSTFIELDS, json_body.c_str());
    }
    return rc;
}

// Keeps an easy handle in a multi handle for one scope.
class Attached {
public:
    Attached(CURLM* multi, CURL* curl) : m_multi(multi), m_curl(curl) {}
    ~Attached() { curl_multi_remove_handle(m_multi, m_curl); }
    Attached(const Attached&) = delete;
    Attached& operator=(const Attached&) = delete;

private:
    CURLM* m_multi;
    CURL* m_curl;
};

CURLcode multi_failure(Transfer& transfer, CURLMcode code) {
    std::snprintf(transfer.detail, sizeof transfer.detail, "%s", curl_multi_strerror(code));
    return CURLE_FAILED_INIT;
}

// Runs the transfer with two bounds of `timeout`: one until the reply's head
// has arrived, then one more for the body. curl's own time-out bounds the
// whole exchange at once, so this loop keeps the clock instead.
CURLcode run(CURL* curl, Transfer& transfer, std::chrono::milliseconds timeout) {
    Multi multi(curl_multi_init());
    if (!multi) return CURLE_OUT_OF_MEMORY;
    if (CURLMcode mc = curl_multi_add_handle(multi.get(), curl); mc != CURLM_OK)
        return multi_failure(transfer, mc);
    Attached attached(multi.get(), curl);
    const Clock::time_point started = Clock::now();
    for (;;) {
        int running = 0;
        if (CURLMcode mc = curl_multi_perform(multi.get(), &running); mc != CURLM_OK)
            return multi_failure(transfer, mc);
        if (running == 0) break;
        Clock::time_point phase = transfer.head_at.value_or(started);
        auto left = std::chrono::ceil<std::chrono::milliseconds>(phase + timeout - Clock::now());
        if (left.count() <= 0) {
            auto spent =
                std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - phase);
            std::snprintf(transfer.detail, sizeof transfer.detail,
                          "Operation timed out after %lld milliseconds with %zu bytes received",
                          static_cast<long long>(spent.count()), transfer.body.size());
            return CURLE_OPERATION_TIMEDOUT;
        }
        if (CURLMcode mc =
                curl_multi_poll(multi.get(), nullptr, 0, static_cast<int>(left.count()), nullptr);
            mc != CURLM_OK)
            return multi_failure(transfer, mc);
    }
    int queued = 0;
    CURLMsg* message = curl_multi_info_read(multi.get(), &queued);
    return message && message->msg == CURLMSG_DONE ? message->data.result : CURLE_RECV_ERROR;
}

std::string content_type_of(CURL* curl) {
    char* type = nullptr;
    if (curl_easy_getinfo(curl, CURLINFO_CONTENT_TYPE, &type) != CURLE_OK || !type) return {};
    return type;
}

Result<Reply> perform(Method method, const ServiceConfig& config, const std::string& url,
                      const std::string& json_body) {
    if (const char* failure = global_init_failure())
        return fail(std::string("HTTP client could not be set up: ") + failure);
    // Declared before the handle, so they outlive it: curl keeps pointers to both.
    HeaderList headers = TRY(request_headers(method, config.key));
    Transfer transfer;
    Curl curl(curl_easy_init());
    if (!curl) return fail("HTTP client could not be built for " + url);
    transfer.curl = curl.get();
    transfer.max_body = config.max_body;

    CURLcode rc = configure(curl.get(), method, url, json_body, headers.get(), transfer);
    if (rc != CURLE_OK)
        return fail("HTTP client could not be set up for " + url + ": " + curl_easy_strerror(rc));
    rc = run(curl.get(), transfer, config.timeout);
    if (transfer.too_large) rc = CURLE_FILESIZE_EXCEEDED;
    if (rc == CURLE_FILESIZE_EXCEEDED)
        std::snprintf(transfer.detail, sizeof transfer.detail, "the body is larger than %zu bytes",
                      transfer.max_body);
    if (rc != CURLE_OK) return fail(failure_text(curl.get(), rc, transfer.detail, url));

    Reply reply;
    curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &reply.status);
    reply.body = decode_body(transfer.body, content_type_of(curl.get()));
    return reply;
}

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool equals_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

std::string_view trim(std::string_view s) {
    const char* blanks = " \t";
    size_t first = s.find_first_not_of(blanks);
    if (first == std::string_view::npos) return {};
    size_t last = s.find_last_not_of(blanks);
    return s.substr(first, last - first + 1);
}

// The value of the charset parameter of a media type, unquoted; empty when
// it names none.
std::string charset_of(std::string_view content_type) {
    size_t semicolon = content_type.find(';');
    while (semicolon != std::string_view::npos) {
        content_type.remove_prefix(semicolon + 1);
        semicolon = content_type.find(';');
        std::string_view parameter = trim(content_type.substr(0, semicolon));
        size_t equals = parameter.find('=');
        if (equals == std::string_view::npos) continue;
        if (!equals_ignoring_case(trim(parameter.substr(0, equals)), "charset")) continue;
        std::string_view value = trim(parameter.substr(equals + 1));
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.substr(1, value.size() - 2);
        return std::string(value);
    }
    return {};
}

bool is_utf8_label(std::string_view charset) {
    return charset.empty() || equals_ignoring_case(charset, "utf-8") ||
           equals_ignoring_case(charset, "utf8");
}

// Converts with iconv, putting U+FFFD for each byte the charset rejects; the
// output is checked again afterwards, so it need not be trusted here.
std::string convert_to_utf8(iconv_t converter, std::string_view raw) {
    std::string input(raw);
    std::string output;
    char* in = input.data();
    size_t in_left = input.size();
    char chunk[4096];
    while (in_left > 0) {
        char* out = chunk;
        size_t out_left = sizeof chunk;
        size_t done = iconv(converter, &in, &in_left, &out, &out_left);
        int error = errno;
        output.append(chunk, static_cast<size_t>(out - chunk));
        if (done != static_cast<size_t>(-1) || error == E2BIG) continue;
        output += kReplacement;
        if (error != EILSEQ) break;  // a sequence cut short at the end
        ++in;
        --in_left;
    }
    // Stateful charsets may still owe the bytes that end their shift state.
    char* out = chunk;
    size_t out_left = sizeof chunk;
    iconv(converter, nullptr, nullptr, &out, &out_left);
    output.append(chunk, static_cast<size_t>(out - chunk));
    return output;
}

}  // namespace

Result<Reply> get(const ServiceConfig& config, const std::string& url) {
    return perform(Method::Get, config, url, {});
}

Result<Reply> post_json(const ServiceConfig& config, const std::string& url,
                        const std::string& json_body) {
    return perform(Method::Post, config, url, json_body);
}

std::string decode_body(std::string_view raw, std::string_view content_type) {
    std::string charset = charset_of(content_type);
    if (is_utf8_label(charset)) return sanitize_utf8(raw);
    Converter converter(iconv_open("UTF-8", charset.c_str()));
    // An unknown charset: read it as UTF-8 rather than lose the body.
    if (converter.get() == reinterpret_cast<void*>(-1)) {
        converter.release();
        return sanitize_utf8(raw);
    }
    return sanitize_utf8(convert_to_utf8(converter.get(), raw));
}

}  // namespace corvessa::http
