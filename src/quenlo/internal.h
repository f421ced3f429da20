// Helpers shared by the registry's files; not part of the interface.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quenlo/quenlo.h"

namespace quenlo {

// Unicode case mapping of UTF-8 text; invalid bytes are kept as they are.
std::string toLower(std::string_view s);
std::string toUpper(std::string_view s);

std::vector<std::string_view> splitKey(std::string_view key, std::string_view delim);

// The map that holds the last key of path, made on the way: a missing step
// or one that is not a map becomes an empty map.
Value::Map& mapForLastKey(Value::Map& root, const std::vector<std::string_view>& path);

// Integer text with an optional sign and base prefixes (0x, 0o, 0b, a bare
// leading 0 for octal) and "_" between digits; nullopt when not valid or out of range.
std::optional<int64_t> parseIntText(std::string_view s);

// The first RFC 4180 record of the text; nullopt when there is none or it is malformed.
std::optional<std::vector<std::string>> readAsCSV(std::string_view s);
std::optional<Value::Map> stringToStringConv(std::string_view s);

// A flag's value text read by its type name.
Value flagValueByType(const FlagValue& flag);

// Nested search of a path in a map; Nil when absent.
const Value* searchMap(const Value::Map& m, const std::vector<std::string_view>& path, size_t from = 0);
const Value* searchMapWithPathPrefixes(const Value::Map& m, const std::vector<std::string_view>& path,
                                       size_t from, std::string_view delim);

// A copy of the map with every key in lower case at every level.
Value::Map copyAndInsensitiviseMap(const Value::Map& m);
void insensitiviseMap(Value::Map& m);

// One error-level diagnostic line on standard output.
void logError(std::string_view text);

}  // namespace quenlo
