// A serverless function's properties as the sam tool reads them: a
// property the function does not set comes from the template's
// Globals.Function section.
#pragma once

#include <string>
#include <string_view>

#include "yaml/document.h"

namespace buildutils {

// The function's own value under key (properties may be the absent map),
// else Globals.Function's; null when neither sets it.
yaml::Document FunctionProperty(const yaml::Document& tmpl, const yaml::MapRef& properties, std::string_view key);

// FunctionProperty as text: empty when it is absent or not text.
std::string FunctionText(const yaml::Document& tmpl, const yaml::MapRef& properties, std::string_view key);

}  // namespace buildutils
