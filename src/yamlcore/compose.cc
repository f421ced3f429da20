/*
 * Builds a tree of nodes from the YAML event stream by recursive descent. One event is held at a
 * time: peek fetches it if none is pending, and expect checks its type and clears it, so a builder
 * has to copy what it needs before it calls expect. parse picks the builder by event type, and the
 * containers call back into it through parseChild until their end event. Anchored nodes are
 * recorded by name for later aliases, and the containers still being built are tracked so that an
 * alias to an enclosing one can be told apart. Errors leave through the fail functions, not
 * through return values.
 */
#include "yamlcore/compose.h"

#include "platform/format.h"
#include "yamlcore/error.h"
#include "yamlcore/resolve.h"

namespace yamlcore {

namespace {

[[noreturn]] void failInternal(std::string text) { fail(platform::Error{std::move(text), {}}); }

}  // namespace

parser::parser(std::string_view in) {
  // Empty input is handed on as a single line break, so the scanner gets at least one character.
  if (in.empty()) in = "\n";
  yaml_parser_initialize(parser_);
  yaml_parser_set_input_string(parser_, in);
}

void parser::destroy() {
  event = yaml_event_t{};
  parser_ = yaml_parser_t{};
}

void parser::init() {
  expect(yaml_STREAM_START_EVENT);
  doneInit = true;
}

yaml_event_type_t parser::peek() {
  // A pending event is returned again without reading on, so repeated calls are harmless until
  // expect clears it.
  if (event.typ != yaml_NO_EVENT) return event.typ;
  if (!yaml_parser_parse(parser_, event) || parser_.error != yaml_NO_ERROR) fail();
  return event.typ;
}

void parser::expect(yaml_event_type_t e) {
  if (event.typ == yaml_NO_EVENT) {
    if (!yaml_parser_parse(parser_, event)) fail();
  }
  // The end of the stream can't be consumed, even by asking for it. parse only peeks at it, so
  // further calls after the last document keep returning null.
  if (event.typ == yaml_STREAM_END_EVENT) failf("attempted to go past the end of stream; corrupted value?");
  if (event.typ != e) {
    parser_.problem = platform::Sprintf("expected %s event but got %s", String(e), String(event.typ));
    fail();
  }
  event.reset();
}

void parser::fail() {
  int64_t line = parser_.problem_mark.line;
  // Marks count lines from 0; scanner and parser problems both report
  // their line counted from 1.
  if (line != 0 && (parser_.error == yaml_SCANNER_ERROR || parser_.error == yaml_PARSER_ERROR)) line++;
  if (line == 0) line = parser_.context_mark.line;
  std::string where = line != 0 ? "line " + std::to_string(line) + ": " : "";
  std::string msg = !parser_.problem.empty() ? parser_.problem : "unknown problem parsing YAML content";
  failf("%s%s", where, msg);
}

std::shared_ptr<Node> parser::node(Kind kind, std::string_view defaultTag, std::string_view tag,
                                   std::string_view value) {
  auto n = std::make_shared<Node>();
  n->Kind = kind;
  // The order decides the tag: an explicit one wins, then the caller's default, and a plain
  // scalar's tag is worked out from its text. A lone "!" is not taken as an explicit tag.
  if (!tag.empty() && tag != "!") {
    n->Tag = shortTag(tag);
    n->Style = TaggedStyle;
  } else if (!defaultTag.empty()) {
    n->Tag = std::string(defaultTag);
  } else if (kind == ScalarNode) {
    n->Tag = resolvedTag(value);
  } else {
    n->Tag = std::string(tag);
  }
  n->Value = std::string(value);
  n->Line = event.start_mark.line + 1;
  n->Column = event.start_mark.column + 1;
  n->HeadComment = event.head_comment;
  n->LineComment = event.line_comment;
  n->FootComment = event.foot_comment;
  return n;
}

void parser::anchor(const std::shared_ptr<Node>& n, const std::string& name) {
  if (name.empty()) return;
  n->Anchor = name;
  // A name that is defined again replaces the earlier node, so an alias refers to the latest
  // definition before it.
  anchors[name] = n;
}

std::shared_ptr<Node> parser::parse() {
  if (!doneInit) init();
  switch (peek()) {
    case yaml_SCALAR_EVENT: return scalar();
    case yaml_ALIAS_EVENT: return alias();
    case yaml_MAPPING_START_EVENT: return mapping();
    case yaml_SEQUENCE_START_EVENT: return sequence();
    case yaml_DOCUMENT_START_EVENT: return document();
    case yaml_STREAM_END_EVENT: return nullptr;
    // Tail comments are consumed inside mapping, so one that arrives here is out of place.
    case yaml_TAIL_COMMENT_EVENT: failInternal("internal error: unexpected tail comment event (please report)");
    default:
      failInternal("internal error: attempted to parse unknown event (please report): " + String(event.typ));
  }
}

std::shared_ptr<Node> parser::parseChild(Node& parent) {
  std::shared_ptr<Node> child = parse();
  if (!child) failf("attempted to go past the end of stream; corrupted value?");
  parent.Content.push_back(child);
  return child;
}

std::shared_ptr<Node> parser::document() {
  auto n = node(DocumentNode, "", "", "");
  doc = n;
  expect(yaml_DOCUMENT_START_EVENT);
  parseChild(*n);
  // The comment sits on the end event and has to be taken before expect clears it.
  if (peek() == yaml_DOCUMENT_END_EVENT) n->FootComment = event.foot_comment;
  expect(yaml_DOCUMENT_END_EVENT);
  return n;
}

std::shared_ptr<Node> parser::alias() {
  auto n = node(AliasNode, "", "", event.anchor);
  auto it = anchors.find(n->Value);
  if (it == anchors.end()) failf("unknown anchor '%s' referenced", n->Value);
  // In "&a [*a]" the alias lies inside its own target. A strong reference would close a cycle of
  // shared pointers that is never freed, so targets still open are held weakly.
  n->Alias = open.count(it->second.get()) ? AliasRef::Weak(it->second) : AliasRef(it->second);
  expect(yaml_ALIAS_EVENT);
  return n;
}

std::shared_ptr<Node> parser::scalar() {
  Style style = Style(0);
  switch (event.style) {
    case yaml_DOUBLE_QUOTED_SCALAR_STYLE: style = DoubleQuotedStyle; break;
    case yaml_SINGLE_QUOTED_SCALAR_STYLE: style = SingleQuotedStyle; break;
    case yaml_LITERAL_SCALAR_STYLE: style = LiteralStyle; break;
    case yaml_FOLDED_SCALAR_STYLE: style = FoldedStyle; break;
    default: break;
  }
  std::string_view defaultTag;
  // A quoted or block scalar is text whatever it looks like, and only a plain "<<" is a merge key.
  // An explicit tag still takes precedence in node.
  if (style != 0) defaultTag = strTag;
  else if (event.value == "<<") defaultTag = mergeTag;
  auto n = node(ScalarNode, defaultTag, event.tag, event.value);
  // Added with |= because node may already have set TaggedStyle.
  n->Style |= style;
  anchor(n, event.anchor);
  expect(yaml_SCALAR_EVENT);
  return n;
}

std::shared_ptr<Node> parser::sequence() {
  auto n = node(SequenceNode, seqTag, event.tag, "");
  if (event.style & yaml_FLOW_SEQUENCE_STYLE) n->Style |= FlowStyle;
  // Registered before the children are read, so that an alias inside the sequence can find it.
  anchor(n, event.anchor);
  open.insert(n.get());
  expect(yaml_SEQUENCE_START_EVENT);
  while (peek() != yaml_SEQUENCE_END_EVENT) parseChild(*n);
  n->LineComment = event.line_comment;
  n->FootComment = event.foot_comment;
  expect(yaml_SEQUENCE_END_EVENT);
  open.erase(n.get());
  return n;
}

std::shared_ptr<Node> parser::mapping() {
  auto n = node(MappingNode, mapTag, event.tag, "");
  bool block = true;
  if (event.style & yaml_FLOW_MAPPING_STYLE) {
    block = false;
    n->Style |= FlowStyle;
  }
  anchor(n, event.anchor);
  open.insert(n.get());
  expect(yaml_MAPPING_START_EVENT);
  while (peek() != yaml_MAPPING_END_EVENT) {
    std::shared_ptr<Node> k = parseChild(*n);
    // Content alternates keys and values. A foot comment found on a new key belongs to the entry
    // before it: when the second key arrives the size is 3, and index 0 is the previous key. The
    // first key has no predecessor and keeps its comment.
    if (block && !k->FootComment.empty() && n->Content.size() > 2) {
      n->Content[n->Content.size() - 3]->FootComment = std::move(k->FootComment);
      k->FootComment.clear();
    }
    std::shared_ptr<Node> v = parseChild(*n);
    // An entry's foot comment is kept on its key, so one found on the value moves there unless the
    // key has its own.
    if (k->FootComment.empty() && !v->FootComment.empty()) {
      k->FootComment = std::move(v->FootComment);
      v->FootComment.clear();
    }
    if (peek() == yaml_TAIL_COMMENT_EVENT) {
      if (k->FootComment.empty()) k->FootComment = event.foot_comment;
      expect(yaml_TAIL_COMMENT_EVENT);
    }
  }
  n->LineComment = event.line_comment;
  n->FootComment = event.foot_comment;
  // In a block mapping, a comment at the end belongs to the last entry: with two pairs the size is
  // 4, and index 2 is the last key.
  if (block && !n->FootComment.empty() && n->Content.size() > 1) {
    n->Content[n->Content.size() - 2]->FootComment = std::move(n->FootComment);
    n->FootComment.clear();
  }
  expect(yaml_MAPPING_END_EVENT);
  open.erase(n.get());
  return n;
}

}  // namespace yamlcore
