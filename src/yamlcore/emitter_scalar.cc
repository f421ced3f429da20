// Scalar analysis, style choice and the five scalar writers.
#include <algorithm>
#include <array>
#include <string>

#include "yamlcore/emitter.h"

namespace yamlcore {

namespace {

// The character classes look a few bytes ahead; a padded copy keeps them
// inside the buffer at the end of the text.
class Padded {
 public:
  // The four NUL bytes give the look-ahead room past the last character. Loops must stop at
  // size(), which is the original length. Running to view().size() would treat the padding as
  // text.
  explicit Padded(std::string_view s) : text_(s), n_(s.size()) { text_.append(4, '\0'); }
  std::string_view view() const { return text_; }
  size_t size() const { return n_; }

 private:
  std::string text_;
  size_t n_;
};

// A byte that starts no character has width 0. Counting it as 1 keeps the callers' loops moving
// forward on malformed text.
size_t charWidth(std::string_view s, size_t i) {
  int w = width(static_cast<unsigned char>(s[i]));
  return w == 0 ? 1 : static_cast<size_t>(w);
}

// The run of ASCII characters at s[i] other than spaces and line breaks.
size_t wordRun(std::string_view s, size_t i) {
  // The result is 0 when s[i] is itself a space, a line break or a non-ASCII byte. The plain
  // writer then falls back to copying one character with write().
  size_t j = i;
  while (j < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[j]);
    if (c >= 0x80 || c == ' ' || c == '\n' || c == '\r') break;
    j++;
  }
  return j - i;
}

bool isAscii(std::string_view s) {
  for (char c : s)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

// What the walk over a scalar's characters found.
struct scalarFlags {
  // The last two flags depend on order. In "a\n b" a space follows the break and sets break_space,
  // while in "a \nb" a break follows the space and sets space_break.
  bool block_indicators = false, flow_indicators = false, line_breaks = false, special_characters = false;
  bool tab_characters = false;
  bool leading_space = false, leading_break = false, trailing_space = false, trailing_break = false;
  bool break_space = false, space_break = false;
};

void analyzeAscii(scalarFlags& f, std::string_view s);
void analyzeText(scalarFlags& f, std::string_view value, bool unicode);
void settleScalarData(yaml_scalar_data_t& d, const scalarFlags& f);

}  // namespace

// Fills every field of scalar_data except style, which yaml_emitter_select_scalar_style sets
// afterwards from these permissions. yaml_emitter_process_scalar then writes the stored value, so
// the three run in that order for each scalar.
void yaml_emitter_analyze_scalar(yaml_emitter_t& emitter, std::string_view value) {
  yaml_scalar_data_t& d = emitter.scalar_data;
  d.value.assign(value);
  // Empty text may stay plain in block context, though style selection still quotes it in a flow
  // collection or as a simple key. Barring block styles also matters to the block hints writer,
  // which looks at the last character and needs at least one.
  if (value.empty()) {
    d.multiline = false;
    d.flow_plain_allowed = false;
    d.block_plain_allowed = true;
    d.single_quoted_allowed = true;
    d.block_allowed = false;
    return;
  }

  scalarFlags f;
  // At the start of a line these three characters would read as a document marker, so text
  // beginning with them is barred from plain style in both contexts, even when more text follows.
  if (value.size() >= 3 && (value.substr(0, 3) == "---" || value.substr(0, 3) == "...")) {
    f.block_indicators = true;
    f.flow_indicators = true;
  }
  if (isAscii(value)) {
    analyzeAscii(f, value);
  } else {
    analyzeText(f, value, emitter.unicode);
  }
  settleScalarData(d, f);
}

namespace {

// The indicators a character of the scalar at position i raises.
void indicators(scalarFlags& f, char c, size_t i, bool preceded_by_whitespace, bool followed_by_whitespace) {
  // The first position is the strictest, because most indicators count there whatever follows. A
  // '-' counts only before a blank or at the end of the text, so "-5" raises nothing while "- 5"
  // and a lone "-" raise both flags.
  if (i == 0) {
    switch (c) {
      case '#': case ',': case '[': case ']': case '{': case '}': case '&': case '*': case '!': case '|':
      case '>': case '\'': case '"': case '%': case '@': case '`':
        f.flow_indicators = true;
        f.block_indicators = true;
        break;
      case '?': case ':':
        f.flow_indicators = true;
        if (followed_by_whitespace) f.block_indicators = true;
        break;
      case '-':
        if (followed_by_whitespace) {
          f.flow_indicators = true;
          f.block_indicators = true;
        }
        break;
      default:
        break;
    }
  } else {
    // Later positions depend on the neighbours. "a:b" raises the flow flag alone and "a: b" raises
    // both, while "a#b" raises nothing and "a #b" raises both.
    switch (c) {
      case ',': case '?': case '[': case ']': case '{': case '}':
        f.flow_indicators = true;
        break;
      case ':':
        f.flow_indicators = true;
        if (followed_by_whitespace) f.block_indicators = true;
        break;
      case '#':
        if (preceded_by_whitespace) {
          f.flow_indicators = true;
          f.block_indicators = true;
        }
        break;
      default:
        break;
    }
  }
}

// The same walk as analyzeText for text of ASCII characters only, where
// every character is one byte and nothing looks past the end.
// Printable ASCII characters that raise nothing after the first position.
const std::array<bool, 256> kQuietAfterFirst = [] {
  std::array<bool, 256> t{};
  for (int c = 0x21; c <= 0x7E; c++) t[static_cast<size_t>(c)] = true;
  // This list must hold each character that the later-position branch of indicators() looks at,
  // including ':' and '#', which count only beside whitespace. One missing here would slip through
  // the shortcut in analyzeAscii unexamined.
  for (unsigned char c : std::string_view(",?[]{}:#")) t[c] = false;
  return t;
}();

void analyzeAscii(scalarFlags& f, std::string_view s) {
  // The text must not be empty, since the shortcut below reads s[0]. For "host-01" the quiet run
  // reaches the end, so only 'h' is examined. "a:b" stops at the ':' and takes the full walk.
  const size_t n = s.size();
  size_t quiet = 1;
  while (quiet < n && kQuietAfterFirst[static_cast<unsigned char>(s[quiet])]) quiet++;
  if (quiet == n && s[0] != ' ' && s[0] != '\t' && s[0] != '\r' && s[0] != '\n') {
    // Only the first character can count; nothing blank follows it.
    indicators(f, s[0], 0, true, n == 1);
    if (!(s[0] >= 0x20 && s[0] <= 0x7E)) f.special_characters = true;
    return;
  }
  bool preceded_by_whitespace = true;
  bool previous_space = false, previous_break = false;
  for (size_t i = 0; i < n; i++) {
    const char c = s[i];
    // A line break is not counted as following whitespace here. That does not let such text
    // through as plain, because settleScalarData bars plain style for any text with a line break.
    const bool followed_by_whitespace = i + 1 >= n || s[i + 1] == ' ' || s[i + 1] == '\t';
    indicators(f, c, i, preceded_by_whitespace, followed_by_whitespace);
    if (c == '\t') {
      f.tab_characters = true;
    } else if (!(c == '\n' || (c >= 0x20 && c <= 0x7E))) {
      // A carriage return lands here although it is also counted as a break below. Being special
      // forces double quotes, where it is written as an escape, whereas '\n' can still use the
      // other multi-line styles.
      f.special_characters = true;
    }
    if (c == ' ') {
      if (i == 0) f.leading_space = true;
      if (i + 1 == n) f.trailing_space = true;
      if (previous_break) f.break_space = true;
      previous_space = true;
      previous_break = false;
    } else if (c == '\r' || c == '\n') {
      f.line_breaks = true;
      if (i == 0) f.leading_break = true;
      if (i + 1 == n) f.trailing_break = true;
      if (previous_space) f.space_break = true;
      previous_space = false;
      previous_break = true;
    } else {
      previous_space = false;
      previous_break = false;
    }
    preceded_by_whitespace = c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == 0;
  }
}

// Characters can be several bytes wide, so the tests for the end of the text compare i + w with n
// rather than i + 1. Each step advances by the whole character.
void analyzeText(scalarFlags& f, std::string_view value, bool unicode) {
  bool preceded_by_whitespace = true, followed_by_whitespace = false;
  bool previous_space = false, previous_break = false;
  Padded p(value);
  std::string_view s = p.view();
  size_t n = p.size();
  for (size_t i = 0; i < n;) {
    size_t w = charWidth(s, i);
    followed_by_whitespace = i + w >= n || is_blank(s, i + w);
    indicators(f, s[i], i, preceded_by_whitespace, followed_by_whitespace);

    if (is_tab(s, i)) {
      f.tab_characters = true;
    } else if (!is_printable(s, i) || (!is_ascii(s, i) && !unicode)) {
      f.special_characters = true;
    }

    if (is_space(s, i)) {
      if (i == 0) f.leading_space = true;
      if (i + w == n) f.trailing_space = true;
      if (previous_break) f.break_space = true;
      previous_space = true;
      previous_break = false;
    } else if (is_break(s, i)) {
      f.line_breaks = true;
      if (i == 0) f.leading_break = true;
      if (i + w == n) f.trailing_break = true;
      if (previous_space) f.space_break = true;
      previous_space = false;
      previous_break = true;
    } else {
      previous_space = false;
      previous_break = false;
    }

    preceded_by_whitespace = is_blankz(s, i);
    i += w;
  }
}

// Starts with everything permitted and only takes permissions away, so the order of the tests does
// not affect the outcome.
void settleScalarData(yaml_scalar_data_t& d, const scalarFlags& f) {
  d.multiline = f.line_breaks;
  d.flow_plain_allowed = true;
  d.block_plain_allowed = true;
  d.single_quoted_allowed = true;
  d.block_allowed = true;
  // A reader trims blanks and breaks around plain text, so they would be lost. Quoted styles keep
  // them.
  if (f.leading_space || f.leading_break || f.trailing_space || f.trailing_break) {
    d.flow_plain_allowed = false;
    d.block_plain_allowed = false;
  }
  if (f.trailing_space) d.block_allowed = false;
  // Folding on reading strips the spaces that start a continuation line, so single quotes would
  // lose them. Block styles stay allowed, so "a\n b" can still be written as a literal.
  if (f.break_space) {
    d.flow_plain_allowed = false;
    d.block_plain_allowed = false;
    d.single_quoted_allowed = false;
  }
  if (f.space_break || f.tab_characters || f.special_characters) {
    d.flow_plain_allowed = false;
    d.block_plain_allowed = false;
    d.single_quoted_allowed = false;
  }
  // Tabs are absent from this test on purpose: they rule out plain and single-quoted text but not
  // block text.
  if (f.space_break || f.special_characters) d.block_allowed = false;
  if (f.line_breaks) {
    d.flow_plain_allowed = false;
    d.block_plain_allowed = false;
  }
  if (f.flow_indicators) d.flow_plain_allowed = false;
  if (f.block_indicators) d.block_plain_allowed = false;
}

}  // namespace

bool yaml_emitter_select_scalar_style(yaml_emitter_t& emitter, const yaml_event_t& event) {
  // Taken before anything changes tag_data, because the two tag steps near the end must judge the
  // tag the event came with.
  bool no_tag = emitter.tag_data.handle.empty() && emitter.tag_data.suffix.empty();
  if (no_tag && !event.implicit && !event.quoted_implicit) {
    emitter.error = yaml_EMITTER_ERROR;
    emitter.problem = "neither tag nor implicit flags are specified";
    return false;
  }

  const yaml_scalar_data_t& d = emitter.scalar_data;
  auto style = static_cast<yaml_scalar_style_t>(event.style);
  if (style == yaml_ANY_SCALAR_STYLE) style = yaml_PLAIN_SCALAR_STYLE;

  // The checks run from the least to the most protective style, each seeing the result of the one
  // before. A plain request for "a\tb" first becomes single quoted, and the next check turns that
  // into double quoted because of the tab.
  if (style == yaml_PLAIN_SCALAR_STYLE) {
    if ((emitter.flow_level > 0 && !d.flow_plain_allowed) || (emitter.flow_level == 0 && !d.block_plain_allowed)) {
      style = yaml_SINGLE_QUOTED_SCALAR_STYLE;
    }
    if (d.value.empty() && (emitter.flow_level > 0 || emitter.simple_key_context)) {
      style = yaml_SINGLE_QUOTED_SCALAR_STYLE;
    }
    if (no_tag && !event.implicit) style = yaml_SINGLE_QUOTED_SCALAR_STYLE;
  }
  if (style == yaml_SINGLE_QUOTED_SCALAR_STYLE && !d.single_quoted_allowed) {
    style = yaml_DOUBLE_QUOTED_SCALAR_STYLE;
  }
  if (style == yaml_LITERAL_SCALAR_STYLE || style == yaml_FOLDED_SCALAR_STYLE) {
    // Block scalars need lines of their own, which neither a flow collection nor a simple key can
    // give them.
    if (!d.block_allowed || emitter.flow_level > 0 || emitter.simple_key_context) {
      style = yaml_DOUBLE_QUOTED_SCALAR_STYLE;
    }
  }
  // This must look at the final style. If an event lets the tag be omitted for plain text only and
  // its value is "a: b", the forced quotes take it out of that case, so the "!" handle is set.
  if (no_tag && !event.quoted_implicit && style != yaml_PLAIN_SCALAR_STYLE) {
    emitter.tag_data.handle = "!";
  }
  // An explicit tag is dropped when the event says it is implied for the style finally chosen:
  // implicit for plain, quoted_implicit for all others.
  if (!no_tag && (style == yaml_PLAIN_SCALAR_STYLE ? event.implicit : event.quoted_implicit)) {
    emitter.tag_data.handle.clear();
    emitter.tag_data.suffix.clear();
  }
  emitter.scalar_data.style = style;
  return true;
}

bool yaml_emitter_process_scalar(yaml_emitter_t& emitter) {
  const std::string& value = emitter.scalar_data.value;
  // A simple key has to stay on one line, so its long text is not wrapped. The block writers take
  // no such argument because style selection keeps them away from simple keys.
  bool allow_breaks = !emitter.simple_key_context;
  switch (emitter.scalar_data.style) {
    case yaml_PLAIN_SCALAR_STYLE:
      return yaml_emitter_write_plain_scalar(emitter, value, allow_breaks);
    case yaml_SINGLE_QUOTED_SCALAR_STYLE:
      return yaml_emitter_write_single_quoted_scalar(emitter, value, allow_breaks);
    case yaml_DOUBLE_QUOTED_SCALAR_STYLE:
      return yaml_emitter_write_double_quoted_scalar(emitter, value, allow_breaks);
    case yaml_LITERAL_SCALAR_STYLE:
      return yaml_emitter_write_literal_scalar(emitter, value);
    case yaml_FOLDED_SCALAR_STYLE:
      return yaml_emitter_write_folded_scalar(emitter, value);
    default:
      yaml_emitter_fatal("unknown scalar style");
  }
}

bool yaml_emitter_write_plain_scalar(yaml_emitter_t& emitter, std::string_view value, bool allow_breaks) {
  if (!value.empty() && !emitter.whitespace) {
    if (!put(emitter, ' ')) return false;
  }
  std::string_view s = value;
  size_t n = s.size();
  bool spaces = false;
  for (size_t i = 0; i < n;) {
    if (s[i] == ' ') {
      // A lone space past the preferred width becomes a line break and indentation, which a reader
      // folds back into one space. Runs of spaces are left whole, since folding would lose some of
      // them. The end test comes first because this writer works on unpadded text.
      if (allow_breaks && !spaces && emitter.column > emitter.best_width && (i + 1 == n || s[i + 1] != ' ')) {
        if (!yaml_emitter_write_indent(emitter)) return false;
        i += 1;
      } else {
        if (!write(emitter, s, &i)) return false;
      }
      spaces = true;
    } else {
      if (size_t word = wordRun(s, i)) {
        if (!write_ascii(emitter, s.substr(i, word))) return false;
        i += word;
      } else {
        if (!write(emitter, s, &i)) return false;
      }
      emitter.indention = false;
      spaces = false;
    }
  }
  if (!value.empty()) emitter.whitespace = false;
  emitter.indention = false;
  // Plain text has no closing mark, so a root scalar written this way leaves the end of the
  // document open.
  if (emitter.root_context) emitter.open_ended = true;
  return true;
}

bool yaml_emitter_write_single_quoted_scalar(yaml_emitter_t& emitter, std::string_view value, bool allow_breaks) {
  if (!yaml_emitter_write_indicator(emitter, "'", true, false, false)) return false;
  Padded p(value);
  std::string_view s = p.view();
  size_t n = p.size();
  bool spaces = false;
  bool breaks = false;
  for (size_t i = 0; i < n;) {
    if (is_space(s, i)) {
      // The first and last characters are not wrapped, so a space beside a quote stays beside it.
      // The check on the following space keeps runs together.
      if (allow_breaks && !spaces && emitter.column > emitter.best_width && i != 0 && i != n - 1 &&
          !is_space(s, i + 1)) {
        if (!yaml_emitter_write_indent(emitter)) return false;
        i += 1;
      } else {
        if (!write(emitter, s, &i)) return false;
      }
      spaces = true;
    } else if (is_break(s, i)) {
      // A reader turns one line break into a space, so the first '\n' of a run needs an extra
      // break. "a\nb" is written with two breaks and "a\n\nb" with three.
      if (!breaks && s[i] == '\n') {
        if (!put_break(emitter)) return false;
      }
      if (!write_break(emitter, s, &i)) return false;
      breaks = true;
    } else {
      // Indentation waits for the first character after the breaks, so empty lines stay empty.
      if (breaks) {
        if (!yaml_emitter_write_indent(emitter)) return false;
      }
      // Inside single quotes a quote is written twice, as this style has no other escape.
      if (s[i] == '\'') {
        if (!put(emitter, '\'')) return false;
      }
      if (!write(emitter, s, &i)) return false;
      emitter.indention = false;
      spaces = false;
      breaks = false;
    }
  }
  if (!yaml_emitter_write_indicator(emitter, "'", false, false, false)) return false;
  emitter.whitespace = false;
  emitter.indention = false;
  return true;
}

namespace {

// The code point of the character at s[i] (a byte that starts none stands
// for itself) and its width.
uint32_t decodeChar(std::string_view s, size_t i, size_t n, size_t* w) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  int width_ = width(c);
  // n must be the unpadded length. A sequence cut off by the end of the text would otherwise take
  // padding bytes as its missing part. Such a byte is returned alone with width 1.
  if (width_ == 0 || i + static_cast<size_t>(width_) > n) {
    *w = 1;
    return c;
  }
  *w = static_cast<size_t>(width_);
  uint32_t v;
  switch (width_) {
    case 1: return c;
    case 2: v = c & 0x1F; break;
    case 3: v = c & 0x0F; break;
    default: v = c & 0x07; break;
  }
  // Each continuation byte adds six bits. For C3 A9 the first byte leaves 0x03, and (0x03 << 6) |
  // 0x29 gives 0xE9.
  for (int k = 1; k < width_; k++) v = (v << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  return v;
}

bool putHex(yaml_emitter_t& emitter, char prefix, uint32_t v, int digits) {
  static const char hex[] = "0123456789ABCDEF";
  if (!put(emitter, prefix)) return false;
  // Starts at the highest digit and keeps leading zeros, because each escape form has a fixed
  // length. With 8 digits, 0x1F600 comes out as 0001F600.
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) {
    if (!put(emitter, hex[(v >> shift) & 0x0F])) return false;
  }
  return true;
}

bool writeEscape(yaml_emitter_t& emitter, uint32_t v) {
  if (!put(emitter, '\\')) return false;
  switch (v) {
    case 0x00: return put(emitter, '0');
    case 0x07: return put(emitter, 'a');
    case 0x08: return put(emitter, 'b');
    case 0x09: return put(emitter, 't');
    case 0x0A: return put(emitter, 'n');
    case 0x0B: return put(emitter, 'v');
    case 0x0C: return put(emitter, 'f');
    case 0x0D: return put(emitter, 'r');
    case 0x1B: return put(emitter, 'e');
    case 0x22: return put(emitter, '"');
    case 0x5C: return put(emitter, '\\');
    case 0x85: return put(emitter, 'N');
    case 0xA0: return put(emitter, '_');
    case 0x2028: return put(emitter, 'L');
    case 0x2029: return put(emitter, 'P');
    default:
      if (v <= 0xFF) return putHex(emitter, 'x', v, 2);
      if (v <= 0xFFFF) return putHex(emitter, 'u', v, 4);
      return putHex(emitter, 'U', v, 8);
  }
}

}  // namespace

