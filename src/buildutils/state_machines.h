// The state-machine step after packaging: the source template with each
// state machine's DefinitionUri taken from the packaged template.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/format.h"
#include "platform/result.h"

namespace buildutils {

// Reports a failed step with the format and its arguments and ends the
// process; it must not return.
using HandleError =
    std::function<void(const platform::Error& err, std::string_view format, const std::vector<platform::Arg>& args)>;

// The template to describe in the deployment information: the source
// template itself when no state machine has a packaged DefinitionUri, else
// a new file in the temporary directory ("corbelix" and digits, mode 0600,
// YAML) that the caller owns.
std::string UpdateStateMachineDefinitions(const std::string& originalTemplateFile,
                                          const std::string& packagedTemplateFile, const HandleError& handleError);

}  // namespace buildutils
