#include "yamlcore/fast_events.h"

#include <algorithm>
#include <cstring>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "platform/hot.h"
#include "yamlcore/scanner_internal.h"
#include "yamlcore/utf8.h"

namespace yamlcore {

namespace {

[[noreturn]] void decline() { throw notSimple{}; }

// Whether the text holds only what the subset takes: printable ASCII, line
// feeds, and well-formed UTF-8 of the characters the reader allows, less the
// line separators and byte order marks; carriage returns only before a
// line feed. Tabs are checked where they stand.
PLATFORM_HOT bool plainText(const unsigned char* b, size_t n, bool& ascii) {
  ascii = true;
  size_t i = 0;
  while (i < n) {
#ifdef __SSE2__
    const __m128i space = _mm_set1_epi8(0x20), del = _mm_set1_epi8(0x7F), lf = _mm_set1_epi8('\n');
    for (; i + 16 <= n; i += 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
      // Signed, so bytes from 0x80 up count as below the space too.
      const __m128i low = _mm_andnot_si128(_mm_cmpeq_epi8(v, lf), _mm_cmplt_epi8(v, space));
      if (int mask = _mm_movemask_epi8(_mm_or_si128(low, _mm_cmpeq_epi8(v, del))); mask != 0) {
        i += static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
        break;
      }
    }
    if (i >= n) break;
#endif
    const unsigned char c = b[i];
    if ((c >= 0x20 && c < 0x7F) || c == '\n' || c == '\t') {
      ++i;
      continue;
    }
    if (c == '\r' && i + 1 < n && b[i + 1] == '\n') {
      i += 2;
      continue;
    }
    if (c < 0x80) return false;
    ascii = false;
    const int w = width(c);
    if (w < 2 || i + static_cast<size_t>(w) > n) return false;
    uint32_t v = c & (w == 2 ? 0x1F : w == 3 ? 0x0F : 0x07);
    for (int k = 1; k < w; ++k) {
      const unsigned char d = b[i + static_cast<size_t>(k)];
      if ((d & 0xC0) != 0x80) return false;
      v = (v << 6) | (d & 0x3F);
    }
    if ((w == 2 && v < 0x80) || (w == 3 && v < 0x800) || (w == 4 && v < 0x10000)) return false;
    const bool allowed = (v >= 0xA0 && v <= 0xD7FF) || (v >= 0xE000 && v <= 0xFFFD) || (v >= 0x10000 && v <= 0x10FFFF);
    if (!allowed || v == 0x2028 || v == 0x2029 || v == 0xFEFF) return false;
    i += static_cast<size_t>(w);
  }
  return true;
}

PLATFORM_HOT bool isBreak(char c) { return c == '\n' || c == '\r'; }

// Past the spaces from q: a line's indentation, eight bytes at a time.
PLATFORM_HOT size_t pastSpaces(const char* s, size_t q, size_t n) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  constexpr uint64_t spaces = 0x2020202020202020;
  for (; q + 8 <= n; q += 8) {
    uint64_t w;
    std::memcpy(&w, s + q, 8);
    if (const uint64_t other = w ^ spaces; other != 0) return q + static_cast<size_t>(__builtin_ctzll(other) / 8);
  }
#endif
  while (q < n && s[q] == ' ') ++q;
  return q;
}

// What the scanner counts as a blank, or a break, after an indicator.
PLATFORM_HOT bool isBlankOrBreak(char c) { return c == ' ' || c == '\t' || isBreak(c); }

PLATFORM_HOT bool isFlowIndicator(char c) { return c == ',' || c == '[' || c == ']' || c == '{' || c == '}'; }

// Where a plain scalar outside flow that starts at q ends: before a line
// break or a tab, a colon followed by a blank, a break or the text's end,
// or a space followed by "#", with the spaces before it left out. One
// pass over the line, rather than a stop at each space and colon.
PLATFORM_HOT size_t plainBlockEnd(const char* s, size_t q, size_t n) {
  const size_t start = q;
#ifdef __SSE2__
  const __m128i nl = _mm_set1_epi8('\n'), cr = _mm_set1_epi8('\r'), tab = _mm_set1_epi8('\t'),
                space = _mm_set1_epi8(' '), colon = _mm_set1_epi8(':'), hash = _mm_set1_epi8('#');
  for (; q + 17 <= n; q += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + q));
    const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + q + 1));  // each byte's next
    const __m128i breaks = _mm_or_si128(_mm_cmpeq_epi8(v, nl), _mm_cmpeq_epi8(v, cr));
    const __m128i nextBlank = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(w, space), _mm_cmpeq_epi8(w, tab)),
                                           _mm_or_si128(_mm_cmpeq_epi8(w, nl), _mm_cmpeq_epi8(w, cr)));
    __m128i m = _mm_or_si128(breaks, _mm_cmpeq_epi8(v, tab));
    m = _mm_or_si128(m, _mm_and_si128(_mm_cmpeq_epi8(v, colon), nextBlank));
    m = _mm_or_si128(m, _mm_and_si128(_mm_cmpeq_epi8(v, space), _mm_cmpeq_epi8(w, hash)));
    if (const int mask = _mm_movemask_epi8(m); mask != 0) {
      q += static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
      while (q > start && s[q - 1] == ' ') --q;
      return q;
    }
  }
