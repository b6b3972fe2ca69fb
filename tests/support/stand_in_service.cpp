/*
 * Runs a cpp-httplib server on loopback behind a raw TCP relay, and records each request with its
 * headers in arrival order and spelling. Clients connect to the relay at m_port. Each relay thread
 * reads the request head and files its header lines under the local port of its own connection to
 * the server, then copies bytes both ways. The server's handler calls answer, which joins the body
 * and method with those filed headers by request.remote_port, records the request, and picks a
 * canned reply by path or the default; hold then delays or stalls it. Shared state sits under
 * m_mutex, m_changed signals new requests and stopping, and one byte on the wake pipe makes every
 * poll loop return so that stop can join the threads in order.
 */
#include "support/stand_in_service.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <stdexcept>

namespace corvessa::test {

namespace {

// Compares ASCII names ignoring letter case. The cast to unsigned char keeps std::tolower defined
// for bytes above 127.
bool same_name(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// On a failed call or a non-IPv4 address, ip and port are left as they were, so callers set a
// default first.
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

// The header lines of a raw request head, in order.
std::vector<std::pair<std::string, std::string>> header_lines(const std::string& raw) {
    std::vector<std::pair<std::string, std::string>> headers;
    size_t end = raw.find("\r\n\r\n");
    // For "GET / HTTP/1.1\r\nHost: a\r\n\r\n", end is 23 and at starts at 14. One pass reads
    // "Host: a" from 16 to 23, then at equals end and the loop stops.
    size_t at = raw.find("\r\n");  // past the request line
    while (at != std::string::npos && at < end) {
        at += 2;
        size_t eol = raw.find("\r\n", at);
        std::string line = raw.substr(at, eol - at);
        at = eol;
        size_t colon = line.find(':');
        // Lines without a colon are dropped, not kept with an empty name.
        if (colon == std::string::npos) continue;
        // Leading spaces and tabs are stripped from the value but trailing ones are kept; a name
        // with nothing after the colon gets an empty value.
        size_t value = line.find_first_not_of(" \t", colon + 1);
        headers.emplace_back(line.substr(0, colon),
                             value == std::string::npos ? "" : line.substr(value));
    }
    return headers;
}

// Waits until `sock` is ready for `events`, or the service's wake-up pipe is
// written; false on the wake-up, on a hang-up without data, or on an error.
bool ready(int sock, short events, int wake) {
    pollfd p[2] = {{sock, events, 0}, {wake, POLLIN, 0}};
    // A signal interrupting poll is retried, not treated as an error.
    while (::poll(p, 2, -1) < 0)
        if (errno != EINTR) return false;
    // Any activity on the wake pipe wins, even if the socket is ready too. A hang-up or error
    // counts as ready so that the following recv or send reports it.
    return p[1].revents == 0 && (p[0].revents & (events | POLLHUP | POLLERR)) != 0;
}

bool send_all(int sock, const char* data, size_t size, int wake) {
    while (size > 0) {
        if (!ready(sock, POLLOUT, wake)) return false;
        // MSG_NOSIGNAL makes a send to a closed peer fail with EPIPE instead of raising SIGPIPE in
        // the test process.
        ssize_t n = ::send(sock, data, size, MSG_NOSIGNAL);
        // Partial sends move the pointer forward and loop until all bytes are out.
        if (n <= 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// Reads what is there; 0 at the end of the stream, the wake-up or an error.
ssize_t receive(int sock, std::string& into, int wake) {
    char buffer[16384];
    if (!ready(sock, POLLIN, wake)) return 0;
    ssize_t n = ::recv(sock, buffer, sizeof buffer, 0);
    if (n > 0) into.append(buffer, static_cast<size_t>(n));
    // An error is folded into 0, so callers treat it like the end of the stream.
    return n > 0 ? n : 0;
}

int connect_local(int port) {
    int sock = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    if (sock >= 0 && ::connect(sock, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
        return sock;
    if (sock >= 0) ::close(sock);
    return -1;
}

int local_port(int sock) {
    std::string ip;
    int port = 0;
    address_of(sock, false, ip, port);
    return port;
}

}  // namespace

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

StandInService::StandInService() : m_server(std::make_unique<httplib::Server>()) {
    // One handler serves GET and POST on every path, running on the server's worker threads.
    auto handler = [this](const httplib::Request& request, httplib::Response& response) {
        CannedReply reply =
            answer(request.method, request.path, request.target, request.remote_port, request.body);
        // hold runs before the status is set, so a delay or stall comes before the response head
        // goes out.
        hold(reply);
        response.status = reply.status;
        // A body_delay takes precedence over chunked and endless when both are set.
        if (reply.body_delay.count() > 0) {
            // The head goes out at once; the body follows the delay.
            response.set_content_provider(
                reply.body.size(), reply.content_type,
                [this, reply](size_t offset, size_t length, httplib::DataSink& sink) {
                    // Only the first call, at offset 0, waits; wait returns early once the service
                    // stops.
                    if (offset == 0) wait(reply.body_delay);
                    return sink.write(reply.body.data() + offset, length);
                });
        } else if (reply.chunked || reply.endless) {
            // For an endless reply sink.done() is never called, so the provider keeps writing the
            // whole body again until a write fails.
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
    // One request per connection means each relay sees exactly one head, and each server-side
    // remote port maps to one request.
    m_server->set_keep_alive_max_count(1);
    m_server_port = m_server->bind_to_any_port("127.0.0.1");
    if (m_server_port <= 0) throw std::runtime_error("stand-in service could not bind");
    m_thread = std::thread([this] { m_server->listen_after_bind(); });
    while (!m_server->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds{1});
    listen_in_front();
}

StandInService::~StandInService() { stop(); }

// The library files headers in a sorted map, so the clients connect to a relay
// in front of it that reads their arrival order and spelling from the raw head.
void StandInService::listen_in_front() {
    // The wake pipe must exist before the accepting thread starts polling it.
    if (::pipe2(m_wake, O_CLOEXEC) != 0) throw std::runtime_error("stand-in service: no pipe");
    m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (m_listener < 0 ||
        ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(m_listener, SOMAXCONN) != 0)
        throw std::runtime_error("stand-in service could not bind");
    m_port = local_port(m_listener);
    m_accepting = std::thread([this] {
        // Accepting ends once the wake pipe is written; a failed accept just waits for the next
        // client.
        while (ready(m_listener, POLLIN, m_wake[0])) {
            int client = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) continue;
            // The lock keeps this append from racing with stop, which swaps m_relays out after
            // joining this thread.
            std::lock_guard lock(m_mutex);
            m_relays.emplace_back([this, client] { relay(client); });
        }
    });
}

// One connection: its head is noted under the port the server will see, then
// bytes go both ways until either side ends or the service stops.
void StandInService::relay(int client) {
    int server = connect_local(m_server_port);
    std::string head;
    // The head is read until the blank line; any body bytes that arrived with it are forwarded in
    // the same send.
    while (server >= 0 && head.find("\r\n\r\n") == std::string::npos)
        if (receive(client, head, m_wake[0]) == 0) break;
    if (server >= 0 && head.find("\r\n\r\n") != std::string::npos) {
        // The headers are filed before the head reaches the server, so they are already pending
        // when answer looks them up by the same port.
        note_headers(local_port(server), header_lines(head));
        bool open = send_all(server, head.data(), head.size(), m_wake[0]);
        while (open) {
            pollfd p[3] = {{client, POLLIN, 0}, {server, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
            if (::poll(p, 3, -1) < 0) {
                open = errno == EINTR;
                continue;
            }
            if (p[2].revents != 0) break;
            std::string data;
            // When both sides are readable the client is served first; the server side is read on
            // the next pass.
            int from = p[0].revents != 0 ? client : server;
            int to = from == client ? server : client;
            // The copying stops when either side ends or fails, or when the wake pipe is written.
            open = receive(from, data, m_wake[0]) > 0 &&
                   send_all(to, data.data(), data.size(), m_wake[0]);
        }
    }
    if (server >= 0) ::close(server);
    ::shutdown(client, SHUT_RDWR);
    ::close(client);
}

void StandInService::stop() {
    {
        std::lock_guard lock(m_mutex);
        // A second call, including the destructor's after an explicit stop, returns here at once.
        if (m_stopping) return;
        m_stopping = true;
    }
    // This releases stalled requests and cuts short any delays, so worker threads can finish.
    m_changed.notify_all();
    // The byte is never read, so the pipe stays readable for every later poll in every thread.
    if (m_wake[1] >= 0) (void)!::write(m_wake[1], "x", 1);
    if (m_accepting.joinable()) m_accepting.join();
    std::vector<std::thread> relays;
    {
        std::lock_guard lock(m_mutex);
        relays.swap(m_relays);
    }
    // Relays are joined before the server stops. The file descriptors are closed last, because the
    // threads poll them until they are joined.
    for (auto& relay : relays) relay.join();
    m_server->stop();
    if (m_thread.joinable()) m_thread.join();
    for (int fd : {m_listener, m_wake[0], m_wake[1]})
        if (fd >= 0) ::close(fd);
}

std::string StandInService::base_url() const {
    return "http://127.0.0.1:" + std::to_string(m_port) + kApiPath;
}

ServiceConfig StandInService::config(std::chrono::milliseconds timeout) const {
    return ServiceConfig{base_url(), kKey, timeout};
}

// A later call for the same path replaces the earlier reply.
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
    // answer notifies m_changed after each request, so the predicate is checked again as requests
    // arrive.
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
    // Headers stay empty when the relay filed none under this remote port.
    RecordedRequest request{method, target, {}, std::move(body)};
    if (auto it = m_pending_headers.find(remote_port); it != m_pending_headers.end()) {
        request.headers = std::move(it->second);
        m_pending_headers.erase(it);
    }
    m_requests.push_back(std::move(request));
    m_changed.notify_all();
    auto it = m_replies.find(path);
    // The reply is returned by copy, so a later reply() call does not change an answer already in
    // progress.
    return it != m_replies.end() ? it->second : m_default;
}

// Delays and stalls end early when the service stops, so nothing outlives it.
void StandInService::hold(const CannedReply& reply) {
    if (reply.stall) {
        std::unique_lock lock(m_mutex);
        // A stall has no deadline; only stop, by setting m_stopping, ends it.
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