bool yaml_emitter_write_double_quoted_scalar(yaml_emitter_t& emitter, std::string_view value, bool allow_breaks) {
  if (!yaml_emitter_write_indicator(emitter, "\"", true, false, false)) return false;
  Padded p(value);
  std::string_view s = p.view();
  size_t n = p.size();
  bool spaces = false;
  for (size_t i = 0; i < n;) {
    // Line breaks in the value are escaped, so the raw breaks inside these quotes come from
    // wrapping alone and read back as spaces.
    if (!is_printable(s, i) || (!emitter.unicode && !is_ascii(s, i)) || is_bom(s, i) || is_break(s, i) ||
        s[i] == '"' || s[i] == '\\') {
      size_t w = 0;
      uint32_t v = decodeChar(s, i, n, &w);
      if (!writeEscape(emitter, v)) return false;
      i += w;
      spaces = false;
    } else if (is_space(s, i)) {
      if (allow_breaks && !spaces && emitter.column > emitter.best_width && i != 0 && i != n - 1) {
        if (!yaml_emitter_write_indent(emitter)) return false;
        // The reader drops spaces at the start of a continuation line. When another space follows
        // the wrapped one, a backslash is put before it so that it survives.
        if (is_space(s, i + 1)) {
          if (!put(emitter, '\\')) return false;
        }
        i += 1;
      } else {
        if (!write(emitter, s, &i)) return false;
      }
      spaces = true;
    } else {
      if (!write(emitter, s, &i)) return false;
      spaces = false;
    }
  }
  if (!yaml_emitter_write_indicator(emitter, "\"", false, false, false)) return false;
  emitter.whitespace = false;
  emitter.indention = false;
  return true;
}

