// Scalar scanners: block (literal, folded), quoted and plain.
#include <string>

#include "yamlcore/scanner_internal.h"
#include "yamlcore/utf8.h"

namespace yamlcore {

namespace {

// The scanners build the text in the token's value, in place.
void setScalar(yaml_token_t& t, yaml_mark_t start, yaml_mark_t end, yaml_scalar_style_t style) {
  // Leaves t.value alone because the scanners have already appended the text there. Nothing in
  // this file clears the value first, so the token handed in must have an empty one, and a scan
  // that fails can leave partial text behind.
  t.typ = yaml_SCALAR_TOKEN;
  t.start_mark = start;
  t.end_mark = end;
  t.style = style;
}

// Looks at four characters from the current one, so callers cache four first. Three dashes or dots
// count only at column 0 and before a blank, a break or the end: "---a" is ordinary content.
bool atDocumentIndicator(const yaml_parser_t& parser) {
  if (parser.mark.column != 0) return false;
  char c = cur(parser);
  return (c == '-' || c == '.') && cur(parser, 1) == c && cur(parser, 2) == c &&
         is_blankz(parser.buffer, parser.buffer_pos + 3);
}

// Joins the line break and empty lines met between two runs of content:
// one break folds to a space, n + 1 breaks give n line feeds.
void joinBreaks(std::string& s, std::string& leading_break, std::string& trailing_breaks) {
  if (leading_break == "\n") {
    if (trailing_breaks.empty()) s.push_back(' ');
    else s += trailing_breaks;
  } else {
    // An escaped line break in a double-quoted scalar arrives here with leading_break empty, so no
    // space is added: "a\", a break and "b" give "ab". A first break that is not a line feed is
    // also kept here instead of being folded.
    s += leading_break;
    s += trailing_breaks;
  }
  // Both strings gather text across calls of read_line, so breaks left here would be joined again
  // after the next gap.
  leading_break.clear();
  trailing_breaks.clear();
}

// Takes the blanks and line breaks after a run of a quoted or plain
// scalar's content: blanks before the first break go to whitespaces, the
// first break to leading_break and later ones to trailing_breaks. A tab
// among the blanks that start a line left of tab_indent fails; quoted
// scalars pass -1, which no column is left of.
bool scanGap(yaml_parser_t& parser, yaml_mark_t start_mark, int64_t tab_indent, bool& leading_blanks,
             std::string& whitespaces, std::string& leading_break, std::string& trailing_breaks) {
  // leading_blanks turns true at the first break and stays true for the caller, who then joins the
  // breaks instead of keeping whitespaces. The caller may also pass it in as true, and then even
  // the first break met here goes to trailing_breaks.
  while (is_blank(parser.buffer, parser.buffer_pos) || is_break(parser.buffer, parser.buffer_pos)) {
    if (is_blank(parser.buffer, parser.buffer_pos)) {
      // With parser.indent at 2 a plain scalar passes tab_indent 3: a tab at column 1 of a
      // continuation line fails, one at column 3 is skipped like a space.
      if (leading_blanks && parser.mark.column < tab_indent && is_tab(parser.buffer, parser.buffer_pos)) {
        return yaml_parser_set_scanner_error(parser, "while scanning a plain scalar", start_mark,
                                             "found a tab character that violates indentation");
      }
      if (!leading_blanks) {
        if (int64_t k = ascii_run(parser, kBlank, parser.unread); k > 0) read_ascii(parser, whitespaces, k);
        else read(parser, whitespaces);
      } else if (!skip_blank_run(parser, kSpace, parser.unread)) {
        // The run above covers spaces only, so a tab gets here one at a time and has passed the
        // indentation check first.
        skip(parser);
      }
    } else {
      if (!cache(parser, 2)) return false;
      if (!leading_blanks) {
        // Blanks between the content and the end of its line are not part of the value.
        whitespaces.clear();
        read_line(parser, leading_break);
        leading_blanks = true;
      } else {
        read_line(parser, trailing_breaks);
      }
    }
    if (!cache(parser, 1)) return false;
  }
  return true;
}

// Skips indentation and empty lines up to the next line with content, adding each break to breaks.
// An indent of 0 means not yet known: this call then sets it, and later calls for the same scalar
// use it as a fixed limit. end_mark stays just after the last break, before any indentation of the
// line that follows.
bool yaml_parser_scan_block_scalar_breaks(yaml_parser_t& parser, int64_t& indent, std::string& breaks,
                                          yaml_mark_t start_mark, yaml_mark_t& end_mark) {
  end_mark = parser.mark;
  int64_t max_indent = 0;
  for (;;) {
    if (!cache(parser, 1)) return false;
    // With a known indent at most that many columns are skipped, since further spaces belong to
    // the content. With an unknown one all spaces are skipped and measured.
    while ((indent == 0 || parser.mark.column < indent) &&
           skip_blank_run(parser, kSpace, indent == 0 ? parser.unread : indent - parser.mark.column)) {
      if (!cache(parser, 1)) return false;
    }
    if (parser.mark.column > max_indent) max_indent = parser.mark.column;
    if ((indent == 0 || parser.mark.column < indent) && is_tab(parser.buffer, parser.buffer_pos)) {
      return yaml_parser_set_scanner_error(parser, "while scanning a block scalar", start_mark,
                                           "found a tab character where an indentation space is expected");
    }
    if (!is_break(parser.buffer, parser.buffer_pos)) break;
    if (!cache(parser, 2)) return false;
    read_line(parser, breaks);
    end_mark = parser.mark;
  }
  // The widest line seen decides, empty lines included, but the result is at least one column
  // deeper than the parent and at least 1. With parser.indent at 2 and content at column 2, indent
  // becomes 3, so the caller's column test fails and the scalar is empty.
  if (indent == 0) {
    indent = max_indent;
    if (indent < parser.indent + 1) indent = parser.indent + 1;
    if (indent < 1) indent = 1;
  }
  return true;
}

}  // namespace

// Reads the header (indicators, optional comment, line break), settles the indentation, then takes
// the lines one by one. The break after a line is held in leading_break and the empty lines after
// it in trailing_breaks, because folding and chomping depend on what comes next.
bool yaml_parser_scan_block_scalar(yaml_parser_t& parser, yaml_token_t& token, bool literal) {
  yaml_mark_t start_mark = parser.mark;
  skip(parser);
  if (!cache(parser, 1)) return false;

  // 1 keeps all final breaks, -1 drops them, and 0 keeps just the one that ends the last content
  // line.
  int chomping = 0;
  int64_t increment = 0;
  auto badIndicator = [&]() {
    return yaml_parser_set_scanner_error(parser, "while scanning a block scalar", start_mark,
                                         "found an indentation indicator equal to 0");
  };
  // The two indicators may come in either order, so "|+2" and "|2+" mean the same. An increment is
  // a single digit from 1 to 9.
  if (cur(parser) == '+' || cur(parser) == '-') {
    chomping = cur(parser) == '+' ? 1 : -1;
    skip(parser);
    if (!cache(parser, 1)) return false;
    if (is_digit(parser.buffer, parser.buffer_pos)) {
      if (cur(parser) == '0') return badIndicator();
      increment = as_digit(parser.buffer, parser.buffer_pos);
      skip(parser);
    }
  } else if (is_digit(parser.buffer, parser.buffer_pos)) {
    if (cur(parser) == '0') return badIndicator();
    increment = as_digit(parser.buffer, parser.buffer_pos);
    skip(parser);
    if (!cache(parser, 1)) return false;
    if (cur(parser) == '+' || cur(parser) == '-') {
      chomping = cur(parser) == '+' ? 1 : -1;
      skip(parser);
    }
  }

  if (!cache(parser, 1)) return false;
  while (is_blank(parser.buffer, parser.buffer_pos)) {
    skip(parser);
    if (!cache(parser, 1)) return false;
  }
  if (cur(parser) == '#') {
    // The comment is recorded under start_mark, the same mark the finished token gets as its
    // start.
    if (!yaml_parser_scan_line_comment(parser, start_mark)) return false;
    if (!cache(parser, 1)) return false;
  }
  if (!is_breakz(parser.buffer, parser.buffer_pos)) {
    return yaml_parser_set_scanner_error(parser, "while scanning a block scalar", start_mark,
                                         "did not find expected comment or line break");
  }
  if (is_break(parser.buffer, parser.buffer_pos)) {
    if (!cache(parser, 2)) return false;
    skip_line(parser);
  }

  yaml_mark_t end_mark = parser.mark;
  int64_t indent = 0;
  // The indicator counts from the parent's indentation: parser.indent 2 with "|2" gives column 4.
  // A negative parser.indent adds nothing. Zero leaves the indentation to be detected.
  if (increment != 0) indent = parser.indent >= 0 ? parser.indent + increment : increment;

  std::string& s = token.value;
  std::string leading_break, trailing_breaks;
  if (!yaml_parser_scan_block_scalar_breaks(parser, indent, trailing_breaks, start_mark, end_mark)) return false;

  if (!cache(parser, 1)) return false;
  bool leading_blank = false;
  // A line that stops short of indent ends the scalar and stays unread, apart from its leading
  // spaces.
  while (parser.mark.column == indent && !is_z(parser.buffer, parser.buffer_pos)) {
    bool trailing_blank = is_blank(parser.buffer, parser.buffer_pos);
    // Folding applies only between two lines that both start without a blank. Folded lines "a",
    // "b" give "a b", while "a", " b", "c" keep both breaks. With an empty line between "a" and
    // "b", the first break is dropped and trailing_breaks supplies the one line feed.
    if (!literal && leading_break == "\n" && !leading_blank && !trailing_blank) {
      if (trailing_breaks.empty()) s.push_back(' ');
    } else {
      s += leading_break;
    }
    leading_break.clear();
    s += trailing_breaks;
    trailing_breaks.clear();
    leading_blank = trailing_blank;

    while (!is_breakz(parser.buffer, parser.buffer_pos)) {
      if (!read_text_run(parser, s)) read(parser, s);
      if (!cache(parser, 1)) return false;
    }
    if (!cache(parser, 2)) return false;
    read_line(parser, leading_break);
    if (!yaml_parser_scan_block_scalar_breaks(parser, indent, trailing_breaks, start_mark, end_mark)) return false;
  }

  // For the content line "a" followed by one empty line, leading_break and trailing_breaks hold
  // one line feed each: "-" gives "a", no indicator "a\n", and "+" gives "a\n\n".
  if (chomping != -1) s += leading_break;
  if (chomping == 1) s += trailing_breaks;

  setScalar(token, start_mark, end_mark, literal ? yaml_LITERAL_SCALAR_STYLE : yaml_FOLDED_SCALAR_STYLE);
  return true;
}

// An escaped line break is not known here and gives -1, so the caller tests for it first. For x, u
// and U nothing is appended, as the caller still has to read and check the digits.
int appendEscape(char c, std::string& out) {
  switch (c) {
    case '0': out.push_back('\0'); break;
    case 'a': out.push_back('\x07'); break;
    case 'b': out.push_back('\x08'); break;
    case 't': case '\t': out.push_back('\x09'); break;
    case 'n': out.push_back('\x0A'); break;
    case 'v': out.push_back('\x0B'); break;
    case 'f': out.push_back('\x0C'); break;
    case 'r': out.push_back('\x0D'); break;
    case 'e': out.push_back('\x1B'); break;
    case ' ': out.push_back(' '); break;
    case '"': out.push_back('"'); break;
    case '\'': out.push_back('\''); break;
    case '\\': out.push_back('\\'); break;
    case '/': out.push_back('/'); break;
    case 'N': out += "\xC2\x85"; break;
    case '_': out += "\xC2\xA0"; break;
    case 'L': out += "\xE2\x80\xA8"; break;
    case 'P': out += "\xE2\x80\xA9"; break;
    case 'x': return 2;
    case 'u': return 4;
    case 'U': return 8;
    default: return -1;
  }
  return 0;
}

// Alternates between a run of content and the gap after it until the closing quote. The inner loop
// stops at a blank, a break, the end or the quote, and scanGap then takes the gap.
bool yaml_parser_scan_flow_scalar(yaml_parser_t& parser, yaml_token_t& token, bool single) {
  yaml_mark_t start_mark = parser.mark;
  skip(parser);
  const char quote = single ? '\'' : '"';

  std::string& s = token.value;
  std::string leading_break, trailing_breaks, whitespaces;
  for (;;) {
    if (!cache(parser, 4)) return false;
    if (atDocumentIndicator(parser)) {
      return yaml_parser_set_scanner_error(parser, "while scanning a quoted scalar", start_mark,
                                           "found unexpected document indicator");
    }
    if (is_z(parser.buffer, parser.buffer_pos)) {
      return yaml_parser_set_scanner_error(parser, "while scanning a quoted scalar", start_mark,
                                           "found unexpected end of stream");
    }

    bool leading_blanks = false;
    while (!is_blankz(parser.buffer, parser.buffer_pos)) {
      const std::string& b = parser.buffer;
      int64_t p = parser.buffer_pos;
      // Must come before the test for the closing quote, or 'it''s' would end after "it".
      if (single && b[p] == '\'' && b[p + 1] == '\'') {
        s.push_back('\'');
        skip(parser);
        skip(parser);
      } else if (b[p] == quote) {
        break;
      } else if (!single && b[p] == '\\' && is_break(b, p + 1)) {
        // Three characters cover the backslash and a CR LF pair. Setting leading_blanks makes
        // scanGap skip the indentation of the next line and joinBreaks add no space.
        if (!cache(parser, 3)) return false;
        skip(parser);
        skip_line(parser);
        leading_blanks = true;
        break;
      } else if (!single && b[p] == '\\') {
        int code_length = appendEscape(b[p + 1], s);
        if (code_length < 0)
          return yaml_parser_set_scanner_error(parser, "while parsing a quoted scalar", start_mark,
                                               "found unknown escape character");
        skip(parser);
        skip(parser);
        if (code_length > 0) {
          // Reads len digits, starting at places after the current character, without consuming
          // them. Eight digits just fill the 32 bits, so the shift loses nothing.
          auto hexValue = [&](int64_t at, int len, uint32_t& value) {
            value = 0;
            for (int k = 0; k < len; k++) {
              if (!is_hex(parser.buffer, parser.buffer_pos + at + k)) return false;
              value = (value << 4) + static_cast<uint32_t>(as_hex(parser.buffer, parser.buffer_pos + at + k));
            }
            return true;
          };
          if (!cache(parser, code_length)) return false;
          uint32_t value = 0;
          if (!hexValue(0, code_length, value)) {
            return yaml_parser_set_scanner_error(parser, "while parsing a quoted scalar", start_mark,
                                                 "did not find expected hexdecimal number");
          }
          int consumed = code_length;
          // A \u high surrogate followed by a \u low surrogate is one character.
          if (code_length == 4 && value >= 0xD800 && value <= 0xDBFF) {
            if (!cache(parser, 10)) return false;
            uint32_t low = 0;
            if (cur(parser, 4) == '\\' && cur(parser, 5) == 'u' && hexValue(6, 4, low) && low >= 0xDC00 &&
                low <= 0xDFFF) {
              value = 0x10000 + ((value & 0x3FF) << 10) + (low & 0x3FF);
              consumed = 10;
            }
          }
          // A surrogate that found no partner above is refused here, and so is one written with
          // \U.
          if ((value >= 0xD800 && value <= 0xDFFF) || value > 0x10FFFF) {
            return yaml_parser_set_scanner_error(parser, "while parsing a quoted scalar", start_mark,
                                                 "found invalid Unicode character escape code");
          }
          appendUtf8(s, value);
          for (int k = 0; k < consumed; k++) skip(parser);
        }
      } else if (int64_t k = ascii_run(parser, kQuoted, cached_after(parser)); k > 0) {
        read_ascii(parser, s, k);
        parser.newlines = 0;
      } else {
        read(parser, s);
      }
      // The tests at the top of the loop look at the current character and the next.
      if (!cache(parser, 2)) return false;
    }

    if (!cache(parser, 1)) return false;
    if (cur(parser) == quote) break;

    if (!scanGap(parser, start_mark, -1, leading_blanks, whitespaces, leading_break, trailing_breaks)) return false;

    if (leading_blanks) {
      joinBreaks(s, leading_break, trailing_breaks);
    } else {
      s += whitespaces;
      whitespaces.clear();
    }
  }

  skip(parser);
  setScalar(token, start_mark, parser.mark, single ? yaml_SINGLE_QUOTED_SCALAR_STYLE : yaml_DOUBLE_QUOTED_SCALAR_STYLE);
  return true;
}

// Takes words and the gaps between them, adding a gap to the value only once more content follows.
// Blanks and breaks after the last word therefore never reach the value.
bool yaml_parser_scan_plain_scalar(yaml_parser_t& parser, yaml_token_t& token) {
  std::string& s = token.value;
  std::string leading_break, trailing_breaks, whitespaces;
  bool leading_blanks = false;
  const int64_t indent = parser.indent + 1;
  yaml_mark_t start_mark = parser.mark;
  yaml_mark_t end_mark = parser.mark;

  for (;;) {
    if (!cache(parser, 4)) return false;
    if (atDocumentIndicator(parser)) break;
    // Met only at the start of a word: "a #b" stops before the '#', while in "a#b" the inner loop
    // takes it as content.
    if (cur(parser) == '#') break;

    while (!is_blankz(parser.buffer, parser.buffer_pos)) {
      const std::string& b = parser.buffer;
      int64_t p = parser.buffer_pos;
      // A ':' ends the scalar only before a blank, a break or the end, so "a:b" is one scalar.
      if (b[p] == ':' && is_blankz(b, p + 1)) break;
      if (parser.flow_level > 0) {
        char c = b[p];
        if (c == ',' || c == '?' || c == '[' || c == ']' || c == '{' || c == '}') break;
      }
      if (leading_blanks) {
        joinBreaks(s, leading_break, trailing_breaks);
        leading_blanks = false;
      } else {
        s += whitespaces;
        whitespaces.clear();
      }
      // The run of ASCII content, up to what ends the scalar or starts an
      // indicator, is taken at once, leaving one character cached. A ':'
      // followed by a blank or a break ends it; so do, in flow, the flow
      // indicators.
      {
        const uint8_t cls = parser.flow_level > 0 ? kPlainFlow : kPlainBlock;
        const unsigned char* run = reinterpret_cast<const unsigned char*>(b.data()) + parser.buffer_pos;
        const int64_t limit = cached_after(parser);
        int64_t k = 0;
        for (;;) {
          while (k < limit && (yaml_byte_classes.of[run[k]] & cls)) k++;
          if (k < limit && run[k] == ':' && !is_blankz(b, static_cast<size_t>(parser.buffer_pos + k + 1))) {
            k++;
            continue;
          }
          break;
        }
        if (k > 0) {
          read_ascii(parser, s, k);
          parser.newlines = 0;
        } else {
          read(parser, s);
        }
      }
      // Moves past content only, so the token ends at its last word even when a gap was read after
      // it.
      end_mark = parser.mark;
      if (!cache(parser, 2)) return false;
    }

    if (!(is_blank(parser.buffer, parser.buffer_pos) || is_break(parser.buffer, parser.buffer_pos))) break;

    if (!cache(parser, 1)) return false;
    if (!scanGap(parser, start_mark, indent, leading_blanks, whitespaces, leading_break, trailing_breaks)) return false;

    // In block context a line left of indent belongs to an outer level. In flow context
    // indentation does not end the scalar.
    if (parser.flow_level == 0 && parser.mark.column < indent) break;
  }

  setScalar(token, start_mark, end_mark, yaml_PLAIN_SCALAR_STYLE);
  // The scan stopped after a line break, so the next token is the first on its line and may be a
  // simple key.
  if (leading_blanks) parser.simple_key_allowed = true;
  return true;
}

}  // namespace yamlcore
