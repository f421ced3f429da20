// Fn::ForEach::<name> entries of a template's Resources (the
// AWS::LanguageExtensions transform): a loop that CloudFormation expands
// into resources, not a resource. The template steps leave it as it is.
#pragma once

#include <string_view>

namespace buildutils {

inline bool IsForEach(std::string_view logicalID) { return logicalID.rfind("Fn::ForEach::", 0) == 0; }

}  // namespace buildutils
