/*
 * Writes a local-time ERROR line to standard output, built whole so that it goes out in one write,
 * then flushed so it does not linger in the buffer.
 */
#include <cstdio>
#include <ctime>
#include <string>

#include "quenlo/internal.h"

namespace quenlo {

void logError(std::string_view text) {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S", &local);
  std::string line = "ERROR " + std::string(stamp) + " " + std::string(text) + "\n";
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

}  // namespace quenlo
