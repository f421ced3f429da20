#include "yamlcore/decode_events.h"

#include <algorithm>
#include <iterator>
#include <memory>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "platform/hot.h"
#include "yamlcore/compose.h"
#include "yamlcore/decode.h"
#include "yamlcore/error.h"
#include "yamlcore/fast_events.h"
#include "yamlcore/resolve.h"

namespace yamlcore {

namespace {

// Thrown to leave for the node tree.
struct needsTree {};

// A value of its own, containers and all, as decoding the node again gives.
PLATFORM_HOT Value copyOf(const Value& v) {
  switch (v.type()) {
    case Value::Type::List: {
      const List& l = v.AsList();
      auto c = List::MakeShared(l.size());
      for (const Value& item : l) c->push_back(copyOf(item));
      return Value(std::move(c));
    }
    case Value::Type::Map: {
      const Map& m = v.AsMap();
      auto c = Map::MakeShared(m.size());
      for (const auto& [k, item] : m) c->emplace_hint(c->end(), k, copyOf(item));
      return Value(std::move(c));
    }
    case Value::Type::MapAny: {
      auto c = std::make_shared<MapAny>();
      for (const auto& [k, item] : v.AsMapAny()) c->emplace_hint(c->end(), k, copyOf(item));
      return Value(std::move(c));
    }
    default: return v;
  }
}

// The nodes the tree would hold for a value.
PLATFORM_HOT int64_t nodesOf(const Value& v) {
  int64_t n = 1;
  if (v.IsList())
    for (const Value& item : v.AsList()) n += nodesOf(item);
  else if (v.IsMap())
    for (const auto& [k, item] : v.AsMap()) n += 1 + nodesOf(item);
  else if (v.IsMapAny())
    for (const auto& [k, item] : v.AsMapAny()) n += 1 + nodesOf(item);
  return n;
}

}  // namespace

// Source: the events, through init(), peek(), expect() and `event`, as
// the parser gives them.
template <class Source>
class eventDecoder {
 public:
  PLATFORM_HOT eventDecoder(std::string_view in, EventRewriter* rw) : arena_(arenaBytes(in.size())), p_(in), rw_(rw) {
    if constexpr (lean) p_.SetLean();
  }
  PLATFORM_HOT ~eventDecoder() = default;

  PLATFORM_HOT Events run() {
    p_.init();
    if (p_.peek() != yaml_DOCUMENT_START_EVENT) return {std::nullopt, Declined::kNoDocument};
    p_.expect(yaml_DOCUMENT_START_EVENT);
    steps_ = 1;  // the document node
    Value v;
    bool got = node(v, nullptr);
    if (p_.peek() != yaml_DOCUMENT_END_EVENT) return {std::nullopt, Declined::kNeedsTree};
    if (!d_.terrors.empty()) return {std::nullopt, Declined::kInvalid};
    // A document whose root decodes to nothing leaves the target as it was.
    if (!got) return {std::nullopt, Declined::kNoDocument};
    return decoded(v);
  }

 private:
  // The document as the result, made whole here: the option's constructor
  // called apart would lie away from the rest of the load's code (and it is
  // a function of its own, or the flattening would not reach it).
  [[gnu::noinline, gnu::flatten]] PLATFORM_HOT static Events decoded(Value& v) {
    return {std::move(v), Declined::kNone};
  }

  // The fast source hands out its texts as views, the parser in its event.
  static constexpr bool lean = std::is_same_v<Source, fastEvents>;
  PLATFORM_HOT std::string_view tagText() const {
    if constexpr (lean) return p_.TagText();
    else return p_.event.tag;
  }
  PLATFORM_HOT std::string_view valueText() const {
    if constexpr (lean) return p_.ValueText();
    else return p_.event.value;
  }
  PLATFORM_HOT std::string_view anchorText() const {
    if constexpr (lean) return p_.AnchorText();
    else return p_.event.anchor;
  }
  PLATFORM_HOT void takeValue(std::string& into) {
    if constexpr (lean) into.assign(p_.ValueText());
    else into = std::move(p_.event.value);
  }
  // The current node's anchor, which it then no longer has.
  PLATFORM_HOT std::string takeAnchor() {
    if constexpr (lean) {
      std::string a(p_.AnchorText());
      p_.DropAnchor();
      return a;
    } else {
      std::string a = std::move(p_.event.anchor);
      p_.event.anchor.clear();
      return a;
    }
  }

