// Settings-file format readers. Each parses a whole file into a map of
// top-level entries, or returns the reader's error text.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/result.h"
#include "quenlo/quenlo.h"

namespace quenlo {

// Deepest nesting of maps and lists that a reader accepts: deeper
// documents are refused as malformed before they can exhaust the stack.
constexpr int kMaxNesting = 512;
// Most bytes that references (${name}, $name) may add to one file's values:
// values that double a variable line by line would otherwise exhaust memory.
constexpr size_t kMaxExpansion = 1 << 20;

platform::Result<Value::Map> parseJSON(std::string_view text);
platform::Result<Value::Map> parseTOML(std::string_view text);
// The error of a TOML text whose dotted keys nest too deeply, checked before
// it is given to the TOML reader; every TOML text read goes through it.
std::optional<std::string> TOMLNestingError(std::string_view text);
// The error of a TOML text with a character where the TOML reader cannot
// tell whether it is white space; checked the same way.
std::optional<std::string> TOMLCharacterError(std::string_view text);
platform::Result<Value::Map> parseYAML(std::string_view text);
platform::Result<Value::Map> parseINI(std::string_view text);
platform::Result<Value::Map> parseHCL(std::string_view text);
platform::Result<Value::Map> parseDotenv(std::string_view text);

// Key/value pairs in file order, references expanded.
using PropertiesDoc = std::vector<std::pair<std::string, std::string>>;
platform::Result<PropertiesDoc> parseProperties(std::string_view text);

}  // namespace quenlo
