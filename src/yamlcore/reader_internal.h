// Reader operations the scanner consumes characters with.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

#include "yamlcore/yamlh.h"

namespace yamlcore {

// Broken invariants of the reading machinery; none can arise through the
// library's own calls.
[[noreturn]] inline void yaml_fatal(const char* what) { throw std::logic_error(what); }

bool yaml_parser_update_buffer(yaml_parser_t& parser, int64_t length);
bool yaml_parser_determine_encoding(yaml_parser_t& parser);
bool yaml_parser_update_raw_buffer(yaml_parser_t& parser);
// Errors are rare: their paths are kept out of the hot code.
[[gnu::cold]] bool yaml_parser_set_reader_error(yaml_parser_t& parser, const char* problem, int64_t offset,
                                                int64_t value);
[[gnu::cold]] bool yaml_parser_set_scanner_error(yaml_parser_t& parser, const char* context, yaml_mark_t context_mark,
                                                 const char* problem);
yaml_read_status_t yaml_string_read_handler(yaml_parser_t& parser, char* buffer, int64_t size);

// Makes `length` characters available unless they already are.
inline bool cache(yaml_parser_t& parser, int64_t length) {
  return parser.unread >= length || yaml_parser_update_buffer(parser, length);
}

// Byte classes of the bulk scans; each names ASCII bytes only, so a run of
// them is as many characters as bytes and holds no line break.
enum : uint8_t {
  kPlainBlock = 1,  // content of a plain scalar outside flow; ':' is apart
  kPlainFlow = 2,   // content of a plain scalar inside flow; ':' is apart
  kQuoted = 4,      // taken as is inside quotes: no quote, backslash or blank
  kText = 8,        // anything up to a line break: comments, block scalar lines
  kSpace = 16,      // ' '
  kBlank = 32,      // ' ' and tab
  kUri = 64,        // may appear in a tag URI; '%' starts an escape
};

struct yaml_byte_classes_t {
  uint8_t of[256] = {};
  constexpr yaml_byte_classes_t() {
    for (int c = 0; c < 256; c++) {
      uint8_t k = 0;
      if (c > ' ' && c < 0x7F && c != ':') {
        k |= kPlainBlock;
        if (c != ',' && c != '?' && c != '[' && c != ']' && c != '{' && c != '}') k |= kPlainFlow;
      }
      if (c > ' ' && c < 0x7F && c != '\'' && c != '"' && c != '\\') k |= kQuoted;
      if ((c >= ' ' && c < 0x7F) || c == '\t') k |= kText;
      if (c == ' ') k |= kSpace;
      if (c == ' ' || c == '\t') k |= kBlank;
      if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) k |= kUri;
      for (const char* u = "!$%&'()*+,-./:;=?@[]_~"; *u; u++) {
        if (c == *u) k |= kUri;
      }
      of[c] = k;
    }
  }
};
inline constexpr yaml_byte_classes_t yaml_byte_classes{};

// Bytes from the buffer position, up to `limit`, of class `cls`.
inline int64_t ascii_run(const yaml_parser_t& parser, uint8_t cls, int64_t limit) {
  const unsigned char* b = reinterpret_cast<const unsigned char*>(parser.buffer.data()) + parser.buffer_pos;
  int64_t k = 0;
  while (k < limit && (yaml_byte_classes.of[b[k]] & cls)) k++;
  return k;
}

// Characters cached past the current one.
inline int64_t cached_after(const yaml_parser_t& parser) { return parser.unread - 1; }

// Moves over k ASCII characters that hold no line break.
inline void skip_ascii(yaml_parser_t& parser, int64_t k) {
  parser.mark.index += k;
  parser.mark.column += k;
  parser.unread -= k;
  parser.buffer_pos += k;
}

// Appends k ASCII characters that hold no line break and moves over them.
inline void read_ascii(yaml_parser_t& parser, std::string& s, int64_t k) {
  s.append(parser.buffer.data() + parser.buffer_pos, static_cast<size_t>(k));
  skip_ascii(parser, k);
}

