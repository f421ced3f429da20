// Settings-file format readers. Each parses a whole file into a map of
// top-level entries, or returns the reader's error text.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/result.h"
#include "quenlo/quenlo.h"

namespace quenlo {

platform::Result<Value::Map> parseJSON(std::string_view text);
platform::Result<Value::Map> parseTOML(std::string_view text);
platform::Result<Value::Map> parseYAML(std::string_view text);
platform::Result<Value::Map> parseINI(std::string_view text);
platform::Result<Value::Map> parseHCL(std::string_view text);
platform::Result<Value::Map> parseDotenv(std::string_view text);

// Key/value pairs in file order, references expanded.
using PropertiesDoc = std::vector<std::pair<std::string, std::string>>;
platform::Result<PropertiesDoc> parseProperties(std::string_view text);

}  // namespace quenlo
