#include "support/stand_in_service.hpp"

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <stdexcept>

namespace corvessa::test {

namespace {

constexpr int kSocketTimeoutMs = 5000;

bool same_name(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

bool wait_on(int sock, short events) {
    pollfd p{sock, events, 0};
    return ::poll(&p, 1, kSocketTimeoutMs) > 0;
}

void address_of(int sock, bool peer, std::string& ip, int& port) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    int rc = peer ? ::getpeername(sock, reinterpret_cast<sockaddr*>(&address), &length)
                  : ::getsockname(sock, reinterpret_cast<sockaddr*>(&address), &length);
    if (rc != 0 || address.ss_family != AF_INET) return;
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(&address);
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
    ip = text;
    port = ntohs(v4->sin_port);
}

// A plain socket stream that keeps a copy of every byte it reads: the server
// library files headers in a sorted map, so their arrival order is read back
// from the raw head instead.
class CopyingStream : public httplib::Stream {
public:
    explicit CopyingStream(int sock) : m_sock(sock) {}

    bool is_readable() const override { return wait_on(m_sock, POLLIN); }
    bool is_writable() const override { return wait_on(m_sock, POLLOUT); }
    ssize_t read(char* ptr, size_t size) override {
        if (!is_readable()) return -1;
        ssize_t n = ::recv(m_sock, ptr, size, 0);
        if (n > 0) m_copy.append(ptr, static_cast<size_t>(n));
        return n;
    }
    ssize_t write(const char* ptr, size_t size) override {
        if (!is_writable()) return -1;
        return ::send(m_sock, ptr, size, MSG_NOSIGNAL);
    }
    void get_remote_ip_and_port(std::string& ip, int& port) const override {
        address_of(m_sock, true, ip, port);
    }
    void get_local_ip_and_port(std::string& ip, int& port) const override {
        address_of(m_sock, false, ip, port);
    }
    socket_t socket() const override { return m_sock; }

    const std::string& copy() const { return m_copy; }

private:
    int m_sock;
    std::string m_copy;
};

// The header lines of a raw request head, in order.
std::vector<std::pair<std::string, std::string>> header_lines(const std::string& raw) {
    std::vector<std::pair<std::string, std::string>> headers;
    size_t end = raw.find("\r\n\r\n");
    size_t at = raw.find("\r\n");  // past the request line
    while (at != std::string::npos && at < end) {
        at += 2;
        size_t eol = raw.find("\r\n", at);
        std::string line = raw.substr(at, eol - at);
        at = eol;
        size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        size_t value = line.find_first_not_of(" \t", colon + 1);
        headers.emplace_back(line.substr(0, colon),
                             value == std::string::npos ? "" : line.substr(value));
    }
    return headers;
}

}  // namespace

// The library's server with one request per connection on a copying stream.
class RecordingServer : public httplib::Server {
public:
    explicit RecordingServer(StandInService& owner) : m_owner(owner) {}

private:
    bool process_and_close_socket(socket_t sock) override {
        CopyingStream stream(sock);
        bool closed = false;
        bool ok = process_request(stream, true, closed, [&](httplib::Request& request) {
            // The head has been read by now; the body not yet.
            m_owner.note_headers(request.remote_port, header_lines(stream.copy()));
        });
        ::shutdown(sock, SHUT_RDWR);
        ::close(sock);
        return ok;
    }

