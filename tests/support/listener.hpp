#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

namespace corvessa::test {

// A TCP socket listening on a free port of `address` (127.0.0.1, 0.0.0.0 or
// ::), in this process, or in a child process that runs as `uid` (which
// needs root). Ended with the object.
class TestListener {
public:
    explicit TestListener(const std::string& address = "127.0.0.1");
    TestListener(const std::string& address, uid_t uid, gid_t gid);
    ~TestListener();
    TestListener(const TestListener&) = delete;
    TestListener& operator=(const TestListener&) = delete;

    std::uint16_t port() const { return m_port; }

private:
    int m_socket = -1;
    pid_t m_child = -1;
    std::uint16_t m_port = 0;
};

// A port on which nothing listens now.
std::uint16_t free_port();

}  // namespace corvessa::test
