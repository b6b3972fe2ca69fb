#include "platform/listener.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace corvessa {

namespace {

constexpr std::string_view kListening = "0A";  // TCP_LISTEN in the "st" column

std::optional<std::uint32_t> hex_word(std::string_view text) {
    std::uint32_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// The kernel prints an address as the 32-bit words of its bytes in memory
// order, each in hex: compared as words, the byte order needs no thought.
template <class Address>
std::array<std::uint32_t, sizeof(Address) / 4> words_of(const Address& address) {
    std::array<std::uint32_t, sizeof(Address) / 4> words{};
    std::memcpy(words.data(), &address, sizeof(Address));
    return words;
}

// The local addresses whose listener takes a connection to 127.0.0.1: that
// address itself, or any address (an IPv6 one may be dual-stack).
std::vector<std::string> loopback_catchers() {
    std::vector<std::string> out;
    auto add = [&](const auto& words) {
        std::string text;
        char word[9];
        for (std::uint32_t w : words) {
            std::snprintf(word, sizeof word, "%08X", w);
            text += word;
        }
        out.push_back(text);
    };
    in_addr loopback{htonl(INADDR_LOOPBACK)};
    in_addr any{htonl(INADDR_ANY)};
    in6_addr mapped{};
    mapped.s6_addr[10] = mapped.s6_addr[11] = 0xff;
    std::memcpy(&mapped.s6_addr[12], &loopback, 4);
    add(words_of(loopback));
    add(words_of(any));
    add(words_of(in6addr_any));
    add(words_of(mapped));
    return out;
}

struct Listeners {
    std::size_t count = 0;
    std::optional<unsigned long> stranger;  // the uid of one that is not ours
};

// Columns: sl, local_address, rem_address, st, tx:rx, tr:when, retrnsmt, uid, ...
void scan(const char* table, std::uint16_t port, Listeners& found) {
    static const std::vector<std::string> catchers = loopback_catchers();
    std::ifstream file(table);
    std::string line;
    std::getline(file, line);  // the heading
    while (std::getline(file, line)) {
        std::istringstream columns(line);
        std::string slot, local, remote, state, queues, timer, retransmits;
        unsigned long uid = 0;
        if (!(columns >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid))
            continue;
        const std::size_t colon = local.rfind(':');
        if (state != kListening || colon == std::string::npos) continue;
        const auto listening_port = hex_word(std::string_view(local).substr(colon + 1));
        if (listening_port != port) continue;
        const std::string address = local.substr(0, colon);
        if (std::find(catchers.begin(), catchers.end(), address) == catchers.end()) continue;
        ++found.count;
        if (uid != getuid()) found.stranger = uid;
    }
}

}  // namespace

Result<void> own_user_listens_on(std::uint16_t port) {
    Listeners found;
    scan("/proc/net/tcp", port, found);
    scan("/proc/net/tcp6", port, found);
    const std::string where = "127.0.0.1:" + std::to_string(port);
    if (found.stranger)
        return fail(where + " is served by uid " + std::to_string(*found.stranger) +
                    ", not by this user (uid " + std::to_string(getuid()) + ")");
    if (found.count == 0) return fail("nothing listens on " + where);
    return {};
}

}  // namespace corvessa
