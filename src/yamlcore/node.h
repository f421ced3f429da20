// The document tree: one Node per document, sequence, mapping, scalar and
// alias, with tags, styles, anchors, comments and positions.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/hot.h"
#include "platform/result.h"

namespace yamlcore {

enum Kind : uint32_t {
  DocumentNode = 1,
  SequenceNode = 2,
  MappingNode = 4,
  ScalarNode = 8,
  AliasNode = 16,
};

enum Style : uint32_t {
  TaggedStyle = 1,
  DoubleQuotedStyle = 2,
  SingleQuotedStyle = 4,
  LiteralStyle = 8,
  FoldedStyle = 16,
  FlowStyle = 32,
};
inline Style operator|(Style a, Style b) { return Style(uint32_t(a) | uint32_t(b)); }
inline Style& operator|=(Style& a, Style b) { return a = a | b; }
inline Style operator&(Style a, Style b) { return Style(uint32_t(a) & uint32_t(b)); }

struct Node;

// What an alias node points at. The composer holds an alias inside the
// collection it names by a weak reference, so such a tree is no ownership
// cycle; every other alias holds its node.
class AliasRef {
 public:
  AliasRef() = default;
  AliasRef(std::nullptr_t) {}
  AliasRef(std::shared_ptr<Node> n) : strong_(std::move(n)) {}
  static AliasRef Weak(const std::shared_ptr<Node>& n) {
    AliasRef r;
    r.weak_ = n;
    return r;
  }
  Node* get() const { return strong_ ? strong_.get() : weak_.lock().get(); }
  std::shared_ptr<Node> lock() const { return strong_ ? strong_ : weak_.lock(); }
  Node* operator->() const { return get(); }
  Node& operator*() const { return *get(); }
  explicit operator bool() const { return get() != nullptr; }

 private:
  std::shared_ptr<Node> strong_;
  std::weak_ptr<Node> weak_;
};

struct Node {
  yamlcore::Kind Kind = yamlcore::Kind(0);
  yamlcore::Style Style = yamlcore::Style(0);
  std::string Tag;
  std::string Value;
  std::string Anchor;
  AliasRef Alias;
  // document: the root; sequence: the items; mapping: keys and values
  // alternating.
  std::vector<std::shared_ptr<Node>> Content;
  std::string HeadComment;
  std::string LineComment;
  std::string FootComment;
  int64_t Line = 0;
  int64_t Column = 0;

  Node() = default;
  Node(const Node&) = default;
  Node(Node&&) noexcept = default;
  Node& operator=(const Node&) = default;
  Node& operator=(Node&&) noexcept = default;
  // Declared for the mark alone: a template's load drops its decoder's
  // scratch nodes.
  PLATFORM_HOT ~Node() = default;

  // The tag in short ("!!str") and long form.
  std::string ShortTag() const;
  std::string LongTag() const;
  // Makes the node a string scalar; text that is not UTF-8 becomes !!binary.
  void SetString(std::string_view s);
  // A scalar that is a string by its tag or its quoting.
  bool indicatedString() const;
  // Whether nothing was ever set in the node.
  bool IsZero() const;

  // Decodes the node into *v (declared in yamlcore/yaml.h).
  template <typename T>
  platform::Status Decode(T* v) const;
};

}  // namespace yamlcore
