// Short-form intrinsic function tags ("!Ref", "!GetAtt") rewritten into
// their long form on the node tree.
#include "platform/format.h"
#include "platform/hot.h"
#include "yaml/internal.h"
#include "yaml/template.h"
#include "yamlcore/decode_events.h"
#include "yamlcore/resolve.h"

namespace yaml {

using yamlcore::Node;
using NodePtr = std::shared_ptr<Node>;

const std::array<cfShortcut, 18> cfShortcuts = {{
    {"!Ref", "Ref", 0, nullptr},
    {"!Equals", "Fn::Equals", 0, nullptr},
    {"!Not", "Fn::Not", 0, nullptr},
    {"!Sub", "Fn::Sub", 0, nullptr},
    {"!If", "Fn::If", 0, nullptr},
    {"!And", "Fn::And", 0, nullptr},
    {"!Or", "Fn::Or", 0, nullptr},
    {"!Join", "Fn::Join", 0, nullptr},
    {"!Select", "Fn::Select", 0, nullptr},
    {"!FindInMap", "Fn::FindInMap", 0, nullptr},
    {"!GetAtt", "Fn::GetAtt", yamlcore::ScalarNode, expandGetAtt},
    {"!GetAtt", "Fn::GetAtt", 0, nullptr},
    {"!GetAZs", "Fn::GetAZs", 0, nullptr},
    {"!Base64", "Fn::Base64", 0, nullptr},
    {"!Cidr", "Fn::Cidr", 0, nullptr},
    {"!ImportValue", "Fn::ImportValue", 0, nullptr},
    {"!Split", "Fn::Split", 0, nullptr},
    {"!Condition", "Condition", 0, nullptr},
}};

namespace {

NodePtr newNode(yamlcore::Kind kind, std::string_view tag) {
  auto n = std::make_shared<Node>();
  n->Kind = kind;
  n->Tag = std::string(tag);
  return n;
}

NodePtr strScalar(std::string_view value) {
  auto n = newNode(yamlcore::ScalarNode, yamlcore::strTag);
  n->Value = std::string(value);
  return n;
}

// A one-key mapping from the long form to the value. The anchor of the
// tagged node moves to it, so aliases to that node still resolve.
NodePtr intrinsic(const cfShortcut& shortcut, const NodePtr& from, NodePtr value) {
  auto m = newNode(yamlcore::MappingNode, yamlcore::mapTag);
  m->Anchor = from->Anchor;
  m->Content = {strScalar(shortcut.expanded), std::move(value)};
  return m;
}

const yamlcore::Style quotedStyles =
    yamlcore::DoubleQuotedStyle | yamlcore::SingleQuotedStyle | yamlcore::LiteralStyle | yamlcore::FoldedStyle;

// The style of the untagged scalar that takes a short form's place, which
// is resolved again ("!Ref 5" is the integer 5). Dates stay text, as
// everywhere in a template; and sam reads the scalar behind a short form as
// text, so a plain one that YAML 1.1 would read as another type is made
// quoted, to be written so.
PLATFORM_HOT yamlcore::Style expandedStyle(const Node& n) {
  yamlcore::Style s = n.Style == yamlcore::TaggedStyle ? yamlcore::Style(0) : n.Style;
  if ((s & quotedStyles) != 0 || n.Kind != yamlcore::ScalarNode) return s;
  std::string_view tag = yamlcore::resolvedTagView(n.Value);
  if (tag == yamlcore::timestampTag || (tag == yamlcore::strTag && yamlcore::readAsOtherTypeByYAML11(n.Value)))
    s |= yamlcore::DoubleQuotedStyle;
  return s;
}

// The short form a node's tag names, if any: the first row of its tag
// that takes the node's kind.
PLATFORM_HOT const cfShortcut* shortcutFor(const Node& n) {
  // Most nodes carry no tag or a standard one; the rest are told apart
  // mostly by their length and first letter.
  const std::string_view tag = n.Tag;
  if (tag.size() < 2 || tag[0] != '!' || tag[1] == '!') return nullptr;
  for (const cfShortcut& s : cfShortcuts)
    if (s.tag.size() == tag.size() && s.tag[1] == tag[1] && s.tag == tag && (s.kind == 0 || s.kind == n.Kind))
      return &s;
  return nullptr;
}

}  // namespace

NodePtr expandGetAtt(const cfShortcut& shortcut, const NodePtr& node) {
  size_t dot = node->Value.find('.');
  if (dot == std::string::npos)
    throw invalidShortForm{platform::Sprintf("Invalid %s: can't split %s on dot\n", shortcut.tag, node->Value)};
  auto seq = newNode(yamlcore::SequenceNode, yamlcore::seqTag);
  seq->Content = {strScalar(std::string_view(node->Value).substr(0, dot)),
                  strScalar(std::string_view(node->Value).substr(dot + 1))};
  return intrinsic(shortcut, node, seq);
}

NodePtr maybeExpandNode(const NodePtr& node) {
  const cfShortcut* row = shortcutFor(*node);
  if (!row) return node;
  if (row->override) return row->override(*row, node);

  NodePtr value;
  if (node->Kind == yamlcore::MappingNode) {
    value = newNode(yamlcore::MappingNode, yamlcore::mapTag);
    value->Content = node->Content;
  } else if (node->Kind == yamlcore::SequenceNode && !node->Content.empty()) {
    value = newNode(yamlcore::SequenceNode, yamlcore::seqTag);
    value->Content = node->Content;
  } else {
    value = newNode(yamlcore::ScalarNode, "");
    value->Value = node->Value;
    value->Style = expandedStyle(*node);
  }
  return intrinsic(*row, node, value);
}

NodePtr searchAndExpand(const NodePtr& in) {
  NodePtr node = maybeExpandNode(in);
  if (node != in) {
    // The long form takes the node's place, so that aliases to it, which
    // hold the node itself, reach the long form too.
    int64_t line = in->Line, column = in->Column;
    *in = std::move(*node);
    in->Line = line;
    in->Column = column;
    node = in;
  }
  switch (node->Kind) {
    case yamlcore::DocumentNode:
    case yamlcore::SequenceNode:
    case yamlcore::MappingNode:
      for (NodePtr& child : node->Content) child = searchAndExpand(child);
      break;
    case yamlcore::ScalarNode:
      if (node->Tag == yamlcore::timestampTag) node->Tag = std::string(yamlcore::strTag);
      break;
    default:
      break;
  }
  return node;
}

namespace {

// The rewriting above, applied to the nodes as they stream by.
class shortFormRewriter : public yamlcore::EventRewriter {
 public:
  PLATFORM_HOT shortFormRewriter() { untaggedTimestampsAsText = true; }

