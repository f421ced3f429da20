// LoadTemplate: file to node tree, short forms expanded, re-encoded, decoded
// into a document, and maps with other keys made string-keyed.
#include <algorithm>

#include "platform/format.h"
#include "utils/fs.h"
#include "yaml/internal.h"
#include "yaml/template.h"
#include "yamlcore/yaml.h"

namespace yaml {

platform::Result<std::string> readTemplateFile(const std::string& path) { return utils::FsWrapper->ReadFile(path); }

platform::Result<std::string> expandIntrinsics(std::string_view data) {
  yamlcore::Node parsed;
  if (auto st = yamlcore::Unmarshal(data, &parsed); !st.ok()) return st.error();
  if (parsed.Kind == 0) return platform::Result<std::string>::Fail("template holds no YAML document");
  auto doc = searchAndExpand(std::make_shared<yamlcore::Node>(std::move(parsed)));
  return encodeTree(*doc);
}

Document massage(const Document& data) {
  if (data.IsList()) {
    for (Document& item : data.AsList()) item = massage(item);
    return data;
  }
  if (data.IsMapAny()) {
    Document out = Document::NewMap();
    Map& m = out.AsMap();
    for (const auto& [k, v] : data.AsMapAny()) m[k.String()] = massage(v);
    return out;
  }
  return data;
}

platform::Result<Document> LoadTemplate(const std::string& filepath) {
  using R = platform::Result<Document>;
  // Slashes are already this platform's separator.
  auto data = readTemplateFile(filepath);
  if (!data) return R::Fail(platform::Sprintf("Failed to load template: %v\n", data.error().message));
  auto expanded = expandIntrinsics(*data);
  if (!expanded) return R::Fail(platform::Sprintf("Failed to process template intrinsics: %v", expanded.error().message));
  Document doc;
  if (auto st = yamlcore::Unmarshal(*expanded, &doc); !st.ok())
    return R::Fail(platform::Sprintf("Failed to unmarshal template yaml: %v", st.error().message));
  return massage(doc);
}

}  // namespace yaml
