#pragma once

#include <cstdint>

#include "core/base/result.hpp"

namespace corvessa {

// Whether the program's own user serves 127.0.0.1:`port`, as the kernel
// reports it (/proc/net/tcp and tcp6): success when some socket listens
// where a connection to that address lands and every such socket belongs to
// this process's real uid; else what was found instead.
Result<void> own_user_listens_on(std::uint16_t port);

}  // namespace corvessa