#endif
  for (; q < n; ++q) {
    const char c = s[q];
    if (isBreak(c) || c == '\t') break;
    const char d = q + 1 < n ? s[q + 1] : '\n';
    if ((c == ':' && (d == ' ' || d == '\t' || isBreak(d))) || (c == ' ' && d == '#')) break;
  }
  while (q > start && s[q - 1] == ' ') --q;
  return q;
}

// Where a plain scalar inside flow that starts at q stops, before its
// trailing spaces: at a line break, a tab, a flow indicator or "?", a colon
// followed by a blank, a break, a flow indicator or the text's end, or a
// space followed by "#". What the stop means is the caller's.
PLATFORM_HOT size_t plainFlowStop(const char* s, size_t q, size_t n) {
#ifdef __SSE2__
  const __m128i nl = _mm_set1_epi8('\n'), cr = _mm_set1_epi8('\r'), tab = _mm_set1_epi8('\t'),
                space = _mm_set1_epi8(' '), colon = _mm_set1_epi8(':'), hash = _mm_set1_epi8('#'),
                comma = _mm_set1_epi8(','), query = _mm_set1_epi8('?'), bit = _mm_set1_epi8(0x20),
                open = _mm_set1_epi8('{'), close = _mm_set1_epi8('}');
  // '[' and '{', and ']' and '}', differ in one bit.
  auto indicators = [&](__m128i x) PLATFORM_HOT {
    const __m128i folded = _mm_or_si128(x, bit);
    return _mm_or_si128(_mm_cmpeq_epi8(x, comma),
                        _mm_or_si128(_mm_cmpeq_epi8(folded, open), _mm_cmpeq_epi8(folded, close)));
  };
  for (; q + 17 <= n; q += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + q));
    const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + q + 1));  // each byte's next
    const __m128i breaks = _mm_or_si128(_mm_cmpeq_epi8(v, nl), _mm_cmpeq_epi8(v, cr));
    const __m128i nextEnds =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(w, space), _mm_cmpeq_epi8(w, tab)),
                     _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(w, nl), _mm_cmpeq_epi8(w, cr)), indicators(w)));
    __m128i m = _mm_or_si128(_mm_or_si128(breaks, _mm_cmpeq_epi8(v, tab)),
                             _mm_or_si128(indicators(v), _mm_cmpeq_epi8(v, query)));
    m = _mm_or_si128(m, _mm_and_si128(_mm_cmpeq_epi8(v, colon), nextEnds));
    m = _mm_or_si128(m, _mm_and_si128(_mm_cmpeq_epi8(v, space), _mm_cmpeq_epi8(w, hash)));
    if (const int mask = _mm_movemask_epi8(m); mask != 0)
      return q + static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
  }
#endif
  for (; q < n; ++q) {
    const char c = s[q];
    if (isBreak(c) || c == '\t' || c == '?' || isFlowIndicator(c)) break;
    const char d = q + 1 < n ? s[q + 1] : '\n';
    if ((c == ':' && (isBlankOrBreak(d) || isFlowIndicator(d))) || (c == ' ' && d == '#')) break;
  }
  return q;
}

PLATFORM_HOT bool isTagChar(char c, bool secondary) {
  if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) return true;
  return !secondary && (c == '-' || c == '_');
}

PLATFORM_HOT int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

constexpr std::string_view kSecondaryPrefix = "tag:yaml.org,2002:";

}  // namespace

PLATFORM_HOT void fastEvents::init() {
  // Longer text is left to the parser, so that spans stay small.
  if (n_ == 0 || n_ > (size_t{1} << 27) || !plainText(reinterpret_cast<const unsigned char*>(s_), n_, ascii_)) decline();
}

PLATFORM_HOT yaml_event_type_t fastEvents::next() {
  if (head_ == end_) fill();
  load(*head_++);
  return event.typ;
}

void fastEvents::mismatch() { decline(); }

PLATFORM_HOT void fastEvents::load(rec& r) {
  loadLean(r);
  if (lean_) return;
  if (r.tag.len != 0) event.tag.assign(text(r.tag));
  else event.tag.clear();
  if (r.anchor.len != 0) event.anchor.assign(text(r.anchor));
  else if (!event.anchor.empty()) event.anchor.clear();
  if (r.typ == yaml_SCALAR_EVENT) event.value.assign(text(r.value));
  else event.value.clear();
}

