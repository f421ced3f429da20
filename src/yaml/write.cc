// WriteTemplate: the document rendered in memory as JSON or YAML, then put
// in place with one rename.
#include <cstdio>

#include "platform/atomic_file.h"
#include "platform/format.h"
#include "yaml/internal.h"
#include "yaml/template.h"
#include "yamlcore/yaml.h"

namespace yaml {

namespace {

// A dot counts only in the last path component: "out/t.packaged.json" gives ".json", while
// "v1.2/template" gives "" because a separator follows the dot.
std::string extension(const std::string& path) {
  size_t dot = path.rfind('.');
  if (dot == std::string::npos || path.find_first_of("/\\", dot) != std::string::npos) return "";
  return path.substr(dot);
}

template <typename... A>
platform::Status failWrite(std::string_view format, const A&... args) {
  return platform::Status::Fail(platform::Sprintf(format, args...));
}

// The encoder writes through w into text, so both are declared before it and outlive it.
platform::Result<std::string> renderYAML(const std::function<platform::Status(yamlcore::Encoder&)>& encode) {
  std::string text;
  stringWriter w(text);
  yamlcore::Encoder enc = yamlcore::NewEncoder(w);
  enc.SetIndent(2);
  platform::Status st = encode(enc);
  // The document is out once encoded; a failure of closing is ignored.
  (void)enc.Close();
  // The status of the encoding is looked at only after closing; on failure the partly written text
  // is dropped.
  if (!st.ok()) return st.error();
  return text;
}

// Taking the Result instead of the text lets a failed rendering be reported here, before the file
// is touched.
platform::Status writeJSONTemplate(const platform::Result<std::string>& text, const std::string& filepath) {
  if (!text) return failWrite("Failed to marshal json data: %s\n", text.error().message);
  if (auto st = platform::ReplaceFile(filepath, *text); !st.ok())
    return failWrite("Failed to create json file at '%s': %s\n", filepath, st.error().message);
  return platform::Status::Ok();
}

platform::Status writeYamlTemplate(const platform::Result<std::string>& text, const std::string& filepath) {
  if (!text) return failWrite("Failed to marshal yaml data: %s\n", text.error().message);
  if (auto st = platform::ReplaceFile(filepath, *text); !st.ok())
    return failWrite("Failed to create yaml file at '%s': %s\n", filepath, st.error().message);
  return platform::Status::Ok();
}

}  // namespace

// A Document is rendered to JSON directly, without the detour through YAML that records take. The
// extension is compared case-sensitively, so "t.JSON" is written as YAML.
platform::Status WriteTemplate(const Document& data, const std::string& filepath) {
  if (extension(filepath) == ".json") return writeJSONTemplate(renderJSON(data), filepath);
  return writeYamlTemplate(renderYAML([&data](yamlcore::Encoder& e) { return e.Encode(data); }), filepath);
}

platform::Status writeTemplate(const std::string& filepath,
                               const std::function<platform::Status(yamlcore::Encoder&)>& encode) {
  // Needed for both formats: it is the final text for YAML and the intermediate form for JSON.
  auto yamlText = renderYAML(encode);
  if (extension(filepath) != ".json") return writeYamlTemplate(yamlText, filepath);
  // A record reaches JSON through its YAML form.
  if (!yamlText) return writeJSONTemplate(yamlText.error(), filepath);
  Document doc;
  // Reading the YAML back gives a Document, which renderJSON accepts. A failure here is reported
  // as a JSON marshalling error, since JSON is what the caller asked for.
  if (auto st = yamlcore::Unmarshal(*yamlText, &doc); !st.ok()) return writeJSONTemplate(st.error(), filepath);
  return writeJSONTemplate(renderJSON(doc), filepath);
}

}  // namespace yaml
