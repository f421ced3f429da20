#include "cmd/frame/positional_checks.h"

#include "cmd/frame/command.h"
#include "platform/format.h"

namespace cmd::frame {

platform::Status NoArgs(Command& c, const Args& args) {
  if (!args.empty())
    return platform::Status::Fail(platform::Sprintf("unknown command %q for %q", args[0], c.CommandPath()));
  return {};
}

platform::Status ArbitraryArgs(Command&, const Args&) { return {}; }

ArgsCheck ExactArgs(size_t n) {
  return [n](Command&, const Args& args) -> platform::Status {
    if (args.size() != n)
      return platform::Status::Fail(platform::Sprintf("accepts %d arg(s), received %d", n, args.size()));
    return {};
  };
}

ArgsCheck MinimumNArgs(size_t n) {
  return [n](Command&, const Args& args) -> platform::Status {
    if (args.size() < n)
      return platform::Status::Fail(platform::Sprintf("requires at least %d arg(s), only received %d", n, args.size()));
    return {};
  };
}

ArgsCheck MaximumNArgs(size_t n) {
  return [n](Command&, const Args& args) -> platform::Status {
    if (args.size() > n)
      return platform::Status::Fail(platform::Sprintf("accepts at most %d arg(s), received %d", n, args.size()));
    return {};
  };
}

ArgsCheck RangeArgs(size_t min, size_t max) {
  return [min, max](Command&, const Args& args) -> platform::Status {
    if (args.size() < min || args.size() > max)
      return platform::Status::Fail(
          platform::Sprintf("accepts between %d and %d arg(s), received %d", min, max, args.size()));
    return {};
  };
}

}  // namespace cmd::frame
