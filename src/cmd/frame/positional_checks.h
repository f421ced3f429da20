// The positional-argument checks a command record names in its Args.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "platform/result.h"

namespace cmd::frame {

class Command;
using Args = std::vector<std::string>;
using ArgsCheck = std::function<platform::Status(Command&, const Args&)>;

platform::Status NoArgs(Command& c, const Args& args);
platform::Status ArbitraryArgs(Command& c, const Args& args);
ArgsCheck ExactArgs(size_t n);
ArgsCheck MinimumNArgs(size_t n);
ArgsCheck MaximumNArgs(size_t n);
ArgsCheck RangeArgs(size_t min, size_t max);

}  // namespace cmd::frame
