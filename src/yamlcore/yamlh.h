// Records shared by the reading and writing halves of the YAML library:
// marks, encodings, styles, tokens, comments, events and the parser record.
#pragma once

#include <cstdint>
#include <istream>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace yamlcore {

// Position of a character in the input stream.
struct yaml_mark_t {
  int64_t index = 0;   // characters since the start (CR LF counts two)
  int64_t line = 0;    // zero-based
  int64_t column = 0;  // zero-based
};

enum yaml_encoding_t : int {
  yaml_ANY_ENCODING = 0,
  yaml_UTF8_ENCODING = 1,
  yaml_UTF16LE_ENCODING = 2,
  yaml_UTF16BE_ENCODING = 3,
};

enum yaml_error_type_t : int {
  yaml_NO_ERROR = 0,
  yaml_MEMORY_ERROR = 1,
  yaml_READER_ERROR = 2,
  yaml_SCANNER_ERROR = 3,
  yaml_PARSER_ERROR = 4,
  yaml_COMPOSER_ERROR = 5,
  yaml_WRITER_ERROR = 6,
  yaml_EMITTER_ERROR = 7,
};

// Style of an event: a scalar, sequence or mapping style, by event kind.
using yaml_style_t = int8_t;

enum yaml_scalar_style_t : int8_t {
  yaml_ANY_SCALAR_STYLE = 0,
  yaml_PLAIN_SCALAR_STYLE = 2,
  yaml_SINGLE_QUOTED_SCALAR_STYLE = 4,
  yaml_DOUBLE_QUOTED_SCALAR_STYLE = 8,
  yaml_LITERAL_SCALAR_STYLE = 16,
  yaml_FOLDED_SCALAR_STYLE = 32,
};

enum yaml_sequence_style_t : int8_t {
  yaml_ANY_SEQUENCE_STYLE = 0,
  yaml_BLOCK_SEQUENCE_STYLE = 1,
  yaml_FLOW_SEQUENCE_STYLE = 2,
};

enum yaml_mapping_style_t : int8_t {
  yaml_ANY_MAPPING_STYLE = 0,
  yaml_BLOCK_MAPPING_STYLE = 1,
  yaml_FLOW_MAPPING_STYLE = 2,
};

// ---- Tokens -----------------------------------------------------------------

enum yaml_token_type_t : int {
  yaml_NO_TOKEN = 0,
  yaml_STREAM_START_TOKEN = 1,
  yaml_STREAM_END_TOKEN = 2,
  yaml_VERSION_DIRECTIVE_TOKEN = 3,
  yaml_TAG_DIRECTIVE_TOKEN = 4,
  yaml_DOCUMENT_START_TOKEN = 5,
  yaml_DOCUMENT_END_TOKEN = 6,
  yaml_BLOCK_SEQUENCE_START_TOKEN = 7,
  yaml_BLOCK_MAPPING_START_TOKEN = 8,
  yaml_BLOCK_END_TOKEN = 9,
  yaml_FLOW_SEQUENCE_START_TOKEN = 10,
  yaml_FLOW_SEQUENCE_END_TOKEN = 11,
  yaml_FLOW_MAPPING_START_TOKEN = 12,
  yaml_FLOW_MAPPING_END_TOKEN = 13,
  yaml_BLOCK_ENTRY_TOKEN = 14,
  yaml_FLOW_ENTRY_TOKEN = 15,
  yaml_KEY_TOKEN = 16,
  yaml_VALUE_TOKEN = 17,
  yaml_ALIAS_TOKEN = 18,
  yaml_ANCHOR_TOKEN = 19,
  yaml_TAG_TOKEN = 20,
  yaml_SCALAR_TOKEN = 21,
};

struct yaml_token_t {
  // The members' own defaults, with no zeroing of the whole record first.
  yaml_token_t() {}

  yaml_token_type_t typ = yaml_NO_TOKEN;
  yaml_mark_t start_mark;
  yaml_mark_t end_mark;
  yaml_encoding_t encoding = yaml_ANY_ENCODING;  // STREAM-START
  std::string value;   // alias/anchor name, tag or directive handle, scalar text
  std::string suffix;  // TAG
  std::string prefix;  // TAG-DIRECTIVE
  yaml_scalar_style_t style = yaml_ANY_SCALAR_STYLE;  // SCALAR
  int8_t major = 0;    // VERSION-DIRECTIVE
  int8_t minor = 0;
};

