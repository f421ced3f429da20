// The decoder: fills generic values or typed storage from a node tree.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

#include "yamlcore/fields.h"
#include "yamlcore/node.h"
#include "yamlcore/value.h"

namespace yamlcore {

class decoder {
 public:
  decoder() = default;

  // Fills the target from the node; whether the target received a value.
  bool unmarshal(const Node& n, const Type* t, void* out);

  const Node* doc = nullptr;
  std::unordered_set<const Node*> aliases;
  std::vector<std::string> terrors;
  bool knownFields = false;
  bool uniqueKeys = true;
  int64_t decodeCount = 0;
  int64_t aliasCount = 0;
  int64_t aliasDepth = 0;

 private:
  struct prepared {
    const Type* t;
    void* out;
    bool unmarshaled;
    bool good;
  };
  prepared prepare(const Node& n, const Type* t, void* out);
  bool callUnmarshaler(const Node& n, const Type* t, void* out);
  bool callObsoleteUnmarshaler(const Node& n, const Type* t, void* out);
  void terror(const Node& n, std::string_view tag, const Type* t);
  bool document(const Node& n, const Type* t, void* out);
  bool alias(const Node& n, const Type* t, void* out);
  bool scalar(const Node& n, const Type* t, void* out);
  bool sequence(const Node& n, const Type* t, void* out);
  bool mapping(const Node& n, const Type* t, void* out);
  bool mappingStruct(const Node& n, const Type* t, void* out);
  bool stringMap(const Node& n, Map& out);
  void merge(const Node& parent, const Node& merge, const Type* t, void* out);
  bool duplicateKeys(const Node& n);
  struct reached {
    const Type* t;
    void* out;
  };
  reached fieldByIndex(const Node& n, const Type* t, void* out, const std::vector<int64_t>& path);
};

double allowedAliasRatio(int64_t decodeCount);

// A decoded map whose keys all came out as text is a string-keyed map,
// whatever tags its keys carried: written back, it reads as one.
void settleStringKeys(Value& v);

// Marks the value of a plain scalar that carried no tag of the source with
// what the scalar said (Value::Plain, Value::Spelling).
void keepPlainText(Value& v, std::string_view text);
// Whether a scalar node of this style was plain and untagged in the source.
inline bool plainInSource(Style s) {
  return (s & (TaggedStyle | DoubleQuotedStyle | SingleQuotedStyle | LiteralStyle | FoldedStyle)) == 0;
}

// Node.Decode without the template: decodes the node into typed storage.
platform::Status decodeNode(const Node& n, const Type* t, void* out) noexcept;

}  // namespace yamlcore
