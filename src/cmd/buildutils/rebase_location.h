// A relative artefact location of a template, rebased for a template that
// is read from another directory than the one it was written for.
#pragma once

#include <functional>
#include <string>

#include "yaml/document.h"

namespace buildutils {

// Replaces the text under key by rebased(text) when it is a relative
// location. S3 locations and absolute paths hold from anywhere and an empty
// text names nothing, so they stay as they are, as does any value that is
// not text.
void RebaseLocation(yaml::Map& properties, const std::string& key,
                    const std::function<std::string(const std::string&)>& rebased);

}  // namespace buildutils
