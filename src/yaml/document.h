// Template documents: the generic value tree that templates load into.
#pragma once

#include <memory>

#include "yamlcore/value.h"

namespace yaml {

// A template document is one generic value; its maps and lists are shared,
// so a part taken out of it stays live.
using Document = yamlcore::Value;
using Map = yamlcore::Map;
using List = yamlcore::List;

// A string-keyed map of a document, by reference. A null MapRef is the
// absent map: the reading operations take it as an empty map, the writing
// ones must not be given it.
using MapRef = std::shared_ptr<yamlcore::Map>;

}  // namespace yaml
