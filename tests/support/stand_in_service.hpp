#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "core/env.hpp"

namespace httplib {
class Server;
}

namespace corvessa::test {

// One request as the stand-in received it.
struct RecordedRequest {
    std::string method;
    std::string target;  // path with its query, exactly as sent
    // Every header line in the order it arrived, names as the client spelt them.
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    std::vector<std::string> header_names() const;
    // The values of every header named `name` (any letter case), in order.
    std::vector<std::string> header_values(std::string_view name) const;
};

// How the stand-in answers one path.
struct CannedReply {
    int status = 200;
    std::string body = R"({"success":true})";
    std::string content_type = "application/json";  // empty: no Content-Type header
    std::chrono::milliseconds delay{0};             // before the head
    std::chrono::milliseconds body_delay{0};        // after the head, before the body
    bool stall = false;    // hold the request, unanswered, until the service stops
    bool chunked = false;  // the body in chunks, with no length given in advance
    bool endless = false;  // chunked, the body again and again until the client leaves
};

// The maker's web service as the tests see it: a real HTTP server on
// 127.0.0.1 at a free port, on its own thread, listening once constructed.
// It records every request and answers each path as the test says (by
// default 200 with {"success":true}). Safe to use from any thread. Each held
// (stalled or delayed) request takes one of the server's worker threads (at
// least 8), and every connection carries exactly one request.
class StandInService {
public:
    static constexpr const char* kKey = "orchid-lantern-river-stone";
    static constexpr const char* kApiPath = "/api";

    StandInService();
    ~StandInService();
    StandInService(const StandInService&) = delete;
    StandInService& operator=(const StandInService&) = delete;

    int port() const { return m_port; }
    // "http://127.0.0.1:<port>/api"
    std::string base_url() const;
    // The client's settings for this stand-in, with the test key.
    ServiceConfig config(std::chrono::milliseconds timeout = std::chrono::seconds{5}) const;

    // `path` is the request path without its query, e.g. "/api/stats.php".
    void reply(const std::string& path, CannedReply reply);
    // The answer for every path that has none of its own.
    void reply_to_all(CannedReply reply);

    std::vector<RecordedRequest> requests() const;
    std::size_t request_count() const;
    // Waits until at least `count` requests have arrived; false on time-out.
    bool wait_for_requests(std::size_t count,
                           std::chrono::milliseconds deadline = std::chrono::seconds{30}) const;
    void clear_requests();

    // Releases held requests and stops listening; the destructor does it too.
    void stop();

private:
    using Headers = std::vector<std::pair<std::string, std::string>>;

    void listen_in_front();
    void relay(int client);
    // Called by the relays and the server's worker threads.
    void note_headers(int remote_port, Headers headers);
    CannedReply answer(const std::string& method, const std::string& path,
                       const std::string& target, int remote_port, std::string body);
    void hold(const CannedReply& reply);
    void wait(std::chrono::milliseconds delay);

    std::unique_ptr<httplib::Server> m_server;
    std::thread m_thread;
    int m_server_port = 0;
    int m_port = 0;  // the relay's, which the clients use
    int m_listener = -1;
    int m_wake[2] = {-1, -1};  // written once, when the service stops
    std::thread m_accepting;
    std::vector<std::thread> m_relays;

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    bool m_stopping = false;
    std::vector<RecordedRequest> m_requests;
    std::map<int, Headers> m_pending_headers;  // by the port the server sees, until answered
    std::map<std::string, CannedReply> m_replies;
    CannedReply m_default;
};

}  // namespace corvessa::test