// Events come a line at a time: a line's events are all known, and checked
// against what the next line starts with, before the first is handed out.
// Lines are read a few dozen events ahead, so that most events cost no
// refill: a line the subset does not take then ends the events a little
// earlier, with the same outcome, as the parser starts over either way.
PLATFORM_HOT void fastEvents::fill() {
  constexpr size_t kAhead = 48;
  if (done_) decline();
  q_.clear();
  arena_.clear();
  if (!started_) {
    started_ = true;
    preamble();
  }
  while (q_.size() < kAhead && !done_) line();
  head_ = q_.data();
  end_ = head_ + q_.size();
}

// Characters from the line's start; counted on from the last position asked
// for, so that a long line costs no more than once.
PLATFORM_HOT int64_t fastEvents::column(size_t at) {
  if (ascii_) return static_cast<int64_t>(at - lineStart_);
  if (colAt_ < lineStart_ || colAt_ > at) {
    colAt_ = lineStart_;
    col_ = 0;
  }
  for (; colAt_ < at; ++colAt_) col_ += (static_cast<unsigned char>(s_[colAt_]) & 0xC0) != 0x80;
  return col_;
}

// Made in place at every event: inline, and the column of ASCII text
// without a call.
[[gnu::always_inline]] PLATFORM_HOT inline fastEvents::rec& fastEvents::push(yaml_event_type_t t, size_t at) {
  const int64_t col = at == SIZE_MAX ? 0 : ascii_ ? static_cast<int64_t>(at - lineStart_) : column(at);
  return q_.emplace_back(rec{t, 0, false, false, span{}, span{}, span{}, line_, col});
}

PLATFORM_HOT void fastEvents::pushScalar(size_t at, const span& v, int8_t style, const props* pr) {
  rec& r = push(yaml_SCALAR_EVENT, at);
  r.style = style;
  r.value = v;
  const bool tagged = pr && pr->tagged;
  if (tagged) r.tag = pr->tag;
  if (pr && pr->anchored) r.anchor = pr->anchor;
  r.implicit = !tagged && style == yaml_PLAIN_SCALAR_STYLE;
  r.quotedImplicit = !tagged && style != yaml_PLAIN_SCALAR_STYLE;
}

PLATFORM_HOT void fastEvents::pushStart(yaml_event_type_t t, int8_t style, int64_t line, int64_t column,
                                        const props* pr) {
  rec& r = push(t, SIZE_MAX);
  r.style = style;
  r.line = line;
  r.column = column;
  const bool tagged = pr && pr->tagged;
  if (tagged) r.tag = pr->tag;
  if (pr && pr->anchored) r.anchor = pr->anchor;
  r.implicit = !tagged;
}

// Past this depth the parser's limits and the decoder's come into play.
PLATFORM_HOT void fastEvents::open(kind k, int64_t indent) {
  if (stack_.size() >= 200) decline();
  stack_.push_back({k, indent});
}

PLATFORM_HOT void fastEvents::newline(size_t at) {
  p_ = at;
  lineStart_ = at;
  ++line_;
}

PLATFORM_HOT bool fastEvents::isDash(size_t at) const {
  return s_[at] == '-' && (at + 1 == n_ || s_[at + 1] == ' ' || isBreak(s_[at + 1]));
}

// Past blank lines and comment lines to the next content; its column, or -1
// at the end of the text. A document marker ends the subset.
PLATFORM_HOT int64_t fastEvents::nextContent() {
  for (;;) {
    size_t q = pastSpaces(s_, p_, n_);
    if (q < n_ && s_[q] == '#') {
      const void* e = std::memchr(s_ + q, '\n', n_ - q);
      q = e ? static_cast<size_t>(static_cast<const char*>(e) - s_) : n_;
    }
    if (q == n_) {
      p_ = q;
      return -1;
    }
    if (isBreak(s_[q])) {
      newline(q + (s_[q] == '\r' ? 2 : 1));
      continue;
    }
    p_ = q;
    const int64_t c = static_cast<int64_t>(q - lineStart_);
    if (c == 0 && n_ - q >= 3 && (std::memcmp(s_ + q, "---", 3) == 0 || std::memcmp(s_ + q, "...", 3) == 0) &&
        (q + 3 == n_ || isBlankOrBreak(s_[q + 3])))
      decline();
    return c;
  }
}

// Blanks, an optional comment after a blank, and the line break.
PLATFORM_HOT void fastEvents::restOfLine() {
  size_t q = p_;
  while (q < n_ && s_[q] == ' ') ++q;
  if (q < n_ && s_[q] == '#') {
    if (q != lineStart_ && s_[q - 1] != ' ') decline();
    const void* e = std::memchr(s_ + q, '\n', n_ - q);
    q = e ? static_cast<size_t>(static_cast<const char*>(e) - s_) : n_;
  }
  if (q == n_) {
    p_ = q;
    return;
  }
  if (!isBreak(s_[q])) decline();
  newline(q + (s_[q] == '\r' ? 2 : 1));
}

