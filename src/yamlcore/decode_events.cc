#include "yamlcore/decode_events.h"

#include <algorithm>
#include <deque>
#include <vector>

#include "yamlcore/compose.h"
#include "yamlcore/decode.h"
#include "yamlcore/resolve.h"

namespace yamlcore {

namespace {

// Thrown to leave for the node tree.
struct needsTree {};

}  // namespace

class eventDecoder {
 public:
  eventDecoder(std::string_view in, EventRewriter* rw) : p_(in), rw_(rw) {}

  std::optional<Value> run() {
    p_.init();
    if (p_.peek() != yaml_DOCUMENT_START_EVENT) return std::nullopt;
    p_.expect(yaml_DOCUMENT_START_EVENT);
    Value v;
    bool got = node(v, nullptr);
    if (p_.peek() != yaml_DOCUMENT_END_EVENT) return std::nullopt;
    if (!d_.terrors.empty()) return std::nullopt;
    // A document whose root decodes to nothing leaves the target as it was.
    if (!got) return std::nullopt;
    return v;
  }

 private:
  // The node the composer would make of the current event, into `n`.
  void head(Node& n, Kind kind, std::string_view defaultTag) {
    const yaml_event_t& e = p_.event;
    n.Kind = kind;
    n.Style = Style(0);
    std::string_view tag = e.tag;
    if (!tag.empty() && tag != "!") {
      n.Tag = shortTag(tag);
      n.Style = TaggedStyle;
    } else if (!defaultTag.empty()) {
      n.Tag.assign(defaultTag);
    } else if (kind == ScalarNode) {
      n.Tag = resolvedTag(e.value);
    } else {
      n.Tag.assign(tag);
    }
    if (kind == ScalarNode) n.Value = std::move(p_.event.value);
    else n.Value.clear();
    n.Line = e.start_mark.line + 1;
    n.Column = e.start_mark.column + 1;
  }

  void scalarHead(Node& n) {
    const yaml_event_t& e = p_.event;
    Style style = Style(0);
    switch (e.style) {
      case yaml_DOUBLE_QUOTED_SCALAR_STYLE: style = DoubleQuotedStyle; break;
      case yaml_SINGLE_QUOTED_SCALAR_STYLE: style = SingleQuotedStyle; break;
      case yaml_LITERAL_SCALAR_STYLE: style = LiteralStyle; break;
      case yaml_FOLDED_SCALAR_STYLE: style = FoldedStyle; break;
      default: break;
    }
    std::string_view defaultTag;
    if (style != 0) defaultTag = strTag;
    else if (e.value == "<<") defaultTag = mergeTag;
    head(n, ScalarNode, defaultTag);  // takes the event's text
    n.Style |= style;
  }

  // A string scalar becomes its text, taken from the node; the rest go
  // through the decoder.
  bool decodeScalar(Node& n, Value& out) {
    if (n.Kind == ScalarNode && n.Tag == strTag) {
      out = Value(std::move(n.Value));
      return true;
    }
    return d_.unmarshal(n, TypeOf<Value>(), &out);
  }

  // Wraps the value under the rewriter's key, as the tree's one-key
  // mapping would decode.
  static void wrapIn(const std::string& key, bool got, Value& v) {
    Value m = Value::NewMap();
    if (got) m.AsMap().emplace(key, std::move(v));
    v = std::move(m);
  }

  // Decodes the node at the current event into `out`; whether it got a
  // value. Keys come through `key` instead, undecoded.
  bool node(Value& out, Node* key) {
    switch (p_.peek()) {
      case yaml_SCALAR_EVENT: {
        Node& n = key ? *key : scratch_;
        scalarHead(n);
        if (!p_.event.anchor.empty() && key) throw needsTree{};
        std::string wrap;
        std::optional<Value> replace;
        if (rw_ && !rw_->Rewrite(n, key != nullptr, wrap, replace)) throw needsTree{};
        p_.expect(yaml_SCALAR_EVENT);
        if (key) {
          if (!wrap.empty() || replace) throw needsTree{};
          if (n.ShortTag() == mergeTag) throw needsTree{};
          return true;
        }
        bool got = true;
        if (replace) out = std::move(*replace);
        else got = decodeScalar(n, out);
        if (!wrap.empty()) {
          wrapIn(wrap, got, out);
          got = true;
        }
        return got;
      }
      case yaml_SEQUENCE_START_EVENT: return collection(out, key, SequenceNode);
      case yaml_MAPPING_START_EVENT: return collection(out, key, MappingNode);
      default: throw needsTree{};  // aliases, and what the composer rejects
    }
  }

