// Decoding straight from the parser's events into a generic value, without
// building the node tree: the fast path of Unmarshal into a Value.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "yamlcore/node.h"
#include "yamlcore/value.h"

namespace yamlcore {

// Sees each node as it streams by: kind, short tag, style and (scalars) the
// text, as the composer would have put them in the tree. It may change the
// tag, style and text the node is decoded with, set `wrap` to have the value
// put under that key in a one-key map (a text of its own that outlives the
// decoding), and set `replace` to give a scalar's value outright. False:
// this document needs the node tree.
class EventRewriter {
 public:
  virtual ~EventRewriter() = default;
  virtual bool Rewrite(Node& head, bool isKey, std::string_view& wrap, std::optional<Value>& replace) = 0;

  // Set by a rewriter that changes no node without a tag but the plain
  // scalars that resolve as timestamps, which it makes text: such nodes
  // are then decoded without a call.
  bool untaggedTimestampsAsText = false;
};

// Why the events gave no value. Each leaves the text to the node tree,
// which gives the same value or the proper error; nothing else declines.
enum class Declined : unsigned char {
  kNone,
  kNoDocument,  // no document, or a root that decodes to nothing
  kNeedsTree,   // aliases, merge keys, keys only the tree decides, depth, a rewriter's refusal
  kInvalid,     // a syntax error, or a value that does not decode
};

// A value, or the reason there is none.
struct Events {
  std::optional<Value> value;
  Declined declined = Declined::kNone;

  bool has_value() const { return value.has_value(); }
  explicit operator bool() const { return has_value(); }
  Value& operator*() { return *value; }
  const Value& operator*() const { return *value; }
  Value* operator->() { return &*value; }
  const Value* operator->() const { return &*value; }
};

// The first document of the text as a value, as Unmarshal into a Value would
// give it (with the rewriter applied as if on the tree), or why the text
// needs the node tree. Any other failure (memory, a defect) is not a reason
// to decline and ends the program, as in every entry point of the library.
Events decodeEvents(std::string_view in, EventRewriter* rewriter = nullptr) noexcept;

// The same through the full parser alone, as decodeEvents goes when its fast
// event source declines the text.
Events decodeEventsFully(std::string_view in, EventRewriter* rewriter = nullptr) noexcept;

}  // namespace yamlcore
