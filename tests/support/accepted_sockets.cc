/*
 * Walks /proc/self/fd to find the process's own connected IPv4 sockets on a local port, then shuts
 * them down or resets one. Both enders pass a visitor to ForEachAcceptedSocket, and its return
 * value decides whether the walk goes on.
 */
#include "accepted_sockets.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

namespace testsupport {

void ForEachAcceptedSocket(int localPort, const std::function<bool(int fd, int peerPort)>& visit) {
  DIR* dir = opendir("/proc/self/fd");
  if (!dir) return;
  while (dirent* e = readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    int fd = std::atoi(e->d_name);
    sockaddr_in local{}, peer{};
    socklen_t ll = sizeof local, pl = sizeof peer;
    // A file or pipe fails here and is skipped; a listening socket has no peer, so it drops out at
    // getpeername.
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &ll) != 0 || local.sin_family != AF_INET) continue;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &pl) != 0) continue;
    if (ntohs(local.sin_port) == localPort && !visit(fd, ntohs(peer.sin_port))) break;
  }
  closedir(dir);
}

void ResetAcceptedConnection(int localPort, int remotePort) {
  int target = -1;
  ForEachAcceptedSocket(localPort, [&](int fd, int peerPort) {
    if (peerPort != remotePort) return true;
    target = fd;
    return false;
  });
  if (target < 0) return;
  linger l{1, 0};
  setsockopt(target, SOL_SOCKET, SO_LINGER, &l, sizeof l);
  int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (null < 0) return;
  // Replacing the number in one step leaves no moment in which another thread could be given it.
  dup2(null, target);
  close(null);
}

void ShutdownAcceptedConnections(int localPort) {
  ForEachAcceptedSocket(localPort, [](int fd, int) {
    shutdown(fd, SHUT_RDWR);
    return true;
  });
}

}  // namespace testsupport