bool yaml_emitter_write_block_scalar_hints(yaml_emitter_t& emitter, std::string_view value) {
  Padded p(value);
  std::string_view s = p.view();
  size_t n = p.size();
  // A first line that starts blank (a space or a tab) or is empty would not
  // fix the content's indentation for the reader.
  if (is_blank(s, 0) || is_break(s, 0)) {
    // The digit is the content's indentation relative to its parent, which
    // inside a block sequence item at a step above 2 is less than the step.
    int64_t parent = emitter.indents.empty() ? -1 : emitter.indents.back();
    // With a parent indentation of 2 and content at 4 the digit is 2. A parent of -1, the
    // outermost level, is taken as 0.
    int64_t digit = emitter.indent - std::max<int64_t>(parent, 0);
    if (digit < 1 || digit > 9) digit = emitter.best_indent;
    char hint[2] = {static_cast<char>('0' + digit), 0};
    if (!yaml_emitter_write_indicator(emitter, hint, false, false, false)) return false;
  }
  emitter.open_ended = false;

  const char* chomp = nullptr;
  bool keep = false;
  // Steps back from the last byte over UTF-8 continuation bytes to the start of the last
  // character, since a break may be several bytes long. The value must not be empty, or n - 1
  // would wrap around.
  size_t i = n - 1;
  while (i > 0 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) i--;
  // The ending decides the mark: "a" gets "-", "a\n" gets none because a single final break is the
  // default, and "a\n\n" gets "+". A value that is one break alone also gets "+".
  if (!is_break(s, i)) {
    chomp = "-";
  } else if (i == 0) {
    chomp = "+";
    keep = true;
  } else {
    size_t j = i - 1;
    while (j > 0 && (static_cast<unsigned char>(s[j]) & 0xC0) == 0x80) j--;
    if (is_break(s, j)) {
      chomp = "+";
      keep = true;
    }
  }
  if (chomp) {
    if (!yaml_emitter_write_indicator(emitter, chomp, false, false, false)) return false;
  }
  // Set after the indicator, which would clear it.
  if (keep) emitter.open_ended = true;
  return true;
}