// Comment lines and an optional "---" alone on its line.
PLATFORM_HOT void fastEvents::preamble() {
  int64_t c;
  {
    size_t q;
    for (;;) {
      q = p_;
      while (q < n_ && s_[q] == ' ') ++q;
      if (q < n_ && s_[q] == '#') {
        const void* e = std::memchr(s_ + q, '\n', n_ - q);
        q = e ? static_cast<size_t>(static_cast<const char*>(e) - s_) : n_;
      }
      if (q < n_ && isBreak(s_[q])) {
        newline(q + (s_[q] == '\r' ? 2 : 1));
        continue;
      }
      break;
    }
    p_ = q;
    c = static_cast<int64_t>(q - lineStart_);
  }
  if (c == 0 && n_ - p_ >= 3 && std::memcmp(s_ + p_, "---", 3) == 0 && p_ + 3 < n_ && s_[p_ + 3] == '\t') decline();
  if (c == 0 && n_ - p_ >= 3 && std::memcmp(s_ + p_, "---", 3) == 0 &&
      (p_ + 3 == n_ || s_[p_ + 3] == ' ' || isBreak(s_[p_ + 3]))) {
    p_ += 3;
    restOfLine();
  }
  push(yaml_DOCUMENT_START_EVENT, SIZE_MAX);
  pend_ = pending{};
  pend_.on = true;
  pend_.root = true;
  pend_.indent = -1;
}

// One content line: what the line before left open, the collections that
// this line's indentation closes, and the line's own entry.
PLATFORM_HOT void fastEvents::line() {
  const int64_t c = nextContent();
  const bool dash = c >= 0 && isDash(p_);
  if (pend_.on) {
    pending pd = pend_;
    pend_.on = false;
    props pr;
    if (pd.tagged) {
      pr.tagged = true;
      pr.tag = span{true, arena_.size(), pendTag_.size()};
      arena_ += pendTag_;
    }
    if (pd.anchored) {
      pr.anchored = true;
      pr.anchor = span{true, arena_.size(), pendAnchor_.size()};
      arena_ += pendAnchor_;
    }
    const props* tp = pr.any() ? &pr : nullptr;
    const int64_t l = pr.any() ? pd.line : line_, col = pr.any() ? pd.column : c;
    if (pd.root && c >= 0 && (s_[p_] == '[' || s_[p_] == '{')) {
      // A flow collection for the whole document, as JSON has it.
      flowCollection(0, props{}, p_);
      afterInline(-1);
      return;
    }
    if (c > pd.indent) {
      if (dash) {
        pushStart(yaml_SEQUENCE_START_EVENT, yaml_BLOCK_SEQUENCE_STYLE, l, col, tp);
        open(kind::seq, c);
      } else {
        pushStart(yaml_MAPPING_START_EVENT, yaml_BLOCK_MAPPING_STYLE, l, col, tp);
        open(kind::map, c);
      }
    } else if (c == pd.indent && pd.indentless && dash) {
      pushStart(yaml_SEQUENCE_START_EVENT, yaml_BLOCK_SEQUENCE_STYLE, l, col, tp);
      open(kind::indentless, c);
    } else if (pd.root) {
      decline();
    } else {
      rec& r = push(yaml_SCALAR_EVENT, SIZE_MAX);
      r.style = yaml_PLAIN_SCALAR_STYLE;
      r.line = pd.line;
      r.column = pd.column;
      if (pr.tagged) r.tag = pr.tag;
      if (pr.anchored) r.anchor = pr.anchor;
      r.implicit = !pr.tagged;
    }
  }
  while (!stack_.empty()) {
    const frame& f = stack_.back();
    if (f.indent < c || (f.indent == c && (f.k != kind::indentless || dash))) break;
    push(f.k == kind::map ? yaml_MAPPING_END_EVENT : yaml_SEQUENCE_END_EVENT, SIZE_MAX);
    stack_.pop_back();
  }
  if (c < 0) {
    push(yaml_DOCUMENT_END_EVENT, SIZE_MAX);
    push(yaml_STREAM_END_EVENT, SIZE_MAX);
    done_ = true;
    return;
  }
  if (stack_.empty() || stack_.back().indent != c) decline();
  if (stack_.back().k == kind::map) {
    if (dash) decline();
    keyLine();
    return;
  }
  if (!dash) decline();
  ++p_;
  blockValue(c, false, true, p_);
}

