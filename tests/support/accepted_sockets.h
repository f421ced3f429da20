// Ends the connections a listener of this process accepted, so that a
// server waiting on an idle keep-alive connection stops at once.
#pragma once

namespace testsupport {

// Shuts down every connected TCP socket of this process whose local port
// is localPort.
void ShutdownAcceptedConnections(int localPort);

}  // namespace testsupport