namespace {

// The header line of a block scalar: its indicator and hints. A pending line
// comment goes on the header line: after the content it would read back as
// part of the text.
bool writeBlockHeader(yaml_emitter_t& emitter, const char* indicator, std::string_view value) {
  // The order is fixed by the syntax: indicator, hints, then the comment or line break that ends
  // the header. The content loops of both block writers rely on starting after it.
  if (!yaml_emitter_write_indicator(emitter, indicator, true, false, false)) return false;
  if (!yaml_emitter_write_block_scalar_hints(emitter, value)) return false;
  bool ok = emitter.line_comment.empty() ? put_break(emitter) : yaml_emitter_process_line_comment(emitter);
  if (!ok) return false;
  emitter.whitespace = true;
  return true;
}

}  // namespace

bool yaml_emitter_write_literal_scalar(yaml_emitter_t& emitter, std::string_view value) {
  if (!writeBlockHeader(emitter, "|", value)) return false;
  Padded p(value);
  std::string_view s = p.view();
  size_t n = p.size();
  // Starting as if after a break gives the first content line its indentation.
  bool breaks = true;
  for (size_t i = 0; i < n;) {
    if (is_break(s, i)) {
      if (!write_break(emitter, s, &i)) return false;
      breaks = true;
    } else {
      if (breaks) {
        if (!yaml_emitter_write_indent(emitter)) return false;
      }
      // The padding is made of ASCII bytes, so a run reaching the end would include it. The limit
      // n - i keeps those NULs out of the output.
      if (size_t k = std::min(ascii_run(s, i), n - i)) {
        if (!write_ascii(emitter, s.substr(i, k))) return false;
        i += k;
      } else if (!write(emitter, s, &i)) {
        return false;
      }
      emitter.indention = false;
      breaks = false;
    }
  }
  emitter.kept_empty_line = emitter.open_ended;  // set by the hints for keep chomping
  return true;
}