  // A nesting level's buffers, reused by each collection at that depth: a
  // sequence's items; a mapping's entries as read, those that got no value,
  // and the key order.
  struct level {
    List items;
    std::vector<Map::value_type> kv;
    std::vector<size_t> missing;
    std::vector<uint32_t> order;
    std::vector<uint32_t> piles[4];
    std::vector<uint32_t> merged;
    std::vector<bool> skip;
  };

  // Text into a value, most often a null one just made for it: made in
  // place rather than made and moved in. (Out of memory, the decoder ends
  // the program, so no half-made value is left behind.)
  template <class Text>
  PLATFORM_HOT static void setText(Value& to, Text&& v) {
    if (to.IsNull()) {
      to.~Value();
      new (&to) Value(std::forward<Text>(v));
    } else {
      to = Value(std::forward<Text>(v));
    }
  }

  // Text into a scratch node's field, which most often holds it already.
  PLATFORM_HOT static void setText(std::string& to, std::string_view v) {
    if (std::string_view(to) != v) to.assign(v);
  }

  // The node the composer would make of the current event, into `n`.
  [[gnu::flatten]] PLATFORM_HOT void head(Node& n, Kind kind, std::string_view defaultTag) {
    const yaml_event_t& e = p_.event;
    n.Kind = kind;
    n.Style = Style(0);
    std::string_view tag = tagText();
    if (!tag.empty() && tag != "!") {
      if (tag.substr(0, longTagPrefix.size()) == longTagPrefix) n.Tag = shortTag(tag);
      else setText(n.Tag, tag);
      n.Style = TaggedStyle;
    } else if (!defaultTag.empty()) {
      setText(n.Tag, defaultTag);
    } else if (kind == ScalarNode) {
      resolvedTagInto(n.Tag, valueText());
    } else {
      n.Tag.assign(tag);
    }
    if (kind == ScalarNode) takeValue(n.Value);
    else n.Value.clear();
    n.Line = e.start_mark.line + 1;
    n.Column = e.start_mark.column + 1;
  }

  PLATFORM_HOT void scalarHead(Node& n) {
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
    else if (valueText() == "<<") defaultTag = mergeTag;
    head(n, ScalarNode, defaultTag);  // takes the event's text
    n.Style |= style;
  }

  // Whether the rewriter, if any, lets untagged nodes by.
  PLATFORM_HOT bool untaggedPass() const { return !rw_ || rw_->untaggedTimestampsAsText; }

  PLATFORM_HOT static bool quotedStyle(int8_t style) {
    return style == yaml_DOUBLE_QUOTED_SCALAR_STYLE || style == yaml_SINGLE_QUOTED_SCALAR_STYLE ||
           style == yaml_LITERAL_SCALAR_STYLE || style == yaml_FOLDED_SCALAR_STYLE;
  }

  // Whether the untagged scalar at the current event decodes as its own
  // text; `tag` is its resolved tag when it is plain. Not for "<<", which
  // may be a merge key.
  PLATFORM_HOT bool textScalar(std::string_view text, std::string_view& tag) {
    if (quotedStyle(p_.event.style)) return true;
    tag = resolvedTagView(text);
    return sameTag(tag, strTag) || (rw_ && sameTag(tag, timestampTag));
  }

  // An untagged scalar value decoded straight from the event's text, as
  // the scratch node gives it; false, with nothing taken, for any other.
  [[gnu::flatten]] PLATFORM_HOT bool directValue(Value& out) {
    if (!tagText().empty() || !untaggedPass()) return false;
    const std::string_view text = valueText();
    if (text == "<<") return false;
    std::string_view tag;
    const bool plain = !quotedStyle(p_.event.style);
    if (!textScalar(text, tag)) {
      ++d_.decodeCount;
      out = resolve(tag, text).value;
      keepPlainText(out, text);
    } else {
      if constexpr (lean) setText(out, text);
      else setText(out, std::move(p_.event.value));
      if (plain) out.MarkPlain();
    }
    p_.expect(yaml_SCALAR_EVENT);
    return true;
  }