// Whether a ':' that starts a value follows, past blanks; where.
PLATFORM_HOT bool fastEvents::keyIndicatorAfter(size_t& colon) const {
  size_t q = p_;
  while (q < n_ && s_[q] == ' ') ++q;
  if (q == n_ || s_[q] != ':') return false;
  if (q + 1 < n_ && s_[q + 1] != ' ' && !isBreak(s_[q + 1])) return false;
  colon = q;
  return true;
}

PLATFORM_HOT void fastEvents::keyLine() {
  const size_t at = p_;
  span v;
  int8_t style;
  size_t colon = 0;
  // A key far from its ':' is no simple key to the scanner.
  if (!scalar(false, v, style) || !keyIndicatorAfter(colon) || colon - at > 1000) decline();
  pushScalar(at, v, style, nullptr);
  p_ = colon + 1;
  blockValue(stack_.back().indent, true, false, p_);
}

// The node after a block mapping's ':' or a block sequence's '-' (at
// `after`): on this line, or, when the line ends first, on the next.
PLATFORM_HOT void fastEvents::blockValue(int64_t indent, bool indentlessOK, bool entry, size_t after) {
  const int64_t markColumn = column(after);
  while (p_ < n_ && s_[p_] == ' ') ++p_;
  const size_t at = p_;
  props pr;
  if (p_ < n_ && (s_[p_] == '!' || s_[p_] == '&') && !properties(pr)) decline();
  if (p_ == n_ || isBreak(s_[p_]) || s_[p_] == '#') {
    pending pd;
    pd.on = true;
    pd.indentless = indentlessOK;
    pd.indent = indent;
    pd.line = line_;
    pd.column = pr.any() ? column(at) : markColumn;
    pd.tagged = pr.tagged;
    pd.anchored = pr.anchored;
    if (pr.tagged) pendTag_.assign(text(pr.tag));
    if (pr.anchored) pendAnchor_.assign(text(pr.anchor));
    restOfLine();
    pend_ = pd;
    return;
  }
  const char ch = s_[p_];
  size_t colon = 0;
  if (ch == '*') {
    // An alias, but not one that starts a mapping as its key.
    if (pr.any() || !alias(false, at) || keyIndicatorAfter(colon)) decline();
    afterInline(indent);
    return;
  }
  if (ch == '[' || ch == '{') {
    flowCollection(0, pr, at);
    afterInline(indent);
    return;
  }
  if (ch == '|' || ch == '>') {
    blockScalar(indent, at, pr);
    return;
  }
  if (entry && !pr.any() && isDash(p_)) {
    // "- - item" starts a sequence inside the entry.
    const int64_t k = column(p_);
    open(kind::seq, k);
    pushStart(yaml_SEQUENCE_START_EVENT, yaml_BLOCK_SEQUENCE_STYLE, line_, k, nullptr);
    ++p_;
    blockValue(k, false, true, p_);
    return;
  }
  const size_t valueAt = p_;
  span v;
  int8_t style;
  if (!scalar(false, v, style)) decline();
  if (keyIndicatorAfter(colon)) {
    // "- key: value" starts a mapping inside the entry.
    if (!entry || pr.any() || colon - valueAt > 1000) decline();
    const int64_t k = column(valueAt);
    open(kind::map, k);
    pushStart(yaml_MAPPING_START_EVENT, yaml_BLOCK_MAPPING_STYLE, line_, k, nullptr);
    pushScalar(valueAt, v, style, nullptr);
    p_ = colon + 1;
    blockValue(k, true, false, p_);
    return;
  }
  pushScalar(at, v, style, &pr);
  afterInline(indent);
}

