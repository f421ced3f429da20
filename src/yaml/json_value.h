// Template documents from decoded JSON (service replies that carry template
// fragments).
#pragma once

#include <nlohmann/json.hpp>

#include "yaml/document.h"

namespace yaml {

// Objects become string-keyed maps; integers stay exact, other numbers are
// floats.
Document FromJSON(const nlohmann::ordered_json& j);

}  // namespace yaml
