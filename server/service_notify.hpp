#pragma once

#include <string_view>

namespace kivora::server {

// Tells the service manager that started this process how it is doing ("READY=1", "STOPPING=1"),
// by one datagram to the socket $NOTIFY_SOCKET names (a path, or "@name" in the abstract
// namespace). Does nothing, and returns false, when the variable is unset or the send fails: a
// server started by hand has nobody to tell.
bool NotifyServiceManager(std::string_view state);

}  // namespace kivora::server