// A literal or folded scalar from its indicator at p_, with its indentation
// found from its first lines, as the scanner does; `indent` is that of its
// collection.
PLATFORM_HOT void fastEvents::blockScalar(int64_t indent, size_t at, const props& pr) {
  const size_t r = q_.size();
  pushScalar(at, span{}, s_[p_] == '|' ? yaml_LITERAL_SCALAR_STYLE : yaml_FOLDED_SCALAR_STYLE, &pr);
  const bool literal = s_[p_] == '|';
  ++p_;
  int chomping = 0;
  if (p_ < n_ && (s_[p_] == '+' || s_[p_] == '-')) {
    chomping = s_[p_] == '+' ? 1 : -1;
    ++p_;
  }
  if (p_ < n_ && s_[p_] >= '0' && s_[p_] <= '9') decline();
  restOfLine();
  if (p_ == n_) decline();
  const size_t off = arena_.size();
  // The leading empty lines, whose blanks count towards the indentation.
  size_t trailing = 0;
  int64_t maxIndent = 0;
  for (;;) {
    size_t q = p_;
    while (q < n_ && s_[q] == ' ') ++q;
    maxIndent = std::max(maxIndent, static_cast<int64_t>(q - lineStart_));
    if (q < n_ && s_[q] == '\t') decline();
    p_ = q;
    if (q == n_ || !isBreak(s_[q])) break;
    ++trailing;
    newline(q + (s_[q] == '\r' ? 2 : 1));
  }
  const int64_t bi = std::max<int64_t>({maxIndent, indent + 1, 1});
  size_t leadingBreak = 0;
  bool leadingBlank = false;
  while (p_ < n_ && static_cast<int64_t>(p_ - lineStart_) == bi) {
    const bool trailingBlank = s_[p_] == ' ';
    if (!literal && leadingBreak == 1 && !leadingBlank && !trailingBlank) {
      if (trailing == 0) arena_.push_back(' ');
    } else {
      arena_.append(leadingBreak, '\n');
    }
    leadingBreak = 0;
    arena_.append(trailing, '\n');
    trailing = 0;
    leadingBlank = trailingBlank;
    const void* e = std::memchr(s_ + p_, '\n', n_ - p_);
    const size_t le = e ? static_cast<size_t>(static_cast<const char*>(e) - s_) : n_;
    arena_.append(s_ + p_, (le > p_ && s_[le - 1] == '\r' ? le - 1 : le) - p_);
    if (le == n_) {
      p_ = n_;
      break;
    }
    leadingBreak = 1;
    newline(le + 1);
    for (;;) {
      size_t q = p_;
      while (q < n_ && s_[q] == ' ' && static_cast<int64_t>(q - lineStart_) < bi) ++q;
      if (q < n_ && s_[q] == '\t') decline();
      p_ = q;
      if (q == n_ || !isBreak(s_[q])) break;
      ++trailing;
      newline(q + (s_[q] == '\r' ? 2 : 1));
    }
  }
  if (chomping != -1) arena_.append(leadingBreak, '\n');
  if (chomping == 1) arena_.append(trailing, '\n');
  q_[r].value = span{true, off, arena_.size() - off};
  if (nextContent() > indent) decline();
}

// The line is done; a next line indented past the node's collection would
// continue a plain scalar, or is an error.
PLATFORM_HOT void fastEvents::afterInline(int64_t indent) {
  restOfLine();
  if (nextContent() > indent) decline();
}

// A tag "!name" or "!!name" followed by a blank or the line's end.
PLATFORM_HOT bool fastEvents::tag(span& t) {
  const size_t st = p_;
  size_t q = p_ + 1;
  const bool secondary = q < n_ && s_[q] == '!';
  if (secondary) ++q;
  const size_t a = q;
  while (q < n_ && isTagChar(s_[q], secondary)) ++q;
  if (q == a || (q < n_ && s_[q] != ' ' && !isBreak(s_[q]))) return false;
  if (secondary) {
    t = span{true, arena_.size(), kSecondaryPrefix.size() + (q - a)};
    arena_ += kSecondaryPrefix;
    arena_.append(s_ + a, q - a);
  } else {
    t = span{false, st, q - st};
  }
  p_ = q;
  return true;
}

// An anchor and a tag, in either order, each followed by blanks; false for
// one that the subset does not take.
PLATFORM_HOT bool fastEvents::properties(props& pr) {
  for (;;) {
    if (p_ < n_ && s_[p_] == '!' && !pr.tagged) {
      if (!tag(pr.tag)) return false;
      pr.tagged = true;
    } else if (p_ < n_ && s_[p_] == '&' && !pr.anchored) {
      if (!anchor(pr.anchor)) return false;
      pr.anchored = true;
    } else {
      return true;
    }
    while (p_ < n_ && s_[p_] == ' ') ++p_;
  }
}

// "&name" followed by a blank or the line's end.
PLATFORM_HOT bool fastEvents::anchor(span& a) {
  size_t q = p_ + 1;
  while (q < n_ && isTagChar(s_[q], false)) ++q;
  if (q == p_ + 1 || (q < n_ && s_[q] != ' ' && !isBreak(s_[q]))) return false;
  a = span{false, p_ + 1, q - p_ - 1};
  p_ = q;
  return true;
}

// "*name" followed by a blank, the line's end or, inside flow, what ends an
// entry: its event, with the mark `at`.
PLATFORM_HOT bool fastEvents::alias(bool flow, size_t at) {
  size_t q = p_ + 1;
  while (q < n_ && isTagChar(s_[q], false)) ++q;
  if (q == p_ + 1) return false;
  if (q < n_ && s_[q] != ' ' && !isBreak(s_[q]) && !(flow && (s_[q] == ',' || s_[q] == ']' || s_[q] == '}')))
    return false;
  rec& r = push(yaml_ALIAS_EVENT, at);
  r.anchor = span{false, p_ + 1, q - p_ - 1};
  p_ = q;
  return true;
}