  bool collection(Value& out, Node* key, Kind kind) {
    if (key) throw needsTree{};
    // Deep documents go through the tree, whose frames are smaller.
    struct level {
      explicit level(int& d) : d_(d) {
        if (++d_ > 256) throw needsTree{};
      }
      ~level() { --d_; }
      int& d_;
    } guard(depth_);
    Node n;
    head(n, kind, kind == SequenceNode ? seqTag : mapTag);
    if (p_.event.style & (kind == SequenceNode ? yaml_FLOW_SEQUENCE_STYLE : yaml_FLOW_MAPPING_STYLE)) n.Style |= FlowStyle;
    const Style style = n.Style;
    std::string wrap;
    std::optional<Value> replace;
    if (rw_ && !rw_->Rewrite(n, false, wrap, replace)) throw needsTree{};
    if (replace) throw needsTree{};
    // A collection's tag does not change how a generic value decodes it.
    bool got;
    if (kind == SequenceNode) {
      p_.expect(yaml_SEQUENCE_START_EVENT);
      if (!wrap.empty() && p_.peek() == yaml_SEQUENCE_END_EVENT) {
        // An empty sequence behind a rewrite is decoded as empty text.
        Node s;
        s.Kind = ScalarNode;
        s.Style = style == TaggedStyle ? Style(0) : style;
        got = decodeScalar(s, out);
      } else {
        got = sequence(out);
      }
      p_.expect(yaml_SEQUENCE_END_EVENT);
    } else {
      p_.expect(yaml_MAPPING_START_EVENT);
      got = mapping(out);
      p_.expect(yaml_MAPPING_END_EVENT);
    }
    if (!wrap.empty()) {
      wrapIn(wrap, got, out);
      got = true;
    }
    return got;
  }

  bool sequence(Value& out) {
    auto list = std::make_shared<List>();
    while (p_.peek() != yaml_SEQUENCE_END_EVENT) {
      list->emplace_back();
      if (!node(list->back(), nullptr)) list->pop_back();
    }
    out = Value(std::move(list));
    return true;
  }

  // A mapping's key as the tree decoder needs it, and its value.
  struct entry {
    std::string text;
    std::string tag;
    Style style;
    bool isString;
    bool got;
    Value value;
  };

  bool mapping(Value& out) {
    // Each nesting level reuses its own entries' buffer.
    if (entryPool_.size() < static_cast<size_t>(depth_)) entryPool_.resize(depth_);
    std::vector<entry>& entries = entryPool_[depth_ - 1];
    entries.clear();
    bool strings = true;
    Node& k = keyScratch_;
    while (p_.peek() != yaml_MAPPING_END_EVENT) {
      Value unused;
      node(unused, &k);
      entry e{std::move(k.Value), {}, k.Style, k.ShortTag() == strTag, false, {}};
      if (!e.isString) {
        strings = false;
        e.tag = k.Tag;
      }
      e.got = node(e.value, nullptr);
      entries.push_back(std::move(e));
      if (p_.peek() == yaml_TAIL_COMMENT_EVENT) p_.expect(yaml_TAIL_COMMENT_EVENT);
    }
    // Keys of one text are the tree decoder's duplicates: its error.
    if (entries.size() > 1) {
      std::vector<std::string_view>& texts = texts_;
      texts.clear();
      for (const entry& e : entries) texts.push_back(e.text);
      std::sort(texts.begin(), texts.end());
      if (std::adjacent_find(texts.begin(), texts.end()) != texts.end()) throw needsTree{};
    }
    if (strings) {
      auto m = std::make_shared<Map>();
      for (entry& e : entries) {
        if (e.got) m->emplace_hint(m->end(), std::move(e.text), std::move(e.value));
      }
      entries.clear();
      out = Value(std::move(m));
      return true;
    }
    auto m = std::make_shared<MapAny>();
    Node key;
    key.Kind = ScalarNode;
    for (entry& e : entries) {
      key.Value = std::move(e.text);
      key.Tag = e.isString ? std::string(strTag) : std::move(e.tag);
      key.Style = e.style;
      Value kv;
      if (!decodeScalar(key, kv)) continue;
      if (kv.IsList() || kv.IsMap() || kv.IsMapAny()) throw needsTree{};
      if (e.got) m->emplace(std::move(kv), std::move(e.value));
    }
    out = Value(std::move(m));
    return true;
  }

  parser p_;
  EventRewriter* rw_;
  decoder d_;
  Node scratch_;
  Node keyScratch_;
  int depth_ = 0;
  std::deque<std::vector<entry>> entryPool_;  // by depth; a deque keeps them in place
  std::vector<std::string_view> texts_;
};

std::optional<Value> decodeEvents(std::string_view in, EventRewriter* rewriter) noexcept {
  try {
    eventDecoder d(in, rewriter);
    return d.run();
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace yamlcore