// Appends the run of cached ASCII text before the next line break and moves
// over it; false when there is none.
inline bool read_text_run(yaml_parser_t& parser, std::string& s) {
  const unsigned char* b = reinterpret_cast<const unsigned char*>(parser.buffer.data()) + parser.buffer_pos;
  int64_t k = 0;
  bool blank = true;
  while (k < parser.unread && (yaml_byte_classes.of[b[k]] & kText)) {
    blank = blank && (yaml_byte_classes.of[b[k]] & kBlank);
    k++;
  }
  if (k == 0) return false;
  if (!blank) parser.newlines = 0;
  read_ascii(parser, s, k);
  return true;
}

// Moves over the run of cached characters of class cls (kSpace or kBlank);
// false when there is none.
inline bool skip_blank_run(yaml_parser_t& parser, uint8_t cls, int64_t limit) {
  int64_t k = ascii_run(parser, cls, limit < parser.unread ? limit : parser.unread);
  if (k == 0) return false;
  skip_ascii(parser, k);
  return true;
}

inline void skip(yaml_parser_t& parser) {
  if (!is_blank(parser.buffer, parser.buffer_pos)) parser.newlines = 0;
  parser.mark.index++;
  parser.mark.column++;
  parser.unread--;
  parser.buffer_pos += width(static_cast<unsigned char>(parser.buffer[parser.buffer_pos]));
}

inline void skip_line(yaml_parser_t& parser) {
  const std::string& b = parser.buffer;
  int64_t p = parser.buffer_pos;
  if (is_crlf(b, p)) {
    parser.mark.index += 2;
    parser.unread -= 2;
    parser.buffer_pos += 2;
  } else if (is_break(b, p)) {
    parser.mark.index++;
    parser.unread--;
    parser.buffer_pos += width(static_cast<unsigned char>(b[p]));
  } else {
    return;
  }
  parser.mark.column = 0;
  parser.mark.line++;
  parser.newlines++;
}

inline std::string& read(yaml_parser_t& parser, std::string& s) {
  const std::string& b = parser.buffer;
  int64_t p = parser.buffer_pos;
  int w = width(static_cast<unsigned char>(b[p]));
  if (w == 0) yaml_fatal("invalid character sequence");
  if (s.capacity() == 0) s.reserve(32);
  if (!is_blank(b, p)) parser.newlines = 0;
  s.append(b, p, w);
  parser.mark.index++;
  parser.mark.column++;
  parser.unread--;
  parser.buffer_pos += w;
  return s;
}

inline std::string& read_line(yaml_parser_t& parser, std::string& s) {
  const std::string& b = parser.buffer;
  int64_t p = parser.buffer_pos;
  unsigned char c = static_cast<unsigned char>(b[p]);
  if (c == '\r' && b[p + 1] == '\n') {
    s.push_back('\n');
    parser.buffer_pos += 2;
    parser.mark.index++;
    parser.unread--;
  } else if (c == '\r' || c == '\n') {
    s.push_back('\n');
    parser.buffer_pos += 1;
  } else if (c == 0xC2 && static_cast<unsigned char>(b[p + 1]) == 0x85) {
    s.push_back('\n');
    parser.buffer_pos += 2;
  } else if (c == 0xE2 && static_cast<unsigned char>(b[p + 1]) == 0x80 &&
             (static_cast<unsigned char>(b[p + 2]) == 0xA8 || static_cast<unsigned char>(b[p + 2]) == 0xA9)) {
    s.append(b, p, 3);
    parser.buffer_pos += 3;
  } else {
    return s;
  }
  parser.mark.index++;
  parser.mark.column = 0;
  parser.mark.line++;
  parser.unread--;
  parser.newlines++;
  return s;
}

}  // namespace yamlcore
