// Emitter record, output targets, the output buffer and the primitive writers.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "yamlcore/emitter.h"

namespace yamlcore {

// Ends the program, so callers put no fallback after it. It is for misuse and impossible settings;
// a failed write is reported through error, problem and a false return instead.
void yaml_emitter_fatal(const char* what) {
  std::fprintf(stderr, "yaml: %s\n", what);
  std::abort();
}

void yaml_emitter_initialize(yaml_emitter_t& emitter) {
  emitter = yaml_emitter_t{};
  // Gives the buffer its full size at once, because append stores by index and never grows it.
  emitter.buffer.assign(output_buffer_size, 0);
  emitter.states.reserve(initial_stack_size);
  emitter.events.reserve(initial_queue_size);
}

// Pending bytes are dropped, not written, so the last yaml_emitter_flush must come before this.
void yaml_emitter_delete(yaml_emitter_t& emitter) { emitter = yaml_emitter_t{}; }

platform::Status yaml_string_write_handler(yaml_emitter_t& emitter, std::string_view bytes) {
  emitter.output_buffer->append(bytes);
  return platform::Status::Ok();
}

platform::Status yaml_writer_write_handler(yaml_emitter_t& emitter, std::string_view bytes) {
  return emitter.output_writer->Write(bytes);
}

// Keeps only the pointer, so the string must live until the last flush. The handler doubles as the
// mark that a target is set, shared with yaml_emitter_set_output_writer: a second call to either
// ends the program.
void yaml_emitter_set_output_string(yaml_emitter_t& emitter, std::string* output) {
  if (emitter.write_handler) yaml_emitter_fatal("must set the output target only once");
  emitter.write_handler = yaml_string_write_handler;
  emitter.output_buffer = output;
}

void yaml_emitter_set_output_writer(yaml_emitter_t& emitter, Writer* writer) {
  if (emitter.write_handler) yaml_emitter_fatal("must set the output target only once");
  emitter.write_handler = yaml_writer_write_handler;
  emitter.output_writer = writer;
}

void yaml_emitter_set_unicode(yaml_emitter_t& emitter, bool unicode) { emitter.unicode = unicode; }

bool yaml_emitter_flush(yaml_emitter_t& emitter) {
  if (!emitter.write_handler) yaml_emitter_fatal("write handler not set");
  // Nothing pending counts as success, and the handler is not called.
  if (emitter.buffer_pos == 0) return true;
  platform::Status st =
      emitter.write_handler(emitter, std::string_view(emitter.buffer.data(), static_cast<size_t>(emitter.buffer_pos)));
  if (!st.ok()) {
    // The position stays as it was on failure, so the bytes remain in the buffer; callers see
    // false and pass it up.
    emitter.error = yaml_WRITER_ERROR;
    emitter.problem = "write error: " + st.error().message;
    return false;
  }
  emitter.buffer_pos = 0;
  return true;
}

namespace {

// Room rule: one addition never needs more than the 5 bytes kept free.
bool flush(yaml_emitter_t& emitter) {
  // At output_buffer_size - 5 the buffer is emptied first; one byte earlier there are still six
  // free, enough for a CRLF, a byte order mark or a whole UTF-8 character appended without further
  // checks.
  if (emitter.buffer_pos + 5 < output_buffer_size) return true;
  return yaml_emitter_flush(emitter);
}

void append(yaml_emitter_t& emitter, char c) { emitter.buffer[emitter.buffer_pos++] = c; }

}  // namespace

// Takes one ASCII character, as the column grows by one per call. The whitespace and indention
// flags are left to the caller.
bool put(yaml_emitter_t& emitter, char value) {
  if (!flush(emitter)) return false;
  emitter.kept_empty_line = false;
  append(emitter, value);
  emitter.column++;
  return true;
}

bool put_break(yaml_emitter_t& emitter) {
  if (!flush(emitter)) return false;
  emitter.kept_empty_line = false;
  switch (emitter.line_break) {
    case yaml_CR_BREAK:
      append(emitter, '\r');
      break;
    case yaml_LN_BREAK:
      append(emitter, '\n');
      break;
    case yaml_CRLN_BREAK:
      append(emitter, '\r');
      append(emitter, '\n');
      break;
    default:
      yaml_emitter_fatal("unknown line break setting");
  }
  emitter.column = 0;
  // A fresh line holds nothing but indentation so far, which lets yaml_emitter_write_indent pad it
  // without another break.
  emitter.indention = true;
  return true;
}

// Copies one whole character and moves i past it. The column counts characters, not bytes: a
// three-byte character adds 1.
bool write(yaml_emitter_t& emitter, std::string_view s, size_t* i) {
  if (!flush(emitter)) return false;
  emitter.kept_empty_line = false;
  size_t w = static_cast<size_t>(width(static_cast<unsigned char>(s[*i])));
  if (w == 0) yaml_emitter_fatal("unknown character width");
  w = std::min(w, s.size() - *i);  // a truncated character ends with the text
  for (size_t k = 0; k < w; k++) append(emitter, s[*i + k]);
  *i += w;
  emitter.column++;
  return true;
}

// Expects a break at i. A '\n' becomes the configured line break, while other breaks are copied as
// they stand and then start a new line in the same way.
bool write_break(yaml_emitter_t& emitter, std::string_view s, size_t* i) {
  if (s[*i] == '\n') {
    if (!put_break(emitter)) return false;
    *i += 1;
    return true;
  }
  if (!write(emitter, s, i)) return false;
  emitter.column = 0;
  emitter.indention = true;
  return true;
}

bool write_ascii(yaml_emitter_t& emitter, std::string_view s) {
  if (s.empty()) return true;
  emitter.kept_empty_line = false;
  // Adding bytes to the column is right only for ASCII without breaks, which is what ascii_run
  // selects.
  emitter.column += static_cast<int64_t>(s.size());
  // Flushes where writing byte by byte would: with fewer than six bytes free.
  while (!s.empty()) {
    if (!flush(emitter)) return false;
    // At least 1 after the flush check, so each round makes progress. Filling it all brings the
    // position to output_buffer_size - 5, where the next round flushes.
    size_t room = static_cast<size_t>(output_buffer_size - 5 - emitter.buffer_pos);
    size_t k = std::min(room, s.size());
    std::memcpy(emitter.buffer.data() + emitter.buffer_pos, s.data(), k);
    emitter.buffer_pos += static_cast<int64_t>(k);
    s.remove_prefix(k);
  }
  return true;
}

size_t ascii_run(std::string_view s, size_t i) {
  size_t j = i;
  while (j < s.size() && static_cast<unsigned char>(s[j]) < 0x80 && s[j] != '\n' && s[j] != '\r') j++;
  return j - i;
}

// Alternates bulk runs with single characters: "ab", a two-byte letter, then "c" goes out as a run
// of 2, one write and a run of 1, adding 4 columns. Breaks are copied unchanged, so text needing
// the configured line break goes through write_break.
bool write_all(yaml_emitter_t& emitter, std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    if (size_t k = ascii_run(s, i)) {
      if (!write_ascii(emitter, s.substr(i, k))) return false;
      i += k;
      continue;
    }
    if (!write(emitter, s, &i)) return false;
  }
  return true;
}

