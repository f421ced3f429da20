// Shared pieces of the template layer that are no part of its interface.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"
#include "yaml/document.h"
#include "yamlcore/decode_events.h"
#include "yamlcore/emitter.h"
#include "yamlcore/node.h"

namespace yaml {

// A compiled expression: the steps from its root.
struct expression {
  bool jsonPath = false;  // rooted at "$" or "@"; else a bare dotted name
  std::vector<std::string> keys;
};

platform::Result<expression> compileExpression(std::string_view expr);
platform::Result<Document> evaluate(const expression& e, const Document& data);

// The template's first document with its short forms expanded, decoded
// from the parser's events, or why only the node tree can (aliases, merge
// keys, failures): LoadTemplate then takes that path.
yamlcore::Events decodeExpanded(std::string_view data);

// Slash-separated path cleaning: repeated slashes, "." and ".." resolved
// lexically, no trailing slash, "." for an empty result.
std::string cleanPath(std::string_view path);

// The JSON text of a value: tab per level, keys in byte order, HTML
// characters escaped, a final line break.
platform::Result<std::string> renderJSON(const Document& data);

}  // namespace yaml

namespace yaml {

// Collects emitted text in memory.
class stringWriter : public yamlcore::Writer {
 public:
  explicit stringWriter(std::string& out) : out_(out) {}
  platform::Status Write(std::string_view bytes) override {
    out_.append(bytes);
    return platform::Status::Ok();
  }

 private:
  std::string& out_;
};

// The YAML text of a node tree, indentation 2.
platform::Result<std::string> encodeTree(const yamlcore::Node& doc);

}  // namespace yaml
