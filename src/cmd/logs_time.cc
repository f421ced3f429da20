// The time flags of logs and history.
#include <string>
#include <string_view>

#include "cmd/logs.h"
#include "cmd/colour_text.h"
#include "fatal/fatal.h"
#include "utils/times.h"

namespace cmd {

int64_t parseTime(const std::string& text, bool start) {
  std::string t = text;
  size_t tAt = t.find('T');
  if (tAt == std::string::npos) {
    t += start ? "T00:00:00Z" : "T23:59:59Z";
    tAt = t.find('T');
  }
  std::string_view clock = std::string_view(t).substr(tAt);
  if (clock.find_first_of("Z+-") == std::string_view::npos) t += "Z";
  auto parsed = utils::ParseRFC3339(t);
  if (!parsed) {
    colorError(errorText.Wrap("Failed to parse: %s\n"), parsed.error().message);
    fatal::Exit(1);
  }
  return parsed->seconds * 1000;
}

}  // namespace cmd