  PLATFORM_HOT bool Rewrite(Node& n, bool isKey, std::string_view& wrap, std::optional<Document>& replace) override {
    if (const cfShortcut* row = shortcutFor(n)) return expand(*row, n, isKey, wrap, replace);
    if (n.Kind == yamlcore::ScalarNode && n.Tag == yamlcore::timestampTag) n.Tag = std::string(yamlcore::strTag);
    return true;
  }

 private:
  PLATFORM_HOT static bool expand(const cfShortcut& row, Node& n, bool isKey, std::string_view& wrap,
                                  std::optional<Document>& replace) {
    if (isKey) return false;
    wrap = row.expanded;
    if (row.override) {
      // "!GetAtt A.B"; without a dot the tree's expansion fails the load.
      size_t dot = n.Value.find('.');
      if (row.override != expandGetAtt || dot == std::string::npos) return false;
      auto parts = List::MakeShared(2);
      parts->emplace_back(std::string_view(n.Value).substr(0, dot));
      parts->emplace_back(std::string_view(n.Value).substr(dot + 1));
      replace.emplace(std::move(parts));
      return true;
    }
    if (n.Kind == yamlcore::MappingNode) {
      n.Tag = std::string(yamlcore::mapTag);
    } else if (n.Kind == yamlcore::SequenceNode) {
      n.Tag = std::string(yamlcore::seqTag);  // an empty one is decoded as empty text
    } else {
      n.Style = expandedStyle(n);
      n.Tag.clear();
    }
    return true;
  }
};

}  // namespace

PLATFORM_HOT yamlcore::Events decodeExpanded(std::string_view data) {
  shortFormRewriter rw;
  return yamlcore::decodeEvents(data, &rw);
}

}  // namespace yaml