// ---- Comments ---------------------------------------------------------------

// One comment handed from the scanner to the parser; it carries at most one
// of head, line and foot.
struct yaml_comment_t {
  yaml_mark_t scan_mark;
  yaml_mark_t token_mark;  // handed over at the first token at or past this index
  yaml_mark_t start_mark;
  yaml_mark_t end_mark;
  std::string head;
  std::string line;
  std::string foot;
};

// ---- Events -----------------------------------------------------------------

enum yaml_event_type_t : int8_t {
  yaml_NO_EVENT = 0,
  yaml_STREAM_START_EVENT = 1,
  yaml_STREAM_END_EVENT = 2,
  yaml_DOCUMENT_START_EVENT = 3,
  yaml_DOCUMENT_END_EVENT = 4,
  yaml_ALIAS_EVENT = 5,
  yaml_SCALAR_EVENT = 6,
  yaml_SEQUENCE_START_EVENT = 7,
  yaml_SEQUENCE_END_EVENT = 8,
  yaml_MAPPING_START_EVENT = 9,
  yaml_MAPPING_END_EVENT = 10,
  yaml_TAIL_COMMENT_EVENT = 11,
};

// The event kind's name ("scalar", "mapping start", ...).
std::string String(yaml_event_type_t e);

struct yaml_version_directive_t {
  int8_t major = 0;
  int8_t minor = 0;
};

struct yaml_tag_directive_t {
  std::string handle;
  std::string prefix;
};

struct yaml_event_t {
  yaml_event_type_t typ = yaml_NO_EVENT;
  yaml_mark_t start_mark;
  yaml_mark_t end_mark;
  yaml_encoding_t encoding = yaml_ANY_ENCODING;                // stream start
  std::optional<yaml_version_directive_t> version_directive;  // document start
  std::vector<yaml_tag_directive_t> tag_directives;           // document start
  std::string head_comment;
  std::string line_comment;
  std::string foot_comment;
  std::string tail_comment;
  std::string anchor;  // alias: the anchor referred to; nodes: the anchor defined
  std::string tag;     // full tag after handle resolution
  std::string value;   // scalar
  bool implicit = false;
  bool quoted_implicit = false;
  yaml_style_t style = 0;

  // Back to a default event, keeping the strings' buffers.
  void reset() {
    typ = yaml_NO_EVENT;
    start_mark = yaml_mark_t{};
    end_mark = yaml_mark_t{};
    encoding = yaml_ANY_ENCODING;
    version_directive.reset();
    tag_directives.clear();
    head_comment.clear();
    line_comment.clear();
    foot_comment.clear();
    tail_comment.clear();
    anchor.clear();
    tag.clear();
    value.clear();
    implicit = false;
    quoted_implicit = false;
    style = 0;
  }
};

// ---- Parser record ----------------------------------------------------------

enum yaml_parser_state_t : int {
  yaml_PARSE_STREAM_START_STATE = 0,
  yaml_PARSE_IMPLICIT_DOCUMENT_START_STATE = 1,
  yaml_PARSE_DOCUMENT_START_STATE = 2,
  yaml_PARSE_DOCUMENT_CONTENT_STATE = 3,
  yaml_PARSE_DOCUMENT_END_STATE = 4,
  yaml_PARSE_BLOCK_NODE_STATE = 5,
  yaml_PARSE_BLOCK_NODE_OR_INDENTLESS_SEQUENCE_STATE = 6,
  yaml_PARSE_FLOW_NODE_STATE = 7,
  yaml_PARSE_BLOCK_SEQUENCE_FIRST_ENTRY_STATE = 8,
  yaml_PARSE_BLOCK_SEQUENCE_ENTRY_STATE = 9,
  yaml_PARSE_INDENTLESS_SEQUENCE_ENTRY_STATE = 10,
  yaml_PARSE_BLOCK_MAPPING_FIRST_KEY_STATE = 11,
  yaml_PARSE_BLOCK_MAPPING_KEY_STATE = 12,
  yaml_PARSE_BLOCK_MAPPING_VALUE_STATE = 13,
  yaml_PARSE_FLOW_SEQUENCE_FIRST_ENTRY_STATE = 14,
  yaml_PARSE_FLOW_SEQUENCE_ENTRY_STATE = 15,
  yaml_PARSE_FLOW_SEQUENCE_ENTRY_MAPPING_KEY_STATE = 16,
  yaml_PARSE_FLOW_SEQUENCE_ENTRY_MAPPING_VALUE_STATE = 17,
  yaml_PARSE_FLOW_SEQUENCE_ENTRY_MAPPING_END_STATE = 18,
  yaml_PARSE_FLOW_MAPPING_FIRST_KEY_STATE = 19,
  yaml_PARSE_FLOW_MAPPING_KEY_STATE = 20,
  yaml_PARSE_FLOW_MAPPING_VALUE_STATE = 21,
  yaml_PARSE_FLOW_MAPPING_EMPTY_VALUE_STATE = 22,
  yaml_PARSE_END_STATE = 23,
};

