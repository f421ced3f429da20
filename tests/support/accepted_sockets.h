// Finds and ends the connections a listener of this process accepted, so
// that a server waiting on an idle keep-alive connection stops at once.
#pragma once

#include <functional>

namespace testsupport {

// Calls visit with each connected TCP socket of this process whose local
// port is localPort, and the port of its peer, until visit returns false.
void ForEachAcceptedSocket(int localPort, const std::function<bool(int fd, int peerPort)>& visit);

// Shuts down every connected TCP socket of this process whose local port
// is localPort.
void ShutdownAcceptedConnections(int localPort);

// Resets the connection of localPort whose peer is at remotePort: its last
// close sends RST. The descriptor is swapped for /dev/null so the server's
// own later writes and close stay harmless.
void ResetAcceptedConnection(int localPort, int remotePort);

}  // namespace testsupport
