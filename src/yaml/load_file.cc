// LoadFile: a small JSON or YAML key-value file as a string-keyed map.
#include <nlohmann/json.hpp>

#include "platform/format.h"
#include "platform/read_file.h"
#include "yaml/template.h"
#include "yamlcore/yaml.h"

namespace yaml {

namespace {

// JSON numbers all become floats.
Document fromJSON(const nlohmann::json& j) {
  // The switch recurses through arrays and objects, so nested values are converted before the
  // container that holds them is complete.
  switch (j.type()) {
    case nlohmann::json::value_t::null: return Document();
    case nlohmann::json::value_t::boolean: return Document(j.get<bool>());
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
    // Integers pass through double as well, so beyond 2^53 they are rounded: 9007199254740993 is
    // read as 9007199254740992.
    case nlohmann::json::value_t::number_float: return Document(j.get<double>());
    case nlohmann::json::value_t::string: return Document(j.get<std::string>());
    case nlohmann::json::value_t::array: {
      List l;
      l.reserve(j.size());
      for (const auto& e : j) l.push_back(fromJSON(e));
      return Document(std::move(l));
    }
    case nlohmann::json::value_t::object: {
      Document m = Document::NewMap();
      for (auto it = j.begin(); it != j.end(); ++it) m.AsMap()[it.key()] = fromJSON(it.value());
      return m;
    }
    default: return Document();
  }
}

// The length test has to come first: the subtraction is unsigned and would wrap for a string
// shorter than the suffix, as with "a.js" against ".json".
bool endsWith(const std::string& s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

template <typename... A>
platform::Error failLoad(std::string_view format, const A&... args) {
  return platform::Error{platform::Sprintf(format, args...), {}};
}

}  // namespace

platform::Result<MapRef> LoadFile(const std::string& filepath) {
  auto data = platform::ReadRegularFile(filepath);
  if (!data) return failLoad("Failed to load file: %s\n", data.error().message);
  Document doc;
  // The match is case-sensitive, so "a.JSON" is read as YAML.
  if (endsWith(filepath, ".json")) {
    nlohmann::json j;
    // The JSON parser throws on malformed text; catching here turns that into an error result like
    // the other failures.
    try {
      j = nlohmann::json::parse(*data);
    } catch (const nlohmann::json::exception& e) {
      return failLoad("Failed to unmarshal '%s' as json: %s\n", filepath, std::string(e.what()));
    }
    doc = fromJSON(j);
  } else if (auto st = yamlcore::Unmarshal(*data, &doc); !st.ok()) {
    return failLoad("Failed to unmarshal '%s' as yaml: %s\n", filepath, st.error().message);
  }
  // Text can parse well and still hold a list or a scalar at the top, which is refused here.
  if (!doc.IsMap()) return failLoad("Failed to unmarshal file '%s' as map[string]\n", filepath);
  // doc ends with this call, so the returned handle has to keep the map alive by itself.
  return doc.MapRef();
}

platform::Result<std::string> QuotedString(std::string_view input) {
  auto text = yamlcore::Marshal(Document(input));
  if (!text) return text.error();
  // This is a view into text, which must stay in scope until the trimmed part is copied out below.
  std::string_view s = *text;
  size_t b = s.find_first_not_of(" \t\n\r\v\f");
  // Output of nothing but white space becomes the empty string; the leading white space of any
  // other output is dropped.
  if (b == std::string_view::npos) return std::string();
  s.remove_prefix(b);
  // Only the document's own line end goes: the empty lines that end a
  // block kept whole ("|+") are part of the text.
  if (s.ends_with('\n')) s.remove_suffix(1);
  return std::string(s);
}

}  // namespace yaml
