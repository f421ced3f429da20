// Reader operations the scanner consumes characters with.
#pragma once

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
bool yaml_parser_set_reader_error(yaml_parser_t& parser, const char* problem, int64_t offset, int64_t value);
bool yaml_parser_set_scanner_error(yaml_parser_t& parser, const char* context, yaml_mark_t context_mark,
                                   const char* problem);
yaml_read_status_t yaml_string_read_handler(yaml_parser_t& parser, char* buffer, int64_t size);

// Makes `length` characters available unless they already are.
inline bool cache(yaml_parser_t& parser, int64_t length) {
  return parser.unread >= length || yaml_parser_update_buffer(parser, length);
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
