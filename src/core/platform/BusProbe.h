#pragma once

#include <chrono>

namespace korvane::platform {

// Whether the session bus that DBUS_SESSION_BUS_ADDRESS (or the runtime
// folder's "bus") names answers the first step of a connection within
// `limit`. Qt's connection waits for that answer without end; a bus that
// accepts and never speaks (a stopped dbus-daemon) would hold the download
// for good. True as well where the address is one this check does not
// speak (not a Unix socket), and where there is no address at all, as the
// connection then fails at once by itself.
bool SessionBusAnswers(std::chrono::milliseconds limit);

// The same of the system bus that DBUS_SYSTEM_BUS_ADDRESS (or the standard
// socket) names, where logind is asked.
bool SystemBusAnswers(std::chrono::milliseconds limit);

} // namespace korvane::platform
