// Scalar analysis, style choice and the five scalar writers.
#include <string>

#include "yamlcore/emitter.h"

namespace yamlcore {

namespace {

// The character classes look a few bytes ahead; a padded copy keeps them
// inside the buffer at the end of the text.
class Padded {
 public:
  explicit Padded(std::string_view s) : text_(s), n_(s.size()) { text_.append(4, '\0'); }
  std::string_view view() const { return text_; }
  size_t size() const { return n_; }

 private:
  std::string text_;
  size_t n_;
};

size_t charWidth(std::string_view s, size_t i) {
  int w = width(static_cast<unsigned char>(s[i]));
  return w == 0 ? 1 : static_cast<size_t>(w);
}

}  // namespace

void yaml_emitter_analyze_scalar(yaml_emitter_t& emitter, std::string_view value) {
  yaml_scalar_data_t& d = emitter.scalar_data;
  d.value.assign(value);
  if (value.empty()) {
    d.multiline = false;
    d.flow_plain_allowed = false;
    d.block_plain_allowed = true;
    d.single_quoted_allowed = true;
    d.block_allowed = false;
    return;
  }

  bool block_indicators = false, flow_indicators = false, line_breaks = false, special_characters = false;
  bool tab_characters = false;
  bool leading_space = false, leading_break = false, trailing_space = false, trailing_break = false;
  bool break_space = false, space_break = false;
  bool preceded_by_whitespace = true, followed_by_whitespace = false;
  bool previous_space = false, previous_break = false;

  if (value.size() >= 3 && (value.substr(0, 3) == "---" || value.substr(0, 3) == "...")) {
    block_indicators = true;
    flow_indicators = true;
  }

  Padded p(value);
  std::string_view s = p.view();
  size_t n = p.size();
  for (size_t i = 0; i < n;) {
    size_t w = charWidth(s, i);
    followed_by_whitespace = i + w >= n || is_blank(s, i + w);
    char c = s[i];
    if (i == 0) {
      switch (c) {
        case '#': case ',': case '[': case ']': case '{': case '}': case '&': case '*': case '!': case '|':
        case '>': case '\'': case '"': case '%': case '@': case '`':
          flow_indicators = true;
          block_indicators = true;
          break;
        case '?': case ':':
          flow_indicators = true;
          if (followed_by_whitespace) block_indicators = true;
          break;
        case '-':
          if (followed_by_whitespace) {
            flow_indicators = true;
            block_indicators = true;
          }
          break;
        default:
          break;
      }
    } else {
      switch (c) {
        case ',': case '?': case '[': case ']': case '{': case '}':
          flow_indicators = true;
          break;
        case ':':
          flow_indicators = true;
          if (followed_by_whitespace) block_indicators = true;
          break;
        case '#':
          if (preceded_by_whitespace) {
            flow_indicators = true;
            block_indicators = true;
          }
          break;
        default:
          break;
      }
    }

    if (is_tab(s, i)) {
      tab_characters = true;
    } else if (!is_printable(s, i) || (!is_ascii(s, i) && !emitter.unicode)) {
      special_characters = true;
    }

    if (is_space(s, i)) {
      if (i == 0) leading_space = true;
      if (i + w == n) trailing_space = true;
      if (previous_break) break_space = true;
      previous_space = true;
      previous_break = false;
    } else if (is_break(s, i)) {
      line_breaks = true;
      if (i == 0) leading_break = true;
      if (i + w == n) trailing_break = true;
      if (previous_space) space_break = true;
      previous_space = false;
      previous_break = true;
    } else {
      previous_space = false;
      previous_break = false;
    }

    preceded_by_whitespace = is_blankz(s, i);
    i += w;
  }

  d.multiline = line_breaks;
  d.flow_plain_allowed = true;
  d.block_plain_allowed = true;
  d.single_quoted_allowed = true;
  d.block_allowed = true;
  if (leading_space || leading_break || trailing_space || trailing_break) {
    d.flow_plain_allowed = false;
    d.block_plain_allowed = false;
  }
  if (trailing_space) d.block_allowed = false;
  if (break_space) {
    d.flow_plain_allowed = false;
    d.block_plain_allowed = false;
    d.single_quoted_allowed = false;
  }
  if (space_break || tab_characters || special_characters) {
    d.flow_plain_allowed = false;
    d.block_plain_allowed = false;
    d.single_quoted_allowed = false;
  }
  if (space_break || special_characters) d.block_allowed = false;
  if (line_breaks) {
    d.flow_plain_allowed = false;
    d.block_plain_allowed = false;
  }
  if (flow_indicators) d.flow_plain_allowed = false;
  if (block_indicators) d.block_plain_allowed = false;
}

bool yaml_emitter_select_scalar_style(yaml_emitter_t& emitter, const yaml_event_t& event) {
  bool no_tag = emitter.tag_data.handle.empty() && emitter.tag_data.suffix.empty();
  if (no_tag && !event.implicit && !event.quoted_implicit) {
    emitter.error = yaml_EMITTER_ERROR;
    emitter.problem = "neither tag nor implicit flags are specified";
    return false;
  }

  const yaml_scalar_data_t& d = emitter.scalar_data;
  auto style = static_cast<yaml_scalar_style_t>(event.style);
  if (style == yaml_ANY_SCALAR_STYLE) style = yaml_PLAIN_SCALAR_STYLE;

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
    if (!d.block_allowed || emitter.flow_level > 0 || emitter.simple_key_context) {
      style = yaml_DOUBLE_QUOTED_SCALAR_STYLE;
    }
  }
  if (no_tag && !event.quoted_implicit && style != yaml_PLAIN_SCALAR_STYLE) {
    emitter.tag_data.handle = "!";
  }
  emitter.scalar_data.style = style;
  return true;
}

