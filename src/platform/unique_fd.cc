#include "platform/unique_fd.h"

#include <unistd.h>

#include "platform/hot.h"

namespace platform {

PLATFORM_HOT void UniqueFd::reset(int fd) {
  int old = std::exchange(fd_, fd);
  // Never retried: after EINTR the descriptor is gone on Linux.
  if (old >= 0 && old != fd) ::close(old);
}

int UniqueFd::Close() {
  int old = release();
  return old >= 0 ? ::close(old) : 0;
}

}  // namespace platform