bool yaml_emitter_write_bom(yaml_emitter_t& emitter) {
  // One check covers all three bytes, and the mark takes up no column.
  if (!flush(emitter)) return false;
  append(emitter, '\xEF');
  append(emitter, '\xBB');
  append(emitter, '\xBF');
  return true;
}

bool yaml_emitter_write_indent(yaml_emitter_t& emitter) {
  int64_t indent = std::max<int64_t>(emitter.indent, 0);
  // Starts a new line if this one holds more than indentation, is already past the indent, or
  // stands at it without whitespace before. With indent 2, a fresh line at column 0 just gets two
  // spaces.
  if (!emitter.indention || emitter.column > indent || (emitter.column == indent && !emitter.whitespace)) {
    if (!put_break(emitter)) return false;
  }
  // Content returning to the level remembered in foot_indent is set off by an extra break.
  // Resetting it to -1 below makes this happen once, since indent here is never negative.
  if (emitter.foot_indent == indent) {
    if (!put_break(emitter)) return false;
  }
  while (emitter.column < indent) {
    if (!put(emitter, ' ')) return false;
  }
  emitter.whitespace = true;
  emitter.foot_indent = -1;
  return true;
}

bool yaml_emitter_write_indicator(yaml_emitter_t& emitter, std::string_view indicator, bool need_whitespace,
                                  bool is_whitespace, bool is_indention) {
  if (need_whitespace && !emitter.whitespace) {
    if (!put(emitter, ' ')) return false;
  }
  if (!write_all(emitter, indicator)) return false;
  emitter.whitespace = is_whitespace;
  // Stays true only while everything on the line counts as indentation. After a "-" at column 0
  // written this way, an indent of 2 adds one space on the same line, so nested sequences can read
  // "- - a".
  emitter.indention = emitter.indention && is_indention;
  emitter.open_ended = false;
  return true;
}