struct yaml_simple_key_t {
  bool possible = false;
  bool required = false;
  int64_t token_number = 0;
  yaml_mark_t mark;
};

// A saved simple key: its slot and its token number, which no other save
// shares.
struct yaml_saved_key_t {
  int64_t level = 0;
  int64_t token_number = 0;
};

struct yaml_alias_data_t {
  std::string anchor;
  int64_t index = 0;
  yaml_mark_t mark;
};

struct yaml_document_t;
struct yaml_parser_t;

// What a read handler reports: bytes stored, or end of input, or an error.
struct yaml_read_status_t {
  int64_t n = 0;
  bool eof = false;    // no more bytes exist and none were stored
  std::string error;   // set on any other failure
};

using yaml_read_handler_t = yaml_read_status_t (*)(yaml_parser_t& parser, char* buffer, int64_t size);

constexpr int64_t input_raw_buffer_size = 512;
constexpr int64_t input_buffer_size = input_raw_buffer_size * 3;
constexpr int64_t max_flow_level = 10000;
constexpr int64_t max_indents = 10000;

struct yaml_parser_t {
  // Error.
  yaml_error_type_t error = yaml_NO_ERROR;
  std::string problem;
  int64_t problem_offset = 0;
  int64_t problem_value = 0;
  yaml_mark_t problem_mark;
  std::string context;
  yaml_mark_t context_mark;

  // Input.
  yaml_read_handler_t read_handler = nullptr;
  std::istream* input_reader = nullptr;
  std::string_view input;  // not owned
  int64_t input_pos = 0;
  bool eof = false;

  // Decoded UTF-8 buffer.
  std::string buffer;
  int64_t buffer_pos = 0;
  int64_t unread = 0;  // characters, not bytes
  int64_t newlines = 0;

  // Undecoded bytes.
  std::string raw_buffer;
  int64_t raw_buffer_pos = 0;
  yaml_encoding_t encoding = yaml_ANY_ENCODING;
  int64_t offset = 0;
  yaml_mark_t mark;

  // Comments.
  std::string head_comment;
  std::string line_comment;
  std::string foot_comment;
  std::string tail_comment;
  std::vector<yaml_comment_t> comments;
  int64_t comments_head = 0;

  // Scanner.
  bool stream_start_produced = false;
  bool stream_end_produced = false;
  int64_t flow_level = 0;
  // The queue is tokens[tokens_head, tokens_end); the records past it are
  // spares, kept with their strings' buffers for the next tokens.
  std::vector<yaml_token_t> tokens;
  int64_t tokens_end = 0;
  int64_t tokens_head = 0;
  int64_t tokens_parsed = 0;
  bool token_available = false;
  int64_t indent = 0;
  std::vector<int64_t> indents;
  bool simple_key_allowed = false;
  std::vector<yaml_simple_key_t> simple_keys;
  // Every save in order, so by mark and token number; an entry whose slot no
  // longer holds that key as possible is dropped when it reaches the front.
  // Stale keys and the key at the head token are then found at the front
  // without scanning every slot.
  // A queue: the front is at saved_keys_head.
  std::vector<yaml_saved_key_t> saved_keys;
  int64_t saved_keys_head = 0;
  // While the mark is at or before both, no possible key is stale: the
  // bounds of the oldest possible key when last looked at, or of the first
  // key saved after none was.
  int64_t fresh_keys_line = INT64_MAX;
  int64_t fresh_keys_index = INT64_MAX;

  // Parser.
  yaml_parser_state_t state = yaml_PARSE_STREAM_START_STATE;
  std::vector<yaml_parser_state_t> states;
  std::vector<yaml_mark_t> marks;
  std::vector<yaml_tag_directive_t> tag_directives;

