#pragma once

#include <cstdint>
#include <ctime>
#include <functional>

namespace kivora::server {

// The time in Unix seconds. Routes and the mail sender read it only through the clock of their
// ServerContext, so a test can move time (code expiry, the repeat window, the hourly counts,
// retries of a failed send) instead of waiting for it.
using UnixClock = std::function<std::int64_t()>;

inline std::int64_t WallClockSeconds() { return static_cast<std::int64_t>(std::time(nullptr)); }

}  // namespace kivora::server
