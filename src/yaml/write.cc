// WriteTemplate: the document rendered in memory as JSON or YAML, then put
// in place with one rename.
#include <cstdio>

#include "fatal/fatal.h"
#include "platform/atomic_file.h"
#include "platform/format.h"
#include "yaml/internal.h"
#include "yaml/template.h"
#include "yamlcore/yaml.h"

namespace yaml {

namespace {

std::string extension(const std::string& path) {
  size_t dot = path.rfind('.');
  if (dot == std::string::npos || path.find_first_of("/\\", dot) != std::string::npos) return "";
  return path.substr(dot);
}

template <typename... A>
[[noreturn]] void failWrite(std::string_view format, const A&... args) {
  std::fputs(platform::Sprintf(format, args...).c_str(), stderr);
  fatal::Exit(1);
}

platform::Result<std::string> renderYAML(const std::function<platform::Status(yamlcore::Encoder&)>& encode) {
  std::string text;
  stringWriter w(text);
  yamlcore::Encoder enc = yamlcore::NewEncoder(w);
  enc.SetIndent(2);
  platform::Status st = encode(enc);
  // The document is out once encoded; a failure of closing is ignored.
  (void)enc.Close();
  if (!st.ok()) return st.error();
  return text;
}

void writeJSONTemplate(const platform::Result<std::string>& text, const std::string& filepath) {
  if (!text) failWrite("Failed to marshal json data: %s\n", text.error().message);
  if (auto st = platform::ReplaceFile(filepath, *text); !st.ok())
    failWrite("Failed to create json file at '%s': %s\n", filepath, st.error().message);
}

void writeYamlTemplate(const platform::Result<std::string>& text, const std::string& filepath) {
  if (!text) failWrite("Failed to marshal yaml data: %s\n", text.error().message);
  if (auto st = platform::ReplaceFile(filepath, *text); !st.ok())
    failWrite("Failed to create yaml file at '%s': %s\n", filepath, st.error().message);
}

}  // namespace

void WriteTemplate(const Document& data, const std::string& filepath) {
  if (extension(filepath) == ".json")
    writeJSONTemplate(renderJSON(data), filepath);
  else
    writeYamlTemplate(renderYAML([&data](yamlcore::Encoder& e) { return e.Encode(data); }), filepath);
}

void writeTemplate(const std::string& filepath, const std::function<platform::Status(yamlcore::Encoder&)>& encode) {
  auto yamlText = renderYAML(encode);
  if (extension(filepath) != ".json") {
    writeYamlTemplate(yamlText, filepath);
    return;
  }
  // A record reaches JSON through its YAML form.
  if (!yamlText) writeJSONTemplate(yamlText.error(), filepath);
  Document doc;
  if (auto st = yamlcore::Unmarshal(*yamlText, &doc); !st.ok()) writeJSONTemplate(st.error(), filepath);
  writeJSONTemplate(renderJSON(doc), filepath);
}

}  // namespace yaml
