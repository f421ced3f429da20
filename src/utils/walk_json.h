// Addressing one element of a JSON document by a dotted key path such as
// database.tables[2].name.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "platform/result.h"

namespace utils {

// Splits one path component into its name and list index (-1 when it has
// none). A malformed component ends the process with status 1.
std::pair<std::string, int64_t> checkArrayIndexKey(const std::string& component);

// Walks the document (which must be an object) along the path. operation is
// "get", "set" or "delete": "get" returns the addressed value; "set" stores
// value there (only the last component may be created) and "delete" removes
// it, both changing the document in place and returning null. Every
// addressing failure is an error text.
platform::Result<nlohmann::json> WalkJson(nlohmann::json& document, const std::string& path,
                                          const std::string& operation, const nlohmann::json& value);

// The value as compact JSON on standard output, with no line break.
void PrintAsJson(const nlohmann::json& value);

}  // namespace utils