    StandInService& m_owner;
};

std::vector<std::string> RecordedRequest::header_names() const {
    std::vector<std::string> names;
    for (const auto& header : headers) names.push_back(header.first);
    return names;
}

std::vector<std::string> RecordedRequest::header_values(std::string_view name) const {
    std::vector<std::string> values;
    for (const auto& [key, value] : headers)
        if (same_name(key, name)) values.push_back(value);
    return values;
}

StandInService::StandInService() : m_server(std::make_unique<RecordingServer>(*this)) {
    auto handler = [this](const httplib::Request& request, httplib::Response& response) {
        CannedReply reply =
            answer(request.method, request.path, request.target, request.remote_port, request.body);
        hold(reply);
        response.status = reply.status;
        if (reply.body_delay.count() > 0) {
            // The head goes out at once; the body follows the delay.
            response.set_content_provider(
                reply.body.size(), reply.content_type,
                [this, reply](size_t offset, size_t length, httplib::DataSink& sink) {
                    if (offset == 0) wait(reply.body_delay);
                    return sink.write(reply.body.data() + offset, length);
                });
        } else if (reply.chunked || reply.endless) {
            response.set_chunked_content_provider(
                reply.content_type, [reply](size_t, httplib::DataSink& sink) {
                    // A client that leaves makes the write fail, which ends it.
                    if (!sink.write(reply.body.data(), reply.body.size())) return false;
                    if (!reply.endless) sink.done();
                    return true;
                });
        } else if (reply.content_type.empty()) {
            response.body = reply.body;
        } else {
            response.set_content(reply.body, reply.content_type);
        }
    };
    m_server->Get(".*", handler);
    m_server->Post(".*", handler);
    m_port = m_server->bind_to_any_port("127.0.0.1");
    if (m_port <= 0) throw std::runtime_error("stand-in service could not bind");
    m_thread = std::thread([this] { m_server->listen_after_bind(); });
    while (!m_server->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds{1});
}

StandInService::~StandInService() { stop(); }

void StandInService::stop() {
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_changed.notify_all();
    m_server->stop();
    if (m_thread.joinable()) m_thread.join();
}

std::string StandInService::base_url() const {
    return "http://127.0.0.1:" + std::to_string(m_port) + kApiPath;
}

ServiceConfig StandInService::config(std::chrono::milliseconds timeout) const {
    return ServiceConfig{base_url(), kKey, timeout};
}

void StandInService::reply(const std::string& path, CannedReply reply) {
    std::lock_guard lock(m_mutex);
    m_replies[path] = std::move(reply);
}

void StandInService::reply_to_all(CannedReply reply) {
    std::lock_guard lock(m_mutex);
    m_default = std::move(reply);
}

std::vector<RecordedRequest> StandInService::requests() const {
    std::lock_guard lock(m_mutex);
    return m_requests;
}

std::size_t StandInService::request_count() const {
    std::lock_guard lock(m_mutex);
    return m_requests.size();
}

bool StandInService::wait_for_requests(std::size_t count,
                                       std::chrono::milliseconds deadline) const {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, deadline, [&] { return m_requests.size() >= count; });
}

void StandInService::clear_requests() {
    std::lock_guard lock(m_mutex);
    m_requests.clear();
}

void StandInService::note_headers(int remote_port, Headers headers) {
    std::lock_guard lock(m_mutex);
    m_pending_headers[remote_port] = std::move(headers);
}

CannedReply StandInService::answer(const std::string& method, const std::string& path,
                                   const std::string& target, int remote_port, std::string body) {
    std::lock_guard lock(m_mutex);
    RecordedRequest request{method, target, {}, std::move(body)};
    if (auto it = m_pending_headers.find(remote_port); it != m_pending_headers.end()) {
        request.headers = std::move(it->second);
        m_pending_headers.erase(it);
    }
    m_requests.push_back(std::move(request));
    m_changed.notify_all();
    auto it = m_replies.find(path);
    return it != m_replies.end() ? it->second : m_default;
}

// Delays and stalls end early when the service stops, so nothing outlives it.
void StandInService::hold(const CannedReply& reply) {
    if (reply.stall) {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return m_stopping; });
    } else if (reply.delay.count() > 0) {
        wait(reply.delay);
    }
}

void StandInService::wait(std::chrono::milliseconds delay) {
    std::unique_lock lock(m_mutex);
    m_changed.wait_for(lock, delay, [&] { return m_stopping; });
}

}  // namespace corvessa::test