  // Loader (declared, unused).
  std::vector<yaml_alias_data_t> aliases;
  yaml_document_t* document = nullptr;
};

// Takes the last element off a stack.
template <typename T>
T popBack(std::vector<T>& v) {
  T last = std::move(v.back());
  v.pop_back();
  return last;
}

// Clears the record and gives it its empty buffers.
void yaml_parser_initialize(yaml_parser_t& parser);

// Reads from `input`, which must outlive the parser; it is not copied.
void yaml_parser_set_input_string(yaml_parser_t& parser, std::string_view input);

// Makes the next event. False means the error fields are filled; after the
// stream end or a failure it returns true with a yaml_NO_EVENT event.
bool yaml_parser_parse(yaml_parser_t& parser, yaml_event_t& event);

// ---- Character classes --------------------------------------------------------
// Each looks at the UTF-8 character that starts at b[i]; b must hold every byte
// of that character.

inline unsigned char yaml_byte(std::string_view b, size_t i) { return static_cast<unsigned char>(b[i]); }

inline bool is_alpha(std::string_view b, size_t i) {
  unsigned char c = yaml_byte(b, i);
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == '-';
}
inline bool is_digit(std::string_view b, size_t i) { return b[i] >= '0' && b[i] <= '9'; }
inline int as_digit(std::string_view b, size_t i) { return b[i] - '0'; }
inline bool is_hex(std::string_view b, size_t i) {
  char c = b[i];
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}
inline int as_hex(std::string_view b, size_t i) {
  char c = b[i];
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - '0';
}
inline bool is_ascii(std::string_view b, size_t i) { return yaml_byte(b, i) <= 0x7F; }

inline bool is_printable(std::string_view b, size_t i) {
  unsigned char c = yaml_byte(b, i);
  if (c == 0x0A || (c >= 0x20 && c <= 0x7E)) return true;
  if (c == 0xC2) return yaml_byte(b, i + 1) >= 0xA0;
  if (c > 0xC2 && c < 0xED) return true;
  if (c == 0xED) return yaml_byte(b, i + 1) < 0xA0;
  if (c == 0xEE) return true;
  if (c == 0xEF) {
    unsigned char c1 = yaml_byte(b, i + 1), c2 = yaml_byte(b, i + 2);
    if (c1 == 0xBB && c2 == 0xBF) return false;                   // U+FEFF
    if (c1 == 0xBF && (c2 == 0xBE || c2 == 0xBF)) return false;   // U+FFFE, U+FFFF
    return true;
  }
  return false;
}

inline bool is_z(std::string_view b, size_t i) { return b[i] == 0; }
inline bool is_bom(std::string_view b, size_t i) {
  return yaml_byte(b, i) == 0xEF && yaml_byte(b, i + 1) == 0xBB && yaml_byte(b, i + 2) == 0xBF;
}
inline bool is_space(std::string_view b, size_t i) { return b[i] == ' '; }
inline bool is_tab(std::string_view b, size_t i) { return b[i] == '\t'; }
inline bool is_blank(std::string_view b, size_t i) { return b[i] == ' ' || b[i] == '\t'; }
inline bool is_break(std::string_view b, size_t i) {
  unsigned char c = yaml_byte(b, i);
  return c == '\r' || c == '\n' || (c == 0xC2 && yaml_byte(b, i + 1) == 0x85) ||
         (c == 0xE2 && yaml_byte(b, i + 1) == 0x80 && (yaml_byte(b, i + 2) == 0xA8 || yaml_byte(b, i + 2) == 0xA9));
}
inline bool is_crlf(std::string_view b, size_t i) { return b[i] == '\r' && b[i + 1] == '\n'; }
inline bool is_breakz(std::string_view b, size_t i) { return is_break(b, i) || is_z(b, i); }
inline bool is_spacez(std::string_view b, size_t i) { return is_space(b, i) || is_breakz(b, i); }
inline bool is_blankz(std::string_view b, size_t i) { return is_blank(b, i) || is_breakz(b, i); }

// Bytes of the UTF-8 character that this leading byte starts; 0 when none.
inline int width(unsigned char c) {
  if ((c & 0x80) == 0x00) return 1;
  if ((c & 0xE0) == 0xC0) return 2;
  if ((c & 0xF0) == 0xE0) return 3;
  if ((c & 0xF8) == 0xF0) return 4;
  return 0;
}

}  // namespace yamlcore
