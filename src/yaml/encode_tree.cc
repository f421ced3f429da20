/*
 * Encodes a node tree as YAML into a string through a stringWriter; on failure the partial text
 * gives way to the error.
 */
#include "yaml/internal.h"
#include "yamlcore/yaml.h"

namespace yaml {

platform::Result<std::string> encodeTree(const yamlcore::Node& doc) {
  std::string text;
  stringWriter w(text);
  yamlcore::Encoder enc = yamlcore::NewEncoder(w);
  enc.SetIndent(2);
  if (auto st = enc.Encode(doc); !st.ok()) {
    (void)enc.Close();
    return st.error();
  }
  (void)enc.Close();
  return text;
}

}  // namespace yaml
