/*
 * Opens TCP listening sockets on a port the kernel picks, either in the test process itself or in
 * a forked child that first drops to another uid and gid. listen_on binds with port zero and
 * port_of reads the chosen port back with getsockname. The child sends its port to the parent
 * through a pipe, then sleeps in pause() until the destructor kills and reaps it. free_port opens
 * a listener and closes it at once, giving a port that was free a moment ago.
 */
#include "support/listener.hpp"

#include <arpa/inet.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace corvessa::test {

namespace {

// A listening socket on a free port of `address`, or -1.
int listen_on(const std::string& address) {
    // Zero-initialised storage leaves the port at 0, so bind takes any free port on the address.
    sockaddr_storage storage{};
    socklen_t length = 0;
    int family = AF_INET;
    // A colon marks IPv6 text such as "::"; anything else is parsed as dotted IPv4, and text
    // inet_pton rejects gives -1 before any socket is opened.
    if (address.find(':') != std::string::npos) {
        family = AF_INET6;
        auto* six = reinterpret_cast<sockaddr_in6*>(&storage);
        six->sin6_family = AF_INET6;
        if (inet_pton(AF_INET6, address.c_str(), &six->sin6_addr) != 1) return -1;
        length = sizeof *six;
    } else {
        auto* four = reinterpret_cast<sockaddr_in*>(&storage);
        four->sin_family = AF_INET;
        if (inet_pton(AF_INET, address.c_str(), &four->sin_addr) != 1) return -1;
        length = sizeof *four;
    }
    const int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&storage), length) != 0 || ::listen(fd, 4) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

std::uint16_t port_of(int fd) {
    sockaddr_storage bound{};
    socklen_t length = sizeof bound;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length) != 0) return 0;
    // The port is stored in network byte order, so ntohs is needed for the host value.
    return ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port
                                             : reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
}

}  // namespace

TestListener::TestListener(const std::string& address) : m_socket(listen_on(address)) {
    EXPECT_GE(m_socket, 0) << "cannot listen on " << address << ": " << std::strerror(errno);
    // On failure m_port stays 0, which is what port() then reports.
    if (m_socket >= 0) m_port = port_of(m_socket);
}

TestListener::TestListener(const std::string& address, uid_t uid, gid_t gid) {
    // The pipe carries the child's two-byte port to the parent, whose read blocks until the child
    // writes it or exits.
    int report[2];
    if (::pipe(report) != 0) {
        ADD_FAILURE() << "pipe: " << std::strerror(errno);
        return;
    }
    m_child = ::fork();
    if (m_child == 0) {
        ::close(report[0]);
        // The order matters: once setuid drops root, setgroups and setgid would fail. Exiting here
        // leaves the parent's read with no bytes, so m_port becomes 0.
        if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0) _exit(1);
        const int fd = listen_on(address);
        // A child that cannot listen still reports 0, so the parent's check fails instead of
        // waiting.
        const std::uint16_t port = fd < 0 ? 0 : port_of(fd);
        if (::write(report[1], &port, sizeof port) != sizeof port) _exit(1);
        ::pause();
        _exit(0);
    }
    ::close(report[1]);
    // The parent has already closed its write end, so a child that dies early gives end of file
    // rather than a hang. A failed fork (m_child < 0) is also reported as port 0.
    if (m_child < 0 || ::read(report[0], &m_port, sizeof m_port) != sizeof m_port) m_port = 0;
    ::close(report[0]);
    EXPECT_NE(m_port, 0) << "no listener of uid " << uid << " on " << address;
}

TestListener::~TestListener() {
    if (m_socket >= 0) ::close(m_socket);
    // waitpid reaps the killed child so it does not stay behind as a zombie.
    if (m_child > 0) {
        ::kill(m_child, SIGKILL);
        ::waitpid(m_child, nullptr, 0);
    }
}

std::uint16_t free_port() {
    const int fd = listen_on("127.0.0.1");
    const std::uint16_t port = fd < 0 ? 0 : port_of(fd);
    if (fd >= 0) ::close(fd);
    return port;
}

}  // namespace corvessa::test