bool yaml_emitter_process_scalar(yaml_emitter_t& emitter) {
  // The writers may change pending state; they work on their own copy.
  std::string value = emitter.scalar_data.value;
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
  Padded p(value);
  std::string_view s = p.view();
  size_t n = p.size();
  bool spaces = false;
  for (size_t i = 0; i < n;) {
    if (is_space(s, i)) {
      if (allow_breaks && !spaces && emitter.column > emitter.best_width && !is_space(s, i + 1)) {
        if (!yaml_emitter_write_indent(emitter)) return false;
        i += 1;
      } else {
        if (!write(emitter, s, &i)) return false;
      }
      spaces = true;
    } else {
      if (!write(emitter, s, &i)) return false;
      emitter.indention = false;
      spaces = false;
    }
  }
  if (!value.empty()) emitter.whitespace = false;
  emitter.indention = false;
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
      if (allow_breaks && !spaces && emitter.column > emitter.best_width && i != 0 && i != n - 1 &&
          !is_space(s, i + 1)) {
        if (!yaml_emitter_write_indent(emitter)) return false;
        i += 1;
      } else {
        if (!write(emitter, s, &i)) return false;
      }
      spaces = true;
    } else if (is_break(s, i)) {
      if (!breaks && s[i] == '\n') {
        if (!put_break(emitter)) return false;
      }
      if (!write_break(emitter, s, &i)) return false;
      breaks = true;
    } else {
      if (breaks) {
        if (!yaml_emitter_write_indent(emitter)) return false;
      }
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
  for (int k = 1; k < width_; k++) v = (v << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  return v;
}

bool putHex(yaml_emitter_t& emitter, char prefix, uint32_t v, int digits) {
  static const char hex[] = "0123456789ABCDEF";
  if (!put(emitter, prefix)) return false;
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
  if (is_space(s, 0) || is_break(s, 0)) {
    // The digit is the content's indentation relative to its parent, which
    // inside a block sequence item at a step above 2 is less than the step.
    int64_t parent = emitter.indents.empty() ? -1 : emitter.indents.back();
    int64_t digit = emitter.indent - std::max<int64_t>(parent, 0);
    if (digit < 1 || digit > 9) digit = emitter.best_indent;
    char hint[2] = {static_cast<char>('0' + digit), 0};
    if (!yaml_emitter_write_indicator(emitter, hint, false, false, false)) return false;
  }
  emitter.open_ended = false;

  const char* chomp = nullptr;
  bool keep = false;
  size_t i = n - 1;
  while (i > 0 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) i--;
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
  bool breaks = true;
  for (size_t i = 0; i < n;) {
    if (is_break(s, i)) {
      if (!write_break(emitter, s, &i)) return false;
      breaks = true;
    } else {
      if (breaks) {
        if (!yaml_emitter_write_indent(emitter)) return false;
      }
      if (!write(emitter, s, &i)) return false;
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
        leading_spaces = is_blank(s, i);
      }
      // A more-indented line (one that starts with a blank) is not folded,
      // so a break inside it would read back as a line break.
      if (!breaks && !leading_spaces && is_space(s, i) && !is_space(s, i + 1) && emitter.column > emitter.best_width) {
        if (!yaml_emitter_write_indent(emitter)) return false;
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
