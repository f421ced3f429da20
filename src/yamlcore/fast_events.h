// A fast event source for the plain subset of YAML that templates are
// written in: one document of block collections (or, as JSON, of one flow
// collection), flow collections, and scalars on one line, or literal and
// folded ones, with anchors and aliases. It gives the parser's events for
// the fields
// the event decoder reads, and declines (throws notSimple) on anything
// outside the subset, so that the caller can start over with the parser.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/hot.h"
#include "yamlcore/yamlh.h"

namespace yamlcore {

// Thrown by fastEvents for text it does not take; the parser decides.
struct notSimple {};

// The same members as the parser's event source: init(), peek(), expect()
// and `event`. Events carry their type, tag, value, style and implicit
// flags; of the marks, only the start line and column of scalars and
// collection starts, the ones a node takes.
class fastEvents {
 public:
  // Over in-memory text, which must outlive it.
  PLATFORM_HOT explicit fastEvents(std::string_view in) : s_(in.data()), n_(in.size()) {}
  PLATFORM_HOT ~fastEvents() = default;

  // Checks the whole text's characters and takes the stream start.
  void init();
  // The next event's type, with the event in `event`.
  PLATFORM_HOT yaml_event_type_t peek() {
    if (event.typ != yaml_NO_EVENT) return event.typ;
    // Most events come from a line already read: handed out here, with no
    // call per event.
    if (lean_ && head_ != end_) [[likely]] {
      loadLean(*head_++);
      return event.typ;
    }
    return next();
  }
  // Takes the next event, which must be of this type.
  PLATFORM_HOT void expect(yaml_event_type_t e) {
    if (peek() != e) mismatch();
    event.typ = yaml_NO_EVENT;
  }

  yaml_event_t event;

  // Events without their texts in `event`: the reader takes them from the
  // accessors below instead, which hold until the next expect().
  PLATFORM_HOT void SetLean() { lean_ = true; }
  PLATFORM_HOT std::string_view TagText() const { return text(cur_->tag); }
  PLATFORM_HOT std::string_view ValueText() const {
    return cur_->typ == yaml_SCALAR_EVENT ? text(cur_->value) : std::string_view();
  }
  PLATFORM_HOT std::string_view AnchorText() const { return text(cur_->anchor); }
  // The current node is taken as having no anchor.
  PLATFORM_HOT void DropAnchor() { cur_->anchor.len = 0; }

 private:
  // A text in the input or in the arena; both stay below 2 GiB (init()
  // declines longer input).
  struct span {
    span() = default;
    span(bool inArena, size_t at, size_t n)
        : off(static_cast<uint32_t>(at)), len(static_cast<uint32_t>(n)), arena(inArena) {}
    uint32_t off = 0;
    uint32_t len : 31 = 0;
    uint32_t arena : 1 = 0;
  };
  struct rec {
    yaml_event_type_t typ;
    int8_t style;
    bool implicit;
    bool quotedImplicit;
    span tag;
    span value;
    span anchor;
    int64_t line;
    int64_t column;
  };
  enum class kind : uint8_t { map, seq, indentless };
  struct frame {
    kind k;
    int64_t indent;
  };
  // A node that the next line decides: a block collection, or an empty
  // scalar.
  struct pending {
    bool on = false;
    bool root = false;
    bool indentless = false;
    int64_t indent = 0;
    int64_t line = 0, column = 0;  // the empty scalar's mark, or the tag's
    bool tagged = false;
    bool anchored = false;
  };
  // A node's properties: an anchor and a tag, in either order.
  struct props {
    bool tagged = false;
    bool anchored = false;
    span tag;
    span anchor;
    bool any() const { return tagged || anchored; }
  };

  yaml_event_type_t next();
  [[noreturn]] void mismatch();
  void fill();
  void line();
  void preamble();
  int64_t nextContent();
  void newline(size_t at);
  void open(kind k, int64_t indent);
  void restOfLine();
  void blockValue(int64_t indent, bool indentlessOK, bool entry, size_t indicatorEnd);
  void afterInline(int64_t indent);
  void blockScalar(int64_t indent, size_t at, const props& pr);
  void keyLine();
  void flowNode(int depth);
  void flowGap();
  void flowCollection(int depth, const props& pr, size_t at);
  bool properties(props& pr);
  bool tag(span& t);
  bool anchor(span& a);
  bool alias(bool flow, size_t at);
  bool scalar(bool flow, span& v, int8_t& style);
  void plain(bool flow, span& v);
  span quotedText(bool copied, size_t off, size_t seg, size_t q);
  void singleQuoted(span& v);
  void doubleQuoted(span& v);
  bool isDash(size_t at) const;
  bool keyIndicatorAfter(size_t& colon) const;
  int64_t column(size_t at);
  rec& push(yaml_event_type_t t, size_t at);
  void pushScalar(size_t at, const span& v, int8_t style, const props* pr);
  void pushStart(yaml_event_type_t t, int8_t style, int64_t line, int64_t column, const props* pr);
  void load(rec& r);
  // The fields of `event` the decoder reads when it takes texts from the
  // accessors.
  PLATFORM_HOT void loadLean(rec& r) {
    event.typ = r.typ;
    event.style = r.style;
    event.implicit = r.implicit;
    event.quoted_implicit = r.quotedImplicit;
    event.start_mark.line = r.line;
    event.start_mark.column = r.column;
    cur_ = &r;
  }
  PLATFORM_HOT std::string_view text(const span& s) const {
    if (s.len == 0) return {};
    return std::string_view((s.arena ? arena_.data() : s_) + s.off, s.len);
  }

  const char* s_;
  size_t n_;
  size_t p_ = 0;
  size_t lineStart_ = 0;
  int64_t line_ = 0;
  bool ascii_ = true;
  size_t colAt_ = 0;  // where column() last counted to, and its count
  int64_t col_ = 0;
  bool started_ = false;
  bool done_ = false;
  std::vector<frame> stack_;
  pending pend_;
  std::string pendTag_;  // the pending node's tag and anchor
  std::string pendAnchor_;
  std::vector<rec> q_;
  // The events of q_ not yet handed out, set once it is filled.
  rec* head_ = nullptr;
  rec* end_ = nullptr;
  std::string arena_;
  bool lean_ = false;
  rec* cur_ = nullptr;
};

}  // namespace yamlcore
