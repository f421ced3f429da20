// The list forms of a Serverless Framework service's functions and
// resources, merged as sls merges them before it reads either.
#include <map>
#include <string>
#include <vector>

#include "corbelixApi/contents.h"
#include "yamlcore/yaml.h"

namespace corbelixApi {

namespace {

// lodash's merge, which sls applies item by item: maps merge key by key,
// lists index by index, anything else is replaced by the later value.
yamlcore::Value merged(const yamlcore::Value& into, const yamlcore::Value& from) {
  if (into.IsMap() && from.IsMap()) {
    std::map<std::string, yamlcore::Value> out(into.AsMap().begin(), into.AsMap().end());
    for (const auto& [key, value] : from.AsMap()) {
      auto it = out.find(key.str());
      out[key.str()] = it == out.end() ? value : merged(it->second, value);
    }
    return yamlcore::Value(yamlcore::Map(out.begin(), out.end()));
  }
  if (into.IsList() && from.IsList()) {
    std::vector<yamlcore::Value> out(into.AsList().begin(), into.AsList().end());
    const yamlcore::List& items = from.AsList();
    for (size_t i = 0; i < items.size(); ++i) {
      if (i < out.size()) out[i] = merged(out[i], items[i]);
      else out.push_back(items[i]);
    }
    return yamlcore::Value(yamlcore::List(out.begin(), out.end()));
  }
  return from;
}

// The items of a list merged into one map. An item that is no map (an
// empty one, or a ${file(...)} reference the stored service text still
// holds) adds nothing that can be read.
template <typename T>
platform::Status decodeMerged(const yamlcore::UnmarshalFunc& decode, T* out) {
  std::vector<yamlcore::Value> items;
  if (auto st = decode(&items); !st.ok()) return st;
  yamlcore::Value all = yamlcore::Value::NewMap();
  for (const yamlcore::Value& item : items)
    if (item.IsMap()) all = merged(all, item);
  auto text = yamlcore::Marshal(all);
  if (!text) return text.error();
  return yamlcore::Unmarshal(*text, out);
}

bool isList(const yamlcore::UnmarshalFunc& decode) {
  yamlcore::Value v;
  return decode(&v).ok() && v.IsList();
}

struct resourcesDocument {
  std::map<std::string, CloudFormationResource> Resources;
  static void YamlFields(yamlcore::Fields<resourcesDocument>& f) {
    f.Field("Resources", &resourcesDocument::Resources, "yaml:\"Resources\"");
  }
};

}  // namespace

platform::Status ServerlessFunctions::UnmarshalYAML(const yamlcore::UnmarshalFunc& decode) {
  std::map<std::string, ServerlessFunction>& functions = *this;
  if (isList(decode)) return decodeMerged(decode, &functions);
  return decode(&functions);
}

platform::Status ServerlessResources::UnmarshalYAML(const yamlcore::UnmarshalFunc& decode) {
  resourcesDocument doc;
  platform::Status st = isList(decode) ? decodeMerged(decode, &doc) : decode(&doc);
  if (!st.ok()) return st;
  Resources = std::move(doc.Resources);
  return {};
}

}  // namespace corbelixApi
