// The command frame's names as the commands use them (cmd/frame/command.h
// says how a command is written).
#pragma once

#include "cmd/frame/command.h"

namespace cmd {

using frame::Args;
using frame::ArgsCheck;
using frame::ArgumentHookFn;
using frame::Command;
using frame::Flag;
using frame::FlagSet;
using frame::Registration;
using frame::RunHookFn;

using frame::ArbitraryArgs;
using frame::ClearInitializers;
using frame::ExactArgs;
using frame::MaximumNArgs;
using frame::MinimumNArgs;
using frame::ModuleOrder;
using frame::NoArgs;
using frame::OnInitialize;
using frame::RangeArgs;
using frame::RegisteredModules;
using frame::RunRegistrations;

}  // namespace cmd