bool yaml_emitter_write_folded_scalar(yaml_emitter_t& emitter, std::string_view value) {
  if (!writeBlockHeader(emitter, ">", value)) return false;
  Padded p(value);
  std::string_view s = p.view();
  size_t n = p.size();
  bool breaks = true;
  bool leading_spaces = true;
  for (size_t i = 0; i < n;) {
    if (is_break(s, i)) {
      // A reader folds a single break between two ordinary lines into a space, so one more is
      // added: "a\nb" gets two. Lines starting with a blank are not folded, so "a\n b" gets one.
      // Breaks that end the value are also left as they are, because chomping governs them.
      if (!breaks && !leading_spaces && s[i] == '\n') {
        size_t k = i;
        while (k < n && is_break(s, k)) k += charWidth(s, k);
        if (k < n && !is_blank(s, k)) {
          if (!put_break(emitter)) return false;
        }
      }
      if (!write_break(emitter, s, &i)) return false;
      breaks = true;
    } else {
      if (breaks) {
        if (!yaml_emitter_write_indent(emitter)) return false;
        // Set once per line of the value and kept through wrapping, so both the extra break above
        // and the wrapping below know whether the current line began with a blank.
        leading_spaces = is_blank(s, i);
      }
      // A more-indented line (one that starts with a blank) is not folded,
      // so a break inside it would read back as a line break.
      if (!breaks && !leading_spaces && is_space(s, i) && !is_space(s, i + 1) && emitter.column > emitter.best_width) {
        if (!yaml_emitter_write_indent(emitter)) return false;
        // The space is skipped because the break just written stands for it and reads back as one
        // space.
        i += 1;
      } else {
        if (!write(emitter, s, &i)) return false;
      }
      emitter.indention = false;
      breaks = false;
    }
  }
  emitter.kept_empty_line = emitter.open_ended;  // set by the hints for keep chomping
  return true;
}

}  // namespace yamlcore