  // A mapping key that is plain text, straight into the level's entries;
  // false, with nothing taken, for any other.
  [[gnu::flatten]] PLATFORM_HOT bool directKey(level& lv) {
    if (p_.peek() != yaml_SCALAR_EVENT || !tagText().empty() || !anchorText().empty() || !untaggedPass())
      return false;
    const std::string_view text = valueText();
    std::string_view tag;
    if (text == "<<" || !textScalar(text, tag)) return false;
    step();
    const bool plain = !quotedStyle(p_.event.style);
    if constexpr (lean)
      lv.kv.emplace_back(std::piecewise_construct, std::forward_as_tuple(text), std::forward_as_tuple());
    else
      lv.kv.emplace_back(std::move(p_.event.value), Value());
    if (plain) lv.kv.back().first.MarkPlain();
    p_.expect(yaml_SCALAR_EVENT);
    return true;
  }

  // A scalar's value, as the decoder gives it for a generic target: a
  // string takes the node's text; the other standard tags resolve here.
  [[gnu::flatten]] PLATFORM_HOT bool decodeScalar(Node& n, Value& out) {
    if (n.Kind != ScalarNode) return d_.unmarshal(n, TypeOf<Value>(), &out);
    const bool untagged = n.Tag.empty() || n.Tag == std::string_view("!");
    if (n.Tag == strTag ||
        (untagged && (n.Style & (DoubleQuotedStyle | SingleQuotedStyle | LiteralStyle | FoldedStyle)) != 0) ||
        (untagged && sameTag(resolvedTagView(n.Value), strTag))) {
      setText(out, std::move(n.Value));
      if (plainInSource(n.Style)) out.MarkPlain();
      return true;
    }
    if (!untagged && (n.Tag.size() < 2 || n.Tag[0] != '!' || n.Tag[1] != '!' || !resolvableTag(n.Tag)))
      return d_.unmarshal(n, TypeOf<Value>(), &out);
    ++d_.decodeCount;
    out = resolve(n.Tag, n.Value).value;
    if (plainInSource(n.Style)) keepPlainText(out, n.Value);
    return true;
  }

  // The short tag of a key as the head left it.
  PLATFORM_HOT static bool stringKey(const Node& k) {
    if (!k.Tag.empty() && k.Tag != std::string_view("!")) return k.Tag == strTag;
    return k.ShortTag() == strTag;
  }

  // Wraps the value under the rewriter's key, as the tree's one-key
  // mapping would decode.
  [[gnu::flatten]] PLATFORM_HOT static void wrapIn(std::string_view key, bool got, Value& v) {
    Value wrapped(got ? Map::MakeSharedOne(key, std::move(v)) : Map::MakeShared(1));
    // v is left moved from: remade in place rather than assigned to.
    v.~Value();
    new (&v) Value(std::move(wrapped));
  }

  // An anchored node's value, for the aliases that follow it: each alias
  // gets a copy of its own, as the tree decoder decodes the node again for
  // it. `steps` counts the tree decoder's steps for the node.
  struct anchored {
    Value value;
    bool got = false;
    bool open = true;
    uint64_t generation = 0;
    int64_t steps = 0;
  };

  // The tree decoder counts its steps, and those taken again for aliases,
  // and fails a document whose share of the latter grows too large. A
  // document near that bound is left to it.
  PLATFORM_HOT void step(int64_t n = 1) {
    steps_ += n;
    if (aliasSteps_ > 95) [[unlikely]]
      nearAliasBound();
  }

  void nearAliasBound() const {
    if (steps_ > 950 && static_cast<double>(aliasSteps_) / static_cast<double>(steps_) >
                            0.95 * allowedAliasRatio(steps_ + steps_ / 16))
      throw needsTree{};
  }

  // A copy of the anchored value the alias at the current event names.
  PLATFORM_HOT bool alias(Value& out, Node* key) {
    if (key) throw needsTree{};
    auto it = anchors_.find(std::string(anchorText()));
    if (it == anchors_.end() || it->second.open) throw needsTree{};
    const anchored& a = it->second;
    aliasSteps_ += a.steps;
    step(a.steps);
    p_.expect(yaml_ALIAS_EVENT);
    if (a.got) out = copyOf(a.value);
    return a.got;
  }

