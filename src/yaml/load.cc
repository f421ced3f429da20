// LoadTemplate: file to node tree, short forms expanded, decoded into a
// document, and maps with other keys made string-keyed.
#include <algorithm>

#include "platform/format.h"
#include "platform/hot.h"
#include "platform/file_view.h"
#include "yaml/internal.h"
#include "yaml/template.h"
#include "yamlcore/yaml.h"

namespace yaml {

namespace {

platform::Result<std::shared_ptr<yamlcore::Node>> parseAndExpand(std::string_view data) {
  using R = platform::Result<std::shared_ptr<yamlcore::Node>>;
  yamlcore::Node parsed;
  if (auto st = yamlcore::Unmarshal(data, &parsed); !st.ok()) return R(st.error());
  if (parsed.Kind == 0) return R::Fail("template holds no YAML document");
  try {
    return searchAndExpand(std::make_shared<yamlcore::Node>(std::move(parsed)));
  } catch (invalidShortForm& e) {
    return R::Fail(std::move(e.message), kInvalidShortForm);
  }
}

}  // namespace

platform::Result<std::string> expandIntrinsics(std::string_view data) {
  auto doc = parseAndExpand(data);
  if (!doc) return doc.error();
  return encodeTree(**doc);
}

PLATFORM_HOT Document massage(const Document& data) {
  if (data.IsList()) {
    // Only lists and maps with other keys change; the rest stays as it is.
    for (Document& item : data.AsList())
      if (item.IsList() || item.IsMapAny()) item = massage(item);
    return data;
  }
  if (data.IsMapAny()) {
    Document out = Document::NewMap();
    Map& m = out.AsMap();
    for (const auto& [k, v] : data.AsMapAny()) {
      // A number key keeps the text it was written with, and is written
      // plain again: a YAML 1.1 reader reads the number it read before, as
      // it does a boolean.
      const std::string* spelling = k.Spelling();
      const bool plain = k.IsString() ? k.Plain() : k.IsInt() || k.IsUint() || k.IsFloat() || k.IsBool();
      m.insert_or_assign(yamlcore::Key(spelling ? *spelling : k.String(), plain), massage(v));
    }
    return out;
  }
  return data;
}

namespace {

PLATFORM_HOT platform::Result<Document> loadTemplateText(std::string_view data) {
  using R = platform::Result<Document>;
  if (auto doc = decodeExpanded(data)) return massage(*doc);
  auto expanded = parseAndExpand(data);
  if (!expanded && expanded.error().code == kInvalidShortForm) return expanded.error();
  if (!expanded) {
    return R::Fail(platform::Sprintf("Failed to process template intrinsics: %v", expanded.error().message));
  }
  // The document is decoded from the expanded tree itself.
  Document doc;
  if (auto st = (*expanded)->Decode(&doc); !st.ok()) {
    // Decoding errors name lines of the expanded tree's YAML text; only a
    // failing load writes it to say where.
    auto text = encodeTree(**expanded);
    if (!text) return R::Fail(platform::Sprintf("Failed to process template intrinsics: %v", text.error().message));
    doc = Document();
    st = yamlcore::Unmarshal(*text, &doc);
    if (st.ok()) st = (*expanded)->Decode(&doc);
    return R::Fail(platform::Sprintf("Failed to unmarshal template yaml: %v", st.error().message));
  }
  return massage(doc);
}

}  // namespace

PLATFORM_HOT platform::Result<Document> LoadTemplate(const std::string& filepath) {
  // Slashes are already this platform's separator.
  auto loaded = platform::UseRegularFile(filepath, loadTemplateText);
  if (!loaded) {
    return platform::Result<Document>::Fail(platform::Sprintf("Failed to load template: %v\n", loaded.error().message));
  }
  return std::move(*loaded);
}

}  // namespace yaml