// A scalar that starts at p_, leaving p_ past it; false when none does.
PLATFORM_HOT bool fastEvents::scalar(bool flow, span& v, int8_t& style) {
  const char ch = s_[p_];
  if (ch == '\'' || ch == '"') {
    if (ch == '\'') {
      singleQuoted(v);
      style = yaml_SINGLE_QUOTED_SCALAR_STYLE;
    } else {
      doubleQuoted(v);
      style = yaml_DOUBLE_QUOTED_SCALAR_STYLE;
    }
    if (p_ < n_) {
      const char f = s_[p_];
      if (f != ' ' && !isBreak(f) && f != ':' && !(flow && (isFlowIndicator(f) || f == '\t'))) decline();
    }
    return true;
  }
  const char next = p_ + 1 < n_ ? s_[p_ + 1] : '\n';
  switch (ch) {
    case '-':
      if (isBlankOrBreak(next)) return false;
      break;
    case '?':
    case ':':
      if (flow || isBlankOrBreak(next)) return false;
      break;
    case ',': case '[': case ']': case '{': case '}': case '#': case '&': case '*': case '!':
    case '|': case '>': case '%': case '@': case '`': case ' ': case '\t': case '\n': case '\r':
      return false;
    default:
      break;
  }
  plain(flow, v);
  style = yaml_PLAIN_SCALAR_STYLE;
  return true;
}

// Words separated by blanks, up to a ':' before a blank, a comment, the
// line's end, or, inside flow, an indicator.
PLATFORM_HOT void fastEvents::plain(bool flow, span& v) {
  const size_t start = p_;
  if (!flow) {
    p_ = plainBlockEnd(s_, p_, n_);
    v = span{false, start, p_ - start};
    return;
  }
  const size_t q = plainFlowStop(s_, p_, n_);
  if (q < n_) {
    const char c = s_[q];
    if (c == '?') decline();  // inside flow it starts a key
    if (c == ':' && q + 1 < n_ && isFlowIndicator(s_[q + 1])) decline();
    if (isBreak(c)) {
      // The scalar would go on past the line's end, unless an indicator or
      // a comment comes first.
      size_t r = q;
      while (r < n_ && isBlankOrBreak(s_[r])) {
        // A tab that starts a line left of the block indentation is the
        // scanner's error.
        if (s_[r] == '\t' && !stack_.empty()) decline();
        ++r;
      }
      if (r == n_ || (s_[r] != ',' && s_[r] != ']' && s_[r] != '}' && s_[r] != '#')) decline();
    }
  }
  size_t end = q;
  while (end > start && s_[end - 1] == ' ') --end;
  p_ = end;
  v = span{false, start, end - start};
}

// A quoted scalar's text: in the input, or, when escapes made a copy, the
// copy from `off` in the arena with the input's last run [seg, q) added.
PLATFORM_HOT fastEvents::span fastEvents::quotedText(bool copied, size_t off, size_t seg, size_t q) {
  if (!copied) return span{false, seg, q - seg};
  arena_.append(s_ + seg, q - seg);
  return span{true, off, arena_.size() - off};
}

// 'text' on one line, where '' is a quote.
PLATFORM_HOT void fastEvents::singleQuoted(span& v) {
  size_t q = p_ + 1, seg = q, off = 0;
  bool copied = false;
  for (;; ++q) {
    if (q == n_ || isBreak(s_[q])) decline();
    if (s_[q] != '\'') continue;
    if (q + 1 < n_ && s_[q + 1] == '\'') {
      if (!copied) {
        copied = true;
        off = arena_.size();
      }
      arena_.append(s_ + seg, q + 1 - seg);
      ++q;
      seg = q + 1;
      continue;
    }
    break;
  }
  v = quotedText(copied, off, seg, q);
  p_ = q + 1;
}

// "text" on one line, with its escapes.
PLATFORM_HOT void fastEvents::doubleQuoted(span& v) {
  size_t q = p_ + 1, seg = q, off = 0;
  bool copied = false;
  auto hex = [&](size_t at, int len, uint32_t& value) PLATFORM_HOT {
    if (at + static_cast<size_t>(len) > n_) return false;
    value = 0;
    for (int k = 0; k < len; ++k) {
      const int d = hexDigit(s_[at + static_cast<size_t>(k)]);
      if (d < 0) return false;
      value = (value << 4) | static_cast<uint32_t>(d);
    }
    return true;
  };
  for (;;) {
    if (q == n_ || isBreak(s_[q])) decline();
    const char c = s_[q];
    if (c == '"') break;
    if (c != '\\') {
      ++q;
      continue;
    }
    if (!copied) {
      copied = true;
      off = arena_.size();
    }
    arena_.append(s_ + seg, q - seg);
    if (q + 1 == n_) decline();
    // Unknown escapes, and a break that joins lines, are declined.
    const int len = appendEscape(s_[q + 1], arena_);
    if (len < 0) decline();
    q += 2;
    if (len > 0) {
      uint32_t value = 0;
      if (!hex(q, len, value)) decline();
      size_t used = static_cast<size_t>(len);
      // A \u high surrogate followed by a \u low surrogate is one character.
      if (len == 4 && value >= 0xD800 && value <= 0xDBFF) {
        uint32_t low = 0;
        if (q + 10 <= n_ && s_[q + 4] == '\\' && s_[q + 5] == 'u' && hex(q + 6, 4, low) && low >= 0xDC00 &&
            low <= 0xDFFF) {
          value = 0x10000 + ((value & 0x3FF) << 10) + (low & 0x3FF);
          used = 10;
        }
      }
      if ((value >= 0xD800 && value <= 0xDFFF) || value > 0x10FFFF) decline();
      appendUtf8(arena_, value);
      q += used;
    }
    seg = q;
  }
  v = quotedText(copied, off, seg, q);
  p_ = q + 1;
}