// Adds no space in front, so the name joins directly onto whatever was written last.
bool yaml_emitter_write_anchor(yaml_emitter_t& emitter, std::string_view value) {
  if (!write_all(emitter, value)) return false;
  emitter.whitespace = false;
  emitter.indention = false;
  return true;
}

bool yaml_emitter_write_tag_handle(yaml_emitter_t& emitter, std::string_view value) {
  if (!emitter.whitespace) {
    if (!put(emitter, ' ')) return false;
  }
  if (!write_all(emitter, value)) return false;
  emitter.whitespace = false;
  emitter.indention = false;
  return true;
}

namespace {

// Both '%' and '!' are left out, so they come out escaped in tag content, as %25 and %21.
bool isTagChar(unsigned char c) {
  if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) return true;
  switch (c) {
    case '$': case '&': case '\'': case '(': case ')': case '*': case '+': case ',': case '-': case '.':
    case '/': case ':': case ';': case '=': case '?': case '[': case ']': case '_': case '~': case '@':
      return true;
    default:
      return false;
  }
}

}  // namespace

bool yaml_emitter_write_tag_content(yaml_emitter_t& emitter, std::string_view value, bool need_whitespace) {
  static const char hex[] = "0123456789ABCDEF";
  if (need_whitespace && !emitter.whitespace) {
    if (!put(emitter, ' ')) return false;
  }
  size_t i = 0;
  while (i < value.size()) {
    unsigned char c = static_cast<unsigned char>(value[i]);
    if (isTagChar(c)) {
      if (!write(emitter, value, &i)) return false;
      continue;
    }
    // A byte that starts no character is escaped on its own.
    size_t w = std::max(1, width(c));
    w = std::min(w, value.size() - i);
    // Escapes byte by byte: a character stored as C3 A9 becomes %C3%A9 and takes six columns.
    for (size_t k = 0; k < w; k++) {
      unsigned char b = static_cast<unsigned char>(value[i + k]);
      if (!put(emitter, '%') || !put(emitter, hex[b >> 4]) || !put(emitter, hex[b & 0x0F])) return false;
    }
    i += w;
  }
  emitter.whitespace = false;
  emitter.indention = false;
  return true;
}

bool yaml_emitter_write_comment(yaml_emitter_t& emitter, std::string_view comment) {
  std::string padded(comment);
  // Leaves room to look past the last byte when testing for longer breaks; the loop itself stops
  // at n.
  padded.append(4, '\0');
  std::string_view s(padded);
  size_t n = comment.size();
  bool breaks = false;
  bool pound = false;  // the current line already has its "#"
  size_t i = 0;
  while (i < n) {
    if (is_break(s, i)) {
      if (!write_break(emitter, s, &i)) return false;
      breaks = true;
      pound = false;
      continue;
    }
    // Indentation waits until a line has text, so empty lines inside a comment get no trailing
    // spaces. With indent 2, "a\nb" puts "# a", a break, two spaces and "# b".
    if (breaks) {
      if (!yaml_emitter_write_indent(emitter)) return false;
      breaks = false;
    }
    if (!pound) {
      if (s[i] != '#') {
        if (!put(emitter, '#') || !put(emitter, ' ')) return false;
      }
      pound = true;
    }
    if (!write(emitter, s, &i)) return false;
    // Text now stands on the line; the next break sets the flag again.
    emitter.indention = false;
  }
  // A comment that ended in a break already closed its line. An empty comment still yields one
  // break.
  if (!breaks) {
    if (!put_break(emitter)) return false;
  }
  // Together with column 0 and indention set by the break, this keeps a following
  // yaml_emitter_write_indent at indent 0 from breaking the line again.
  emitter.whitespace = true;
  return true;
}

}  // namespace yamlcore