  // A node with an anchor: decoded as any other, then kept under its name.
  // As in the tree, a later node of the same name takes the name over, even
  // one inside this node.
  PLATFORM_HOT bool anchoredNode(Value& out) {
    const std::string name = takeAnchor();
    const uint64_t generation = ++generations_;
    anchors_[name] = anchored{Value(), false, true, generation, 0};
    const int64_t before = steps_ - 1;
    --steps_;  // node() counts it again
    const bool got = node(out, nullptr);
    anchored& a = anchors_[name];
    if (a.generation == generation) {
      a.value = out;  // shares the containers, which stay as they are now
      a.got = got;
      a.open = false;
      a.steps = steps_ - before;
    }
    return got;
  }

  // Decodes the node at the current event into `out`; whether it got a
  // value. Keys come through `key` instead, undecoded.
  PLATFORM_HOT bool node(Value& out, Node* key) {
    step();
    const yaml_event_type_t type = p_.peek();
    if (type == yaml_ALIAS_EVENT) return alias(out, key);
    if (!key && !anchorText().empty()) [[unlikely]]
      return anchoredNode(out);
    switch (type) {
      case yaml_SCALAR_EVENT: {
        if (!key && directValue(out)) return true;
        Node& n = key ? *key : scratch_;
        scalarHead(n);
        if (key && !anchorText().empty()) throw needsTree{};
        std::string_view wrap;
        std::optional<Value> replace;
        if (rw_ && !rw_->Rewrite(n, key != nullptr, wrap, replace)) throw needsTree{};
        p_.expect(yaml_SCALAR_EVENT);
        if (key) {
          if (!wrap.empty() || replace) throw needsTree{};
          if (n.Tag == mergeTag || (!stringKey(n) && n.ShortTag() == mergeTag)) throw needsTree{};
          return true;
        }
        bool got = true;
        if (replace) {
          out = std::move(*replace);
          step(nodesOf(out) - 1);
        } else {
          got = decodeScalar(n, out);
        }
        if (!wrap.empty()) {
          wrapIn(wrap, got, out);
          step(2);  // the tree's one-key mapping and its key
          got = true;
        }
        return got;
      }
      case yaml_SEQUENCE_START_EVENT: return collection(out, key, SequenceNode);
      case yaml_MAPPING_START_EVENT: return collection(out, key, MappingNode);
      default: throw needsTree{};  // what the composer rejects
    }
  }

  PLATFORM_HOT bool collection(Value& out, Node* key, Kind kind) {
    if (key) throw needsTree{};
    // Deep documents go through the tree, whose frames are smaller.
    struct depthGuard {
      explicit depthGuard(int& d) : d_(d) {
        if (++d_ > 256) throw needsTree{};
      }
      ~depthGuard() { --d_; }
      int& d_;
    } guard(depth_);
    // Only a rewriter sees the collection's head; most collections it
    // lets by unseen, and they need none.
    Style style = Style(0);
    std::string_view wrap;
    if (rw_ && !(tagText().empty() && untaggedPass())) {
      Node& n = collectionScratch_;  // not used once the items begin
      head(n, kind, kind == SequenceNode ? seqTag : mapTag);
      if (p_.event.style & (kind == SequenceNode ? yaml_FLOW_SEQUENCE_STYLE : yaml_FLOW_MAPPING_STYLE))
        n.Style |= FlowStyle;
      style = n.Style;
      std::optional<Value> replace;
      if (!rw_->Rewrite(n, false, wrap, replace)) throw needsTree{};
      if (replace) throw needsTree{};
    }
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
      step(2);
      got = true;
    }
    return got;
  }

  // The items are collected in the level's buffer and moved into a list of
  // their exact size.
  PLATFORM_HOT bool sequence(Value& out) {
    level& lv = levelAt();
    List& items = lv.items;
    items.clear();
    while (p_.peek() != yaml_SEQUENCE_END_EVENT) {
      items.emplace_back();
      if (!node(items.back(), nullptr)) items.pop_back();
    }
    out = Value(List::MoveShared(items.begin(), items.end()));
    items.clear();
    return true;
  }

