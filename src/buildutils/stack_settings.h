// The settings of the stack a run works on, as the service holds them: the
// template path, the hooks directory and the SAM CLI version it asks for.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "corbelixApi/stacks.h"

namespace buildutils {

// The stack record of the one stack a run works on, once fetched; the run
// keeps it and hands it to the calls below.
using StackRecordCache = std::optional<corbelixApi::StacksStackGetResult>;

// The template path and hooks directory: the given ones, else the stack's
// settings at the service, else "template.yaml" and "deployHooks". Prints
// "Using template at <path>" whenever it asks the service.
std::pair<std::string, std::string> FindStackSettings(StackRecordCache& stackRecord, const std::string& orgID,
                                                      const std::string& stackName, const std::string& templatePath,
                                                      const std::string& hooksDir);

// True when the sam tool nests the stacks itself (SAM CLI v1.20.0 or later,
// or no version asked for); false for the program's own nesting.
bool UsingSamNestedStacks(StackRecordCache& stackRecord, const std::string& orgID, const std::string& stackName);

// The SAM CLI version the stack's settings ask for; empty when none.
std::string GetCodebuildSamCliVersion(StackRecordCache& stackRecord, const std::string& orgID,
                                      const std::string& stackName);

}  // namespace buildutils
