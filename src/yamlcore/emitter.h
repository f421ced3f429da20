// The emitter: turns an event stream into YAML text, through a fixed output
// buffer, into a byte string or a byte sink.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"
#include "yamlcore/yamlh.h"

namespace yamlcore {

// A byte sink. A sink that takes fewer bytes than it was given reports an error.
class Writer {
 public:
  virtual ~Writer() = default;
  virtual platform::Status Write(std::string_view bytes) = 0;
};

enum yaml_break_t : int {
  yaml_ANY_BREAK = 0,
  yaml_CR_BREAK = 1,
  yaml_LN_BREAK = 2,
  yaml_CRLN_BREAK = 3,
};

enum yaml_emitter_state_t : int {
  yaml_EMIT_STREAM_START_STATE = 0,
  yaml_EMIT_FIRST_DOCUMENT_START_STATE = 1,
  yaml_EMIT_DOCUMENT_START_STATE = 2,
  yaml_EMIT_DOCUMENT_CONTENT_STATE = 3,
  yaml_EMIT_DOCUMENT_END_STATE = 4,
  yaml_EMIT_FLOW_SEQUENCE_FIRST_ITEM_STATE = 5,
  yaml_EMIT_FLOW_SEQUENCE_TRAIL_ITEM_STATE = 6,
  yaml_EMIT_FLOW_SEQUENCE_ITEM_STATE = 7,
  yaml_EMIT_FLOW_MAPPING_FIRST_KEY_STATE = 8,
  yaml_EMIT_FLOW_MAPPING_TRAIL_KEY_STATE = 9,
  yaml_EMIT_FLOW_MAPPING_KEY_STATE = 10,
  yaml_EMIT_FLOW_MAPPING_SIMPLE_VALUE_STATE = 11,
  yaml_EMIT_FLOW_MAPPING_VALUE_STATE = 12,
  yaml_EMIT_BLOCK_SEQUENCE_FIRST_ITEM_STATE = 13,
  yaml_EMIT_BLOCK_SEQUENCE_ITEM_STATE = 14,
  yaml_EMIT_BLOCK_MAPPING_FIRST_KEY_STATE = 15,
  yaml_EMIT_BLOCK_MAPPING_KEY_STATE = 16,
  yaml_EMIT_BLOCK_MAPPING_SIMPLE_VALUE_STATE = 17,
  yaml_EMIT_BLOCK_MAPPING_VALUE_STATE = 18,
  yaml_EMIT_END_STATE = 19,
};

struct yaml_emitter_t;

// Hands flushed bytes on; an error stops the emitter.
using yaml_write_handler_t = platform::Status (*)(yaml_emitter_t& emitter, std::string_view bytes);

constexpr int64_t output_buffer_size = 128;
constexpr int64_t initial_stack_size = 16;
constexpr int64_t initial_queue_size = 16;

struct yaml_anchor_data_t {
  std::string anchor;
  bool alias = false;
};

struct yaml_tag_data_t {
  std::string handle;
  std::string suffix;
};

struct yaml_scalar_data_t {
  std::string value;
  bool multiline = false;
  bool flow_plain_allowed = false;
  bool block_plain_allowed = false;
  bool single_quoted_allowed = false;
  bool block_allowed = false;
  yaml_scalar_style_t style = yaml_ANY_SCALAR_STYLE;
};

struct yaml_emitter_t {
  yaml_error_type_t error = yaml_NO_ERROR;
  std::string problem;

  yaml_write_handler_t write_handler = nullptr;
  std::string* output_buffer = nullptr;
  Writer* output_writer = nullptr;

  std::vector<char> buffer;
  int64_t buffer_pos = 0;

  yaml_encoding_t encoding = yaml_ANY_ENCODING;
  bool canonical = false;
  int64_t best_indent = 0;
  int64_t best_width = 0;
  bool unicode = false;
  yaml_break_t line_break = yaml_ANY_BREAK;

  yaml_emitter_state_t state = yaml_EMIT_STREAM_START_STATE;
  std::vector<yaml_emitter_state_t> states;
  // The queue is events[events_head, events_tail); entries past it are kept
  // for their buffers.
  std::vector<yaml_event_t> events;
  int64_t events_head = 0;
  int64_t events_tail = 0;
  std::vector<int64_t> indents;
  std::vector<yaml_tag_directive_t> tag_directives;

  int64_t indent = 0;
  int64_t flow_level = 0;
  bool root_context = false;
  bool sequence_context = false;
  bool mapping_context = false;
  bool simple_key_context = false;

  int64_t column = 0;
  bool whitespace = false;
  bool indention = false;
  bool open_ended = false;
  int64_t foot_indent = 0;
  // Nothing has been written since a kept (|+, >+) block scalar, whose text
  // ends with an empty line: another empty line would join its value.
  bool kept_empty_line = false;