  // The buffers of the collection being decoded at this depth.
  // Depth grows one collection at a time, and each takes its level first.
  PLATFORM_HOT level& levelAt() {
    if (levels_.size() < static_cast<size_t>(depth_)) levels_.push_back(std::make_unique<level>());
    return *levels_[depth_ - 1];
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

  // Mappings with string keys only, the usual kind, are collected as the
  // map's own entries and sorted once at the end.
  PLATFORM_HOT bool mapping(Value& out) {
    level& lv = levelAt();
    lv.kv.clear();
    lv.missing.clear();
    Node& k = keyScratch_;
    while (p_.peek() != yaml_MAPPING_END_EVENT) {
      if (!directKey(lv)) {
        Value unused;
        node(unused, &k);
        if (!stringKey(k)) return mappingAny(out, lv);
        lv.kv.emplace_back(Key(std::move(k.Value), plainInSource(k.Style)), Value());
      }
      if (!node(lv.kv.back().second, nullptr)) lv.missing.push_back(lv.kv.size() - 1);
      if (p_.peek() == yaml_TAIL_COMMENT_EVENT) p_.expect(yaml_TAIL_COMMENT_EVENT);
    }
    out = Value(sortedMap(lv));
    return true;
  }

  // Byte order, most often told by the first byte.
  PLATFORM_HOT static bool keyLess(std::string_view a, std::string_view b) {
    if (!a.empty() && !b.empty() && a[0] != b[0]) return static_cast<unsigned char>(a[0]) < static_cast<unsigned char>(b[0]);
    return a < b;
  }

  // Keys often come as a few interleaved runs, each in order (a resource
  // beside its companions): each key goes on the first pile whose last key
  // is below it, and the piles are merged into lv.order. False when the keys
  // need more piles than that.
  template <class Less>
  PLATFORM_HOT static bool mergeRuns(level& lv, Less less) {
    constexpr size_t maxPiles = std::extent_v<decltype(level::piles)>;
    const uint32_t n = static_cast<uint32_t>(lv.order.size());
    size_t used = 0;
    for (uint32_t i = 0; i < n; ++i) {
      size_t p = 0;
      while (p < used && !less(lv.piles[p].back(), i)) ++p;
      if (p == used) {
        if (used == maxPiles) return false;
        lv.piles[used++].clear();
      }
      lv.piles[p].push_back(i);
    }
    std::vector<uint32_t>* acc = &lv.piles[0];
    for (size_t p = 1; p < used; ++p) {
      std::vector<uint32_t>* dest = p % 2 ? &lv.merged : &lv.order;
      dest->resize(acc->size() + lv.piles[p].size());
      std::merge(acc->begin(), acc->end(), lv.piles[p].begin(), lv.piles[p].end(), dest->begin(), less);
      acc = dest;
    }
    if (acc != &lv.order) lv.order.swap(*acc);
    return true;
  }

  // The entries in key order; keys of one text are the tree decoder's
  // duplicates, its error. Entries that got no value still count as keys.
  PLATFORM_HOT std::shared_ptr<Map> sortedMap(level& lv) {
    std::vector<Map::value_type>& kv = lv.kv;
    const size_t n = kv.size();
    bool sorted = true;
    for (size_t i = 1; i < n && sorted; ++i) sorted = keyLess(kv[i - 1].first, kv[i].first);
    if (sorted && lv.missing.empty()) return Map::MoveSortedShared(kv.begin(), kv.end());
    std::vector<uint32_t>& order = lv.order;
    order.resize(n);
    for (size_t i = 0; i < n; ++i) order[i] = static_cast<uint32_t>(i);
    if (!sorted) {
      auto less = [&kv](uint32_t a, uint32_t b) PLATFORM_HOT { return keyLess(kv[a].first, kv[b].first); };
      if (n <= 16) {
        for (size_t i = 1; i < n; ++i) {
          uint32_t x = order[i];
          size_t j = i;
          for (; j > 0 && less(x, order[j - 1]); --j) order[j] = order[j - 1];
          order[j] = x;
        }
      } else if (!mergeRuns(lv, less)) {
        std::sort(order.begin(), order.end(), less);
      }
      for (size_t i = 1; i < n; ++i)
        if (kv[order[i - 1]].first == kv[order[i]].first) throw needsTree{};
    }
    // Entries that got no value leave the order; the rest move once, from
    // where they were read straight into the map.
    if (!lv.missing.empty()) {
      std::vector<bool>& skip = lv.skip;
      skip.assign(n, false);
      for (size_t m : lv.missing) skip[m] = true;
      order.erase(std::remove_if(order.begin(), order.end(), [&skip](uint32_t i) PLATFORM_HOT { return skip[i]; }),
                  order.end());
    }
    return Map::MoveSortedShared(inOrder{order.data(), kv.data()}, inOrder{order.data() + order.size(), kv.data()});
  }

  // The entries at the indices of an order, as an iterator.
  struct inOrder {
    using iterator_category = std::forward_iterator_tag;
    using value_type = Map::value_type;
    using difference_type = std::ptrdiff_t;
    using pointer = value_type*;
    using reference = value_type&;
    const uint32_t* at;
    value_type* entries;
    PLATFORM_HOT reference operator*() const { return entries[*at]; }
    PLATFORM_HOT inOrder& operator++() {
      ++at;
      return *this;
    }
    PLATFORM_HOT difference_type operator-(const inOrder& o) const { return at - o.at; }
    PLATFORM_HOT bool operator==(const inOrder& o) const { return at == o.at; }
  };

  // A mapping with a key of another kind, from the key in keyScratch_ on;
  // the string keys before it are in the level's entries.
  PLATFORM_HOT bool mappingAny(Value& out, level& lv) {
    std::vector<entry> entries;
    entries.reserve(lv.kv.size() + 4);
    for (size_t i = 0, m = 0; i < lv.kv.size(); ++i) {
      bool got = true;
      if (m < lv.missing.size() && lv.missing[m] == i) {
        got = false;
        ++m;
      }
      // Any quoted style reads a string key as its text.
      const Style style = lv.kv[i].first.Plain() ? Style(0) : DoubleQuotedStyle;
      entries.push_back(entry{lv.kv[i].first.str(), {}, style, true, got, std::move(lv.kv[i].second)});
    }
    lv.kv.clear();
    lv.missing.clear();
    Node& k = keyScratch_;
    for (bool first = true; first || p_.peek() != yaml_MAPPING_END_EVENT; first = false) {
      if (!first) {
        Value unused;
        node(unused, &k);
      }
      entry e{std::move(k.Value), {}, k.Style, stringKey(k), false, {}};
      if (!e.isString) e.tag = k.Tag;
      e.got = node(e.value, nullptr);
      entries.push_back(std::move(e));
      if (p_.peek() == yaml_TAIL_COMMENT_EVENT) p_.expect(yaml_TAIL_COMMENT_EVENT);
    }
    // Keys of one text are the tree decoder's duplicates: its error.
    std::vector<std::string_view> texts;
    for (const entry& e : entries) texts.push_back(e.text);
    std::sort(texts.begin(), texts.end());
    if (std::adjacent_find(texts.begin(), texts.end()) != texts.end()) throw needsTree{};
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
    settleStringKeys(out);
    return true;
  }

  // What the containers of a document from this much text take, about,
  // up to the arena's largest block: its later blocks grow when it takes
  // more, and a huge text asks for no more memory at once than they do.
  PLATFORM_HOT static size_t arenaBytes(size_t text) {
    constexpr size_t largest = flatmapdetail::arena::kLargestBlock;
    return text < largest / 6 ? text * 6 : largest;
  }

  // First made and last gone: every container of the document comes from
  // it, and the decoder's own buffers are gone before it is sealed.
  flatmapdetail::arenaScope arena_;
  Source p_;
  EventRewriter* rw_;
  decoder d_;
  Node scratch_;
  Node keyScratch_;
  Node collectionScratch_;
  int depth_ = 0;
  std::vector<std::unique_ptr<level>> levels_;  // by depth, each kept in place
  std::unordered_map<std::string, anchored> anchors_;
  uint64_t generations_ = 0;
  int64_t steps_ = 0;
  int64_t aliasSteps_ = 0;
};

PLATFORM_HOT Events decodeEvents(std::string_view in, EventRewriter* rewriter) noexcept {
  // The fast source gives the parser's events or declines, whereupon the
  // parser starts over.
  try {
    eventDecoder<fastEvents> d(in, rewriter);
    return d.run();
  } catch (const notSimple&) {
  } catch (const needsTree&) {
    return {std::nullopt, Declined::kNeedsTree};
  } catch (const yamlError&) {
    return {std::nullopt, Declined::kInvalid};
  }
  return decodeEventsFully(in, rewriter);
}

Events decodeEventsFully(std::string_view in, EventRewriter* rewriter) noexcept {
  try {
    eventDecoder<parser> d(in, rewriter);
    return d.run();
  } catch (const needsTree&) {
    return {std::nullopt, Declined::kNeedsTree};
  } catch (const yamlError&) {
    return {std::nullopt, Declined::kInvalid};
  }
}

}  // namespace yamlcore
