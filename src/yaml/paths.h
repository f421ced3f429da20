// Reading and changing places in a template document: single keys, dotted
// map paths and expressions.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.h"
#include "yaml/document.h"

namespace yaml {

// The text under key: a value when it is text, nullopt when the key is
// missing or holds another kind. Fails with "input is not map from string,
// but %T" when m is no string-keyed map (an absent map is an empty one).
platform::Result<std::optional<std::string>> GetMapStringExists(const Document& m, std::string_view key);
platform::Result<std::optional<std::string>> GetMapStringExists(const MapRef& m, std::string_view key);
platform::Result<std::optional<std::string>> GetMapStringExists(const std::map<std::string, std::string>& m,
                                                               std::string_view key);

// GetMapStringExists with a missing or non-text value read as "".
platform::Result<std::string> GetMapString(const Document& m, std::string_view key);
platform::Result<std::string> GetMapString(const MapRef& m, std::string_view key);
platform::Result<std::string> GetMapString(const std::map<std::string, std::string>& m, std::string_view key);

// The live map under key; the absent map (null) for a missing or null value.
platform::Result<MapRef> GetMapMapping(const Document& m, std::string_view key);
platform::Result<MapRef> GetMapMapping(const MapRef& m, std::string_view key);

void SetMapString(Map& m, std::string_view key, std::string value);
void SetMapInterface(Map& m, std::string_view key, Document value);
void DeleteMapKey(Map& m, std::string_view key);
void DeleteMapKey(const MapRef& m, std::string_view key);  // absent: nothing

// Walks the "."-separated components from m, creating missing maps, and
// returns the last one. Maps created before a failing component stay.
platform::Result<MapRef> CreateMapPath(const Document& m, std::string_view path);
platform::Result<MapRef> CreateMapPath(const MapRef& m, std::string_view path);
// A map by value would be a copy: pass its MapRef.
platform::Result<MapRef> CreateMapPath(const Map& m, std::string_view path) = delete;

// Appends values to the list under the last component of path (creating the
// maps before it). A value there that is no list becomes the list's first
// item when convertToArray is set.
platform::Result<std::shared_ptr<List>> ConcatenateToArrayPath(const Document& m, std::string_view path,
                                                               const List& values, bool convertToArray);
platform::Result<std::shared_ptr<List>> ConcatenateToArrayPath(const MapRef& m, std::string_view path,
                                                               const List& values, bool convertToArray);
platform::Result<std::shared_ptr<List>> ConcatenateToArrayPath(const Map& m, std::string_view path,
                                                               const List& values, bool convertToArray) = delete;

// Evaluates an expression against data: a JSONPath rooted at "$" or "@"
// ("$.Resources.Api.Properties"), or a bare dotted name resolved from data
// ("Properties.DefinitionUri"). The value found is live. An expression
// that does not compile is an error; Eval gives it as "Failed to build
// evaluable: %s\n" with the code kBadExpression.
platform::Result<Document> Get(const Document& data, std::string_view path);
platform::Result<Document> Eval(const Document& data, std::string_view expr);

inline constexpr const char* kBadExpression = "yaml.BadExpression";

}  // namespace yaml