  yaml_anchor_data_t anchor_data;
  yaml_tag_data_t tag_data;
  yaml_scalar_data_t scalar_data;

  std::string head_comment;
  std::string line_comment;
  std::string foot_comment;
  std::string tail_comment;
  // A block mapping key's line comment, held until the ":" after the key.
  std::string key_line_comment;
};

// Broken invariants and defects of the calling program's types: the message
// goes to standard error and the program ends.
[[noreturn]] void yaml_emitter_fatal(const char* what);

// ---- Creation and output target ---------------------------------------------

void yaml_emitter_initialize(yaml_emitter_t& emitter);
void yaml_emitter_delete(yaml_emitter_t& emitter);
// `output` must outlive the emitter.
void yaml_emitter_set_output_string(yaml_emitter_t& emitter, std::string* output);
// `writer` must outlive the emitter.
void yaml_emitter_set_output_writer(yaml_emitter_t& emitter, Writer* writer);
void yaml_emitter_set_unicode(yaml_emitter_t& emitter, bool unicode);

platform::Status yaml_string_write_handler(yaml_emitter_t& emitter, std::string_view bytes);
platform::Status yaml_writer_write_handler(yaml_emitter_t& emitter, std::string_view bytes);

// ---- Events -------------------------------------------------------------------

// Queues a copy of the event and handles what the look-ahead allows. False
// means `error` and `problem` are set; the emitter is not used again.
bool yaml_emitter_emit(yaml_emitter_t& emitter, const yaml_event_t& event);
// The same, taking the event over.
bool yaml_emitter_emit(yaml_emitter_t& emitter, yaml_event_t&& event);
// The queue's next entry, emptied, to be filled in place and then queued by
// yaml_emitter_emit_slot.
yaml_event_t& yaml_emitter_event_slot(yaml_emitter_t& emitter);
bool yaml_emitter_emit_slot(yaml_emitter_t& emitter);

// ---- Output primitives (each false when a flush fails) ------------------------

bool yaml_emitter_flush(yaml_emitter_t& emitter);
bool put(yaml_emitter_t& emitter, char value);
bool put_break(yaml_emitter_t& emitter);
// Copies the character at s[*i] and moves *i past it.
bool write(yaml_emitter_t& emitter, std::string_view s, size_t* i);
bool write_break(yaml_emitter_t& emitter, std::string_view s, size_t* i);
bool write_all(yaml_emitter_t& emitter, std::string_view s);
// Copies text of ASCII characters other than line breaks, one column each.
bool write_ascii(yaml_emitter_t& emitter, std::string_view s);
// The length of the run of such characters at s[i].
size_t ascii_run(std::string_view s, size_t i);
bool yaml_emitter_write_bom(yaml_emitter_t& emitter);
bool yaml_emitter_write_indent(yaml_emitter_t& emitter);
bool yaml_emitter_write_indicator(yaml_emitter_t& emitter, std::string_view indicator, bool need_whitespace,
                                  bool is_whitespace, bool is_indention);
bool yaml_emitter_write_anchor(yaml_emitter_t& emitter, std::string_view value);
bool yaml_emitter_write_tag_handle(yaml_emitter_t& emitter, std::string_view value);
bool yaml_emitter_write_tag_content(yaml_emitter_t& emitter, std::string_view value, bool need_whitespace);
bool yaml_emitter_write_comment(yaml_emitter_t& emitter, std::string_view comment);

// ---- Scalars ------------------------------------------------------------------

void yaml_emitter_analyze_scalar(yaml_emitter_t& emitter, std::string_view value);
bool yaml_emitter_select_scalar_style(yaml_emitter_t& emitter, const yaml_event_t& event);
bool yaml_emitter_process_scalar(yaml_emitter_t& emitter);
bool yaml_emitter_write_plain_scalar(yaml_emitter_t& emitter, std::string_view value, bool allow_breaks);
bool yaml_emitter_write_single_quoted_scalar(yaml_emitter_t& emitter, std::string_view value, bool allow_breaks);
bool yaml_emitter_write_double_quoted_scalar(yaml_emitter_t& emitter, std::string_view value, bool allow_breaks);
bool yaml_emitter_write_block_scalar_hints(yaml_emitter_t& emitter, std::string_view value);
bool yaml_emitter_write_literal_scalar(yaml_emitter_t& emitter, std::string_view value);
bool yaml_emitter_write_folded_scalar(yaml_emitter_t& emitter, std::string_view value);

// ---- Comments (states) ----------------------------------------------------------

bool yaml_emitter_process_head_comment(yaml_emitter_t& emitter);
bool yaml_emitter_process_line_comment(yaml_emitter_t& emitter);
bool yaml_emitter_process_foot_comment(yaml_emitter_t& emitter);

}  // namespace yamlcore