// A node inside flow: optional properties, then an alias, a scalar or a
// collection.
PLATFORM_HOT void fastEvents::flowNode(int depth) {
  const size_t at = p_;
  props pr;
  if ((s_[p_] == '!' || s_[p_] == '&') && !properties(pr)) decline();
  if (pr.any() && (p_ == n_ || isBreak(s_[p_]))) decline();
  const char ch = s_[p_];
  if (ch == '*') {
    if (pr.any() || !alias(true, at)) decline();
    return;
  }
  if (ch == '[' || ch == '{') {
    flowCollection(depth, pr, at);
    return;
  }
  span v;
  int8_t style;
  if (!scalar(true, v, style)) decline();
  pushScalar(at, v, style, &pr);
}

// Blanks, line breaks and comments inside flow. The end of the text, or a
// document marker, ends the subset.
PLATFORM_HOT void fastEvents::flowGap() {
  for (;;) {
    while (p_ < n_ && (s_[p_] == ' ' || s_[p_] == '\t')) ++p_;
    if (p_ == n_) decline();
    const char c = s_[p_];
    if (c == '#') {
      if (p_ != lineStart_ && s_[p_ - 1] != ' ' && s_[p_ - 1] != '\t') decline();
      const void* e = std::memchr(s_ + p_, '\n', n_ - p_);
      if (!e) decline();
      p_ = static_cast<size_t>(static_cast<const char*>(e) - s_);
      continue;
    }
    if (!isBreak(c)) return;
    newline(p_ + (c == '\r' ? 2 : 1));
    if (n_ - p_ >= 3 && (std::memcmp(s_ + p_, "---", 3) == 0 || std::memcmp(s_ + p_, "...", 3) == 0) &&
        (p_ + 3 == n_ || isBlankOrBreak(s_[p_ + 3])))
      decline();
  }
}

// A flow sequence or mapping from its bracket at p_;
// `at` is its mark (its tag's, when it has one).
PLATFORM_HOT void fastEvents::flowCollection(int depth, const props& pr, size_t at) {
  if (depth >= 64) decline();
  const bool map = s_[p_] == '{';
  const char close = map ? '}' : ']';
  pushStart(map ? yaml_MAPPING_START_EVENT : yaml_SEQUENCE_START_EVENT,
            map ? int8_t(yaml_FLOW_MAPPING_STYLE) : int8_t(yaml_FLOW_SEQUENCE_STYLE), line_, column(at), &pr);
  ++p_;
  for (;;) {
    flowGap();
    if (s_[p_] == close) break;
    if (map) {
      const size_t keyAt = p_;
      const int64_t keyLine = line_;
      span v;
      int8_t style;
      if (!scalar(true, v, style)) decline();
      pushScalar(keyAt, v, style, nullptr);
      flowGap();
      if (s_[p_] == ':') {
        // A key on another line than its ':', or far from it, is no simple
        // key to the scanner.
        if (line_ != keyLine || p_ - keyAt > 1000) decline();
        ++p_;
        flowGap();
        if (s_[p_] == ',' || s_[p_] == close) {
          rec& r = push(yaml_SCALAR_EVENT, p_);
          r.style = yaml_PLAIN_SCALAR_STYLE;
          r.implicit = true;
        } else {
          flowNode(depth + 1);
        }
      } else if (s_[p_] == ',' || s_[p_] == close) {
        rec& r = push(yaml_SCALAR_EVENT, p_);
        r.style = yaml_PLAIN_SCALAR_STYLE;
        r.implicit = true;
      } else {
        decline();
      }
    } else {
      flowNode(depth + 1);
    }
    flowGap();
    if (s_[p_] == ',') {
      ++p_;
      continue;
    }
    if (s_[p_] != close) decline();
  }
  push(map ? yaml_MAPPING_END_EVENT : yaml_SEQUENCE_END_EVENT, SIZE_MAX);
  ++p_;
}

}  // namespace yamlcore
