// Emitter states: the event queue, streams, documents, block and flow
// collections, simple keys, anchors, tags and comments.
#include <algorithm>
#include <string>

#include "platform/format.h"
#include "yamlcore/emitter.h"

namespace yamlcore {

namespace {

// Together with the "!!" entry below, this lets the tag "tag:yaml.org,2002:str" come out as
// "!!str".
const char kStandardTagPrefix[] = "tag:yaml.org,2002:";

// Added after a document's own %TAG directives and with duplicates allowed, so a document that
// declares "!!" itself keeps its own prefix and the entry here is dropped.
const yaml_tag_directive_t default_tag_directives[] = {
    {"!", "!"},
    {"!!", kStandardTagPrefix},
};

// The result is false in every case, so a caller can record the problem and fail in one return
// statement.
bool setEmitterError(yaml_emitter_t& emitter, const std::string& problem) {
  emitter.error = yaml_EMITTER_ERROR;
  emitter.problem = problem;
  return false;
}

// Decides whether the event at the head must wait for later ones. The emptiness checks and
// emptyPlainRoot look at the event behind the head, so a start event is held back until that event
// is queued. True means wait; an empty queue also answers true, which is what ends the loop in
// yaml_emitter_emit_slot.
bool yaml_emitter_need_more_events(yaml_emitter_t& emitter) {
  int64_t size = emitter.events_tail;
  if (emitter.events_head == size) return true;
  int64_t accumulate;
  switch (emitter.events[emitter.events_head].typ) {
    case yaml_DOCUMENT_START_EVENT:
      accumulate = 1;
      break;
    case yaml_SEQUENCE_START_EVENT:
      accumulate = 2;
      break;
    case yaml_MAPPING_START_EVENT:
      accumulate = 3;
      break;
    default:
      return false;
  }
  // The count includes the head itself: a sequence start is released once three events are queued,
  // a mapping start at four, a document start at two.
  if (size - emitter.events_head > accumulate) return false;
  // A collection that closes early must not wait for the full count. SEQUENCE-START followed by
  // SEQUENCE-END takes the level to 1 and back to 0, so two queued events are enough.
  int64_t level = 0;
  for (int64_t i = emitter.events_head; i < size; i++) {
    switch (emitter.events[i].typ) {
      case yaml_STREAM_START_EVENT:
      case yaml_DOCUMENT_START_EVENT:
      case yaml_SEQUENCE_START_EVENT:
      case yaml_MAPPING_START_EVENT:
        level++;
        break;
      case yaml_STREAM_END_EVENT:
      case yaml_DOCUMENT_END_EVENT:
      case yaml_SEQUENCE_END_EVENT:
      case yaml_MAPPING_END_EVENT:
        level--;
        break;
      default:
        break;
    }
    if (level == 0) return false;
  }
  return true;
}

// Only handles are compared, not prefixes. With duplicates allowed the entry already in the list
// wins and the new one is ignored. The order of the list matters, because yaml_emitter_analyze_tag
// takes the first prefix that matches.
bool yaml_emitter_append_tag_directive(yaml_emitter_t& emitter, const yaml_tag_directive_t& value,
                                       bool allow_duplicates) {
  for (const auto& td : emitter.tag_directives) {
    if (td.handle == value.handle) {
      if (allow_duplicates) return true;
      return setEmitterError(emitter, "duplicate %TAG directive");
    }
  }
  emitter.tag_directives.push_back(value);
  return true;
}

// Saves the current indent before changing it, even when indentless leaves the value as it was.
// Each call therefore needs one matching popBack on emitter.indents, or the enclosing collections
// come out at the wrong column.
void yaml_emitter_increase_indent(yaml_emitter_t& emitter, bool flow, bool indentless) {
  emitter.indents.push_back(emitter.indent);
  // An indent of -1 means that no collection is open yet. A block collection at the root then
  // starts at column 0, while flow content and scalars get best_indent for their continuation
  // lines.
  if (emitter.indent < 0) {
    emitter.indent = flow ? emitter.best_indent : 0;
  } else if (!indentless) {
    emitter.indent += emitter.best_indent;
    // The top of the state stack tells what encloses the new collection. Inside a block sequence
    // the "- " already takes two columns: with best_indent 4 and a sequence at 0, a nested mapping
    // gets 0 + 4 - 2 = 2, the column right after "- ".
    if (emitter.best_indent > 2 && emitter.states.back() == yaml_EMIT_BLOCK_SEQUENCE_ITEM_STATE) {
      emitter.indent -= 2;
    }
  }
}

// Tells the flow states whether the separating "," must be written ahead of a comment. Head
// comments are left out because beginFlowItem writes them before the entry, not after it.
bool commentPending(const yaml_emitter_t& emitter) {
  return !emitter.line_comment.empty() || !emitter.foot_comment.empty() || !emitter.tail_comment.empty();
}

// Opens a flow collection. After a line comment that ended the line of its
// key or "-", the bracket goes one step deeper: at column 0 it would stand
// outside the block that holds it.
bool openFlowCollection(yaml_emitter_t& emitter, const char* bracket) {
  bool afterComment = emitter.column == 0 && emitter.flow_level == 0 && !emitter.root_context;
  if (afterComment) {
    // The indent is raised before the bracket here, so that the new line already has the deeper
    // column. In the other branch the bracket stays on the current line and only the content is
    // deeper. Both paths push exactly one indent, which the closing bracket pops.
    yaml_emitter_increase_indent(emitter, true, false);
    if (!yaml_emitter_write_indent(emitter)) return false;
    if (!yaml_emitter_write_indicator(emitter, bracket, true, true, false)) return false;
  } else {
    if (!yaml_emitter_write_indicator(emitter, bracket, true, true, false)) return false;
    yaml_emitter_increase_indent(emitter, true, false);
  }
  // While this is above zero, nested collections are written in flow form whatever style their
  // events ask for, and a key's line comment is not set aside in key_line_comment.
  emitter.flow_level++;
  return true;
}

// Starts an entry of a flow collection: the "," after the one before (unless
// a trailing comment wrote it already), the entry's head comment, and a new
// line when the line is empty or already too long.
bool beginFlowItem(yaml_emitter_t& emitter, bool first, bool trail) {
  if (!first && !trail) {
    if (!yaml_emitter_write_indicator(emitter, ",", false, false, false)) return false;
  }
  if (!yaml_emitter_process_head_comment(emitter)) return false;
  // The column is 0 after a comment, either the head comment just written or the one that trailed
  // the entry before.
  if (emitter.column == 0) {
    if (!yaml_emitter_write_indent(emitter)) return false;
  }
  // Only the starting column is tested, not the length of the entry. With best_width 80 an entry
  // that begins at column 80 stays on the line and may run past it, while one that would begin at
  // column 81 moves to the next.
  if (emitter.column > emitter.best_width) {
    if (!yaml_emitter_write_indent(emitter)) return false;
  }
  return true;
}

// Looks at the queue, not at a passed event, so it is meaningful only while the sequence start is
// still at the head. yaml_emitter_emit_slot advances the head after the state has run, which keeps
// this true for the emit functions.
bool yaml_emitter_check_empty_sequence(const yaml_emitter_t& emitter) {
  if (emitter.events_tail - emitter.events_head < 2) return false;
  return emitter.events[emitter.events_head].typ == yaml_SEQUENCE_START_EVENT &&
         emitter.events[emitter.events_head + 1].typ == yaml_SEQUENCE_END_EVENT;
}

bool yaml_emitter_check_empty_mapping(const yaml_emitter_t& emitter) {
  if (emitter.events_tail - emitter.events_head < 2) return false;
  return emitter.events[emitter.events_head].typ == yaml_MAPPING_START_EVENT &&
         emitter.events[emitter.events_head + 1].typ == yaml_MAPPING_END_EVENT;
}

// Called while DOCUMENT-START is at the head, so the root node is the event behind it. An anchor,
// a tag that is not implicit or a quoted style would put some text on the page, and such a root
// does not count as empty.
bool emptyPlainRoot(const yaml_emitter_t& emitter) {
  if (emitter.events_tail - emitter.events_head < 2) return false;
  const yaml_event_t& root = emitter.events[emitter.events_head + 1];
  return root.typ == yaml_SCALAR_EVENT && root.value.empty() && root.anchor.empty() && root.implicit &&
         (root.style == yaml_PLAIN_SCALAR_STYLE || root.style == yaml_ANY_SCALAR_STYLE);
}

// Decides between the short form "key: value" and the explicit "? key" form. It reads the anchor,
// tag and scalar data that yaml_emitter_analyze_event filled for the event at the head, so it must
// run after the analysis of that same event.
bool yaml_emitter_check_simple_key(const yaml_emitter_t& emitter) {
  const yaml_event_t& event = emitter.events[emitter.events_head];
  size_t length = 0;
  switch (event.typ) {
    case yaml_ALIAS_EVENT:
      length = emitter.anchor_data.anchor.size();
      break;
    case yaml_SCALAR_EVENT:
      if (emitter.scalar_data.multiline) return false;
      length = emitter.anchor_data.anchor.size() + emitter.tag_data.handle.size() + emitter.tag_data.suffix.size() +
               emitter.scalar_data.value.size();
      break;
    case yaml_SEQUENCE_START_EVENT:
      // A collection can be a simple key only when it is empty and so fits on the line as "[]" or
      // "{}".
      if (!yaml_emitter_check_empty_sequence(emitter)) return false;
      length = emitter.anchor_data.anchor.size() + emitter.tag_data.handle.size() + emitter.tag_data.suffix.size();
      break;
    case yaml_MAPPING_START_EVENT:
      if (!yaml_emitter_check_empty_mapping(emitter)) return false;
      length = emitter.anchor_data.anchor.size() + emitter.tag_data.handle.size() + emitter.tag_data.suffix.size();
      break;
    default:
      return false;
  }
  // The sum is in bytes and leaves out indicators such as "&". A key tagged "!!str" with an anchor
  // of 4 bytes and a value of 119 gives 4 + 2 + 3 + 119 = 128 and is still simple; one byte more
  // brings the "?" form.
  return length <= 128;
}

bool yaml_emitter_process_anchor(yaml_emitter_t& emitter) {
  // yaml_emitter_analyze_event clears the name for each event but not the alias flag, so the flag
  // means something only when the name is not empty.
  if (emitter.anchor_data.anchor.empty()) return true;
  const char* c = emitter.anchor_data.alias ? "*" : "&";
  if (!yaml_emitter_write_indicator(emitter, c, true, false, false)) return false;
  return yaml_emitter_write_anchor(emitter, emitter.anchor_data.anchor);
}

// A tag that matched a directive is written as handle and suffix, such as "!!" and "str", or as
// the handle alone when the suffix is empty. Without a handle the whole tag stands in the suffix
// and is written in the verbatim form "!<...>".
bool yaml_emitter_process_tag(yaml_emitter_t& emitter) {
  const yaml_tag_data_t& t = emitter.tag_data;
  if (t.handle.empty() && t.suffix.empty()) return true;
  if (!t.handle.empty()) {
    if (!yaml_emitter_write_tag_handle(emitter, t.handle)) return false;
    if (!t.suffix.empty()) {
      if (!yaml_emitter_write_tag_content(emitter, t.suffix, false)) return false;
    }
    return true;
  }
  if (!yaml_emitter_write_indicator(emitter, "!<", true, false, false)) return false;
  if (!yaml_emitter_write_tag_content(emitter, t.suffix, false)) return false;
  return yaml_emitter_write_indicator(emitter, ">", false, false, false);
}

bool yaml_emitter_emit_node(yaml_emitter_t& emitter, const yaml_event_t& event, bool root, bool sequence,
                            bool mapping, bool simple_key);

// Brings the settings into the ranges that the later states rely on and resets the position to the
// start of an empty line. It must run before anything is written.
bool yaml_emitter_emit_stream_start(yaml_emitter_t& emitter, const yaml_event_t& event) {
  if (event.typ != yaml_STREAM_START_EVENT) return setEmitterError(emitter, "expected STREAM-START");
  // An encoding already set on the emitter wins over the one in the event, and UTF-8 is used when
  // neither names one.
  if (emitter.encoding == yaml_ANY_ENCODING) {
    emitter.encoding = event.encoding;
    if (emitter.encoding == yaml_ANY_ENCODING) emitter.encoding = yaml_UTF8_ENCODING;
  }
  // This has to come before the width check, which uses the corrected value. With best_indent 4,
  // widths 0 to 8 become 80 and 9 is kept; a negative width becomes so large that lines are in
  // practice not wrapped.
  if (emitter.best_indent < 2 || emitter.best_indent > 9) emitter.best_indent = 2;
  if (emitter.best_width >= 0 && emitter.best_width <= emitter.best_indent * 2) emitter.best_width = 80;
  if (emitter.best_width < 0) emitter.best_width = 2147483647;
  if (emitter.line_break == yaml_ANY_BREAK) emitter.line_break = yaml_LN_BREAK;
  // -1 marks that no collection is open, so that yaml_emitter_increase_indent puts the first block
  // collection at column 0 and not one step in.
  emitter.indent = -1;
  emitter.column = 0;
  emitter.whitespace = true;
  emitter.indention = true;
  emitter.foot_indent = -1;
  if (emitter.encoding != yaml_UTF8_ENCODING) {
    if (!yaml_emitter_write_bom(emitter)) return false;
  }
  emitter.state = yaml_EMIT_FIRST_DOCUMENT_START_STATE;
  return true;
}

bool yaml_emitter_analyze_tag_directive(yaml_emitter_t& emitter, const yaml_tag_directive_t& td) {
  const std::string& h = td.handle;
  // The empty case must be settled first, since front() and back() need at least one character.
  if (h.empty()) return setEmitterError(emitter, "tag handle must not be empty");
  if (h.front() != '!') return setEmitterError(emitter, "tag handle must start with '!'");
  if (h.back() != '!') return setEmitterError(emitter, "tag handle must end with '!'");
  // Checks the characters between the two marks. For the handle "!" the first and last character
  // are the same one and the loop does not run; for "!e!" it checks only the "e".
  for (size_t i = 1; i + 1 < h.size(); i++) {
    if (!is_alpha(h, i)) return setEmitterError(emitter, "tag handle must contain alphanumerical characters only");
  }
  if (td.prefix.empty()) return setEmitterError(emitter, "tag prefix must not be empty");
  return true;
}

// Runs at each point between documents and accepts either a new document or the end of the stream,
// so a stream without documents is valid. On DOCUMENT-START it registers the tag directives, then
// writes directives, marker and head comment in that order.
bool yaml_emitter_emit_document_start(yaml_emitter_t& emitter, const yaml_event_t& event, bool first) {
  if (event.typ == yaml_DOCUMENT_START_EVENT) {
    if (event.version_directive) {
      if (event.version_directive->major != 1 || event.version_directive->minor != 1) {
        return setEmitterError(emitter, "incompatible %YAML directive");
      }
    }
    for (const auto& td : event.tag_directives) {
      if (!yaml_emitter_analyze_tag_directive(emitter, td)) return false;
      // Duplicates are refused here, so one document cannot declare a handle twice. The list is
      // cleared at the end of each document, and the next one may declare the same handle again.
      if (!yaml_emitter_append_tag_directive(emitter, td, false)) return false;
    }
    for (const auto& td : default_tag_directives) {
      if (!yaml_emitter_append_tag_directive(emitter, td, true)) return false;
    }

    bool implicit = event.implicit;
    // From the second document on, "---" is needed to separate it from the one before, even if the
    // event calls its start implicit.
    if (!first) implicit = false;
    // An empty plain root scalar is written as nothing: without the marker
    // the text would hold no document. It stands on the marker's line.
    const bool emptyRoot = emptyPlainRoot(emitter);
    if (emptyRoot) implicit = false;

    // After an open-ended document a line starting with "%" could be read as more of its content.
    // The "..." closes that document before the directives begin.
    if (emitter.open_ended && (event.version_directive || !event.tag_directives.empty())) {
      if (!yaml_emitter_write_indicator(emitter, "...", true, false, false)) return false;
      if (!yaml_emitter_write_indent(emitter)) return false;
    }
    if (event.version_directive) {
      // Directives must be followed by "---", so they override an implicit start. The same holds
      // for %TAG below.
      implicit = false;
      if (!yaml_emitter_write_indicator(emitter, "%YAML", true, false, false)) return false;
      if (!yaml_emitter_write_indicator(emitter, "1.1", true, false, false)) return false;
      if (!yaml_emitter_write_indent(emitter)) return false;
    }
    if (!event.tag_directives.empty()) {
      implicit = false;
      for (const auto& td : event.tag_directives) {
        if (!yaml_emitter_write_indicator(emitter, "%TAG", true, false, false)) return false;
        if (!yaml_emitter_write_tag_handle(emitter, td.handle)) return false;
        if (!yaml_emitter_write_tag_content(emitter, td.prefix, true)) return false;
        if (!yaml_emitter_write_indent(emitter)) return false;
      }
    }
    if (!implicit) {
      if (!yaml_emitter_write_indent(emitter)) return false;
      if (!yaml_emitter_write_indicator(emitter, "---", true, false, false)) return false;
      // An empty plain root writes no text of its own, so the line is not broken after the marker.
      if (!emptyRoot && !yaml_emitter_write_indent(emitter)) return false;
    }
    if (!emitter.head_comment.empty()) {
      if (!yaml_emitter_process_head_comment(emitter)) return false;
      // The extra break keeps the document's head comment apart from a head comment of its first
      // node.
      if (!put_break(emitter)) return false;
    }
    emitter.state = yaml_EMIT_DOCUMENT_CONTENT_STATE;
    return true;
  }

  if (event.typ == yaml_STREAM_END_EVENT) {
    if (emitter.open_ended) {
      if (!yaml_emitter_write_indicator(emitter, "...", true, false, false)) return false;
      if (!yaml_emitter_write_indent(emitter)) return false;
    }
    // Flushing comes before the state change, so a failed flush does not leave the emitter in the
    // end state.
    if (!yaml_emitter_flush(emitter)) return false;
    emitter.state = yaml_EMIT_END_STATE;
    return true;
  }

  return setEmitterError(emitter, "expected DOCUMENT-START or STREAM-END");
}

bool yaml_emitter_emit_document_content(yaml_emitter_t& emitter, const yaml_event_t& event) {
  // The state to resume after a node is pushed before the node is emitted, here and in the
  // collection states. An alias or scalar pops it at once; a collection leaves it on the stack
  // until its end event. Pushing afterwards would make the node pop the state of an outer level.
  emitter.states.push_back(yaml_EMIT_DOCUMENT_END_STATE);
  if (!yaml_emitter_process_head_comment(emitter)) return false;
  if (!yaml_emitter_emit_node(emitter, event, true, false, false, false)) return false;
  if (!yaml_emitter_process_line_comment(emitter)) return false;
  return yaml_emitter_process_foot_comment(emitter);
}

bool yaml_emitter_emit_document_end(yaml_emitter_t& emitter, const yaml_event_t& event) {
  if (event.typ != yaml_DOCUMENT_END_EVENT) return setEmitterError(emitter, "expected DOCUMENT-END");
  // An empty line keeps the document's foot comment apart from the last
  // node; after a kept block scalar its own last line is that empty line.
  emitter.foot_indent = emitter.kept_empty_line ? -1 : 0;
  if (!yaml_emitter_process_foot_comment(emitter)) return false;
  emitter.foot_indent = -1;
  if (!yaml_emitter_write_indent(emitter)) return false;
  if (!event.implicit) {
    if (!yaml_emitter_write_indicator(emitter, "...", true, false, false)) return false;
    if (!yaml_emitter_write_indent(emitter)) return false;
  }
  if (!yaml_emitter_flush(emitter)) return false;
  // Not the FIRST variant, which is how the next document comes to get its "---".
  emitter.state = yaml_EMIT_DOCUMENT_START_STATE;
  // Tag directives hold for one document only. Without this, the next one would fail on a repeated
  // handle or shorten tags by a directive it does not declare.
  emitter.tag_directives.clear();
  return true;
}

// Handles one entry or the closing "]". The first call also opens the bracket, and does so before
// testing for the end, so an empty sequence gives "[]" within a single call.
bool yaml_emitter_emit_flow_sequence_item(yaml_emitter_t& emitter, const yaml_event_t& event, bool first,
                                          bool trail) {
  if (first) {
    if (!openFlowCollection(emitter, "[")) return false;
  }
  if (event.typ == yaml_SEQUENCE_END_EVENT) {
    emitter.flow_level--;
    // The outer indent is restored before a possible new line, so a "]" that follows a comment
    // lines up with the enclosing level and not with the entries.
    emitter.indent = popBack(emitter.indents);
    if (emitter.column == 0) {
      if (!yaml_emitter_write_indent(emitter)) return false;
    }
    if (!yaml_emitter_write_indicator(emitter, "]", false, false, false)) return false;
    if (!yaml_emitter_process_line_comment(emitter)) return false;
    if (!yaml_emitter_process_foot_comment(emitter)) return false;
    emitter.state = popBack(emitter.states);
    return true;
  }
  if (!beginFlowItem(emitter, first, trail)) return false;
  // The comma must stand before a comment, which would otherwise swallow it. For an entry a with
  // the comment "# note" the text is "[a, # note", and the TRAIL state tells the next entry that
  // its "," is already there. The choice is made before the node is emitted, since a scalar pops
  // this state immediately.
  emitter.states.push_back(commentPending(emitter) ? yaml_EMIT_FLOW_SEQUENCE_TRAIL_ITEM_STATE
                                                   : yaml_EMIT_FLOW_SEQUENCE_ITEM_STATE);
  if (!yaml_emitter_emit_node(emitter, event, false, true, false, false)) return false;
  if (commentPending(emitter)) {
    if (!yaml_emitter_write_indicator(emitter, ",", false, false, false)) return false;
  }
  if (!yaml_emitter_process_line_comment(emitter)) return false;
  return yaml_emitter_process_foot_comment(emitter);
}

bool yaml_emitter_emit_flow_mapping_key(yaml_emitter_t& emitter, const yaml_event_t& event, bool first, bool trail) {
  if (first) {
    if (!openFlowCollection(emitter, "{")) return false;
  }
  if (event.typ == yaml_MAPPING_END_EVENT) {
    // Comments that come before "}" need the "," of the last entry first. With no entry yet, or
    // with the comma already written ahead of a trailing comment, there is none to add.
    if ((!emitter.head_comment.empty() || !emitter.foot_comment.empty() || !emitter.tail_comment.empty()) && !first &&
        !trail) {
      if (!yaml_emitter_write_indicator(emitter, ",", false, false, false)) return false;
    }
    // Written before the indent is popped, so the comment lines up with the entries of the
    // mapping.
    if (!yaml_emitter_process_head_comment(emitter)) return false;
    emitter.flow_level--;
    emitter.indent = popBack(emitter.indents);
    if (!yaml_emitter_write_indicator(emitter, "}", false, false, false)) return false;
    if (!yaml_emitter_process_line_comment(emitter)) return false;
    if (!yaml_emitter_process_foot_comment(emitter)) return false;
    emitter.state = popBack(emitter.states);
    return true;
  }
  if (!beginFlowItem(emitter, first, trail)) return false;
  // A line or foot comment of the key is not written in this state. It stays in the emitter and is
  // handled after the value, where yaml_emitter_emit_flow_mapping_value puts the "," before it.
  if (yaml_emitter_check_simple_key(emitter)) {
    emitter.states.push_back(yaml_EMIT_FLOW_MAPPING_SIMPLE_VALUE_STATE);
    return yaml_emitter_emit_node(emitter, event, false, false, true, true);
  }
  if (!yaml_emitter_write_indicator(emitter, "?", true, false, false)) return false;
  emitter.states.push_back(yaml_EMIT_FLOW_MAPPING_VALUE_STATE);
  return yaml_emitter_emit_node(emitter, event, false, false, true, false);
}

bool yaml_emitter_emit_flow_mapping_value(yaml_emitter_t& emitter, const yaml_event_t& event, bool simple) {
  if (simple) {
    // A simple key and its ":" belong on one line, so this branch does not wrap; after an explicit
    // "?" key the ":" may move to a new line.
    if (!yaml_emitter_write_indicator(emitter, ":", false, false, false)) return false;
  } else {
    if (emitter.column > emitter.best_width) {
      if (!yaml_emitter_write_indent(emitter)) return false;
    }
    if (!yaml_emitter_write_indicator(emitter, ":", true, false, false)) return false;
  }
  emitter.states.push_back(commentPending(emitter) ? yaml_EMIT_FLOW_MAPPING_TRAIL_KEY_STATE
                                                   : yaml_EMIT_FLOW_MAPPING_KEY_STATE);
  if (!yaml_emitter_emit_node(emitter, event, false, false, true, false)) return false;
  if (commentPending(emitter)) {
    if (!yaml_emitter_write_indicator(emitter, ",", false, false, false)) return false;
  }
  if (!yaml_emitter_process_line_comment(emitter)) return false;
  return yaml_emitter_process_foot_comment(emitter);
}

bool yaml_emitter_emit_block_sequence_item(yaml_emitter_t& emitter, const yaml_event_t& event, bool first) {
  if (first) {
    // mapping_context is still the value that yaml_emitter_emit_node set for the sequence itself,
    // because no other node has been emitted since. An indentless sequence has its "-" in the same
    // column as the key that holds it.
    bool indentless = emitter.best_indent == 2 && emitter.mapping_context &&
                      (emitter.column == 0 || !emitter.indention);
    int64_t before = emitter.indent;
    yaml_emitter_increase_indent(emitter, false, indentless);
    // Leaves room for "- " inside the step. With best_indent 4 and the key at column 0 the indent
    // goes from 0 to 4 and back to 2, so the "-" stands at column 2 and the item's text at column
    // 4.
    if (emitter.indent > before + 2) emitter.indent -= 2;
  }
  // Nothing is written at the end of a block sequence. It has at least one item, since
  // yaml_emitter_emit_sequence_start sends an empty one to the flow states.
  if (event.typ == yaml_SEQUENCE_END_EVENT) {
    emitter.indent = popBack(emitter.indents);
    emitter.state = popBack(emitter.states);
    return true;
  }
  if (!yaml_emitter_process_head_comment(emitter)) return false;
  if (!yaml_emitter_write_indent(emitter)) return false;
  if (!yaml_emitter_write_indicator(emitter, "-", true, false, true)) return false;
  emitter.states.push_back(yaml_EMIT_BLOCK_SEQUENCE_ITEM_STATE);
  if (!yaml_emitter_emit_node(emitter, event, false, true, false, false)) return false;
  if (!yaml_emitter_process_line_comment(emitter)) return false;
  return yaml_emitter_process_foot_comment(emitter);
}

bool yaml_emitter_emit_block_mapping_key(yaml_emitter_t& emitter, const yaml_event_t& event, bool first) {
  if (first) yaml_emitter_increase_indent(emitter, false, false);
  // This comes before the test for the end, so that comments still pending when the mapping closes
  // are written at its own indent and not at that of the enclosing level.
  if (!yaml_emitter_process_head_comment(emitter)) return false;
  if (event.typ == yaml_MAPPING_END_EVENT) {
    emitter.indent = popBack(emitter.indents);
    emitter.state = popBack(emitter.states);
    return true;
  }
  if (!yaml_emitter_write_indent(emitter)) return false;
  if (yaml_emitter_check_simple_key(emitter)) {
    emitter.states.push_back(yaml_EMIT_BLOCK_MAPPING_SIMPLE_VALUE_STATE);
    return yaml_emitter_emit_node(emitter, event, false, false, true, true);
  }
  if (!yaml_emitter_write_indicator(emitter, "?", true, false, true)) return false;
  emitter.states.push_back(yaml_EMIT_BLOCK_MAPPING_VALUE_STATE);
  return yaml_emitter_emit_node(emitter, event, false, false, true, false);
}

// A key's line comment goes right after its ":", where it reads back as the
// key's (after a scalar value it would read back as the value's). The value
// then starts a line of its own: a block collection without properties
// starts one anyway, anything else is moved in one step.
bool writeKeyLineComment(yaml_emitter_t& emitter, const yaml_event_t& event) {
  // The field is cleared explicitly because a moved-from string has no guaranteed content, and
  // text left in it would be written again after the next key.
  std::string c = std::move(emitter.key_line_comment);
  emitter.key_line_comment.clear();
  if (!put(emitter, ' ') || !yaml_emitter_write_comment(emitter, c)) return false;
  // Repeats the choice between block and flow that the two start functions make; the flow level
  // does not matter because only block mappings get here. If the rule changes there, it has to
  // change here too.
  bool block = (event.typ == yaml_MAPPING_START_EVENT && event.style != yaml_FLOW_MAPPING_STYLE &&
                !yaml_emitter_check_empty_mapping(emitter)) ||
               (event.typ == yaml_SEQUENCE_START_EVENT && event.style != yaml_FLOW_SEQUENCE_STYLE &&
                !yaml_emitter_check_empty_sequence(emitter));
  // An anchor or tag is written before the collection breaks the line, so after the comment it
  // needs an indented line of its own.
  bool properties = !emitter.anchor_data.anchor.empty() || !emitter.tag_data.handle.empty() ||
                    !emitter.tag_data.suffix.empty();
  if (block && !properties) return true;
  int64_t indent = emitter.indent;
  // The deeper indent serves this one line break and is put back even when the write fails. For a
  // key at column 0 with best_indent 2 the value starts at column 2, and the node then computes
  // its own indent from the unchanged base.
  emitter.indent = std::max<int64_t>(indent, 0) + emitter.best_indent;
  bool ok = yaml_emitter_write_indent(emitter);
  emitter.indent = indent;
  return ok;
}

bool yaml_emitter_emit_block_mapping_value(yaml_emitter_t& emitter, const yaml_event_t& event, bool simple) {
  if (simple) {
    if (!yaml_emitter_write_indicator(emitter, ":", false, false, false)) return false;
    // The comment is present only after a scalar key in the short form. It must be written between
    // the ":" and the value, because a comment ends the line.
    if (!emitter.key_line_comment.empty() && !writeKeyLineComment(emitter, event)) return false;
  } else {
    if (!yaml_emitter_write_indent(emitter)) return false;
    if (!yaml_emitter_write_indicator(emitter, ":", true, false, true)) return false;
  }
  emitter.states.push_back(yaml_EMIT_BLOCK_MAPPING_KEY_STATE);
  if (!yaml_emitter_emit_node(emitter, event, false, false, true, false)) return false;
  if (!yaml_emitter_process_line_comment(emitter)) return false;
  return yaml_emitter_process_foot_comment(emitter);
}

bool yaml_emitter_emit_alias(yaml_emitter_t& emitter, const yaml_event_t& event) {
  if (!yaml_emitter_process_anchor(emitter)) return false;
  emitter.state = popBack(emitter.states);
  return true;
}

bool yaml_emitter_emit_scalar(yaml_emitter_t& emitter, const yaml_event_t& event) {
  // The style is settled before the tag is written, since a tag may be implicit in one style and
  // needed in another.
  if (!yaml_emitter_select_scalar_style(emitter, event)) return false;
  if (!yaml_emitter_process_anchor(emitter)) return false;
  if (!yaml_emitter_process_tag(emitter)) return false;
  // Further lines of the scalar must stand deeper than the node that holds it. The step lasts only
  // while the scalar is written and is popped below.
  yaml_emitter_increase_indent(emitter, true, false);
  if (!yaml_emitter_process_scalar(emitter)) return false;
  // The key's line comment is set aside for writeKeyLineComment. Left in line_comment, it would be
  // replaced by the value's comment or written after the value.
  if (emitter.simple_key_context && emitter.flow_level == 0) {
    emitter.key_line_comment = std::move(emitter.line_comment);
    emitter.line_comment.clear();
  }
  emitter.indent = popBack(emitter.indents);
  emitter.state = popBack(emitter.states);
  return true;
}

// Writes only the anchor and tag and picks the next state; the bracket or first "-" comes with the
// following event. The state pushed by the caller stays on the stack until the end event pops it.
// An empty sequence goes to the flow form because block style has no way to write one.
bool yaml_emitter_emit_sequence_start(yaml_emitter_t& emitter, const yaml_event_t& event) {
  if (!yaml_emitter_process_anchor(emitter)) return false;
  if (!yaml_emitter_process_tag(emitter)) return false;
  if (emitter.flow_level > 0 || event.style == yaml_FLOW_SEQUENCE_STYLE || yaml_emitter_check_empty_sequence(emitter)) {
    emitter.state = yaml_EMIT_FLOW_SEQUENCE_FIRST_ITEM_STATE;
  } else {
    emitter.state = yaml_EMIT_BLOCK_SEQUENCE_FIRST_ITEM_STATE;
  }
  return true;
}

bool yaml_emitter_emit_mapping_start(yaml_emitter_t& emitter, const yaml_event_t& event) {
  if (!yaml_emitter_process_anchor(emitter)) return false;
  if (!yaml_emitter_process_tag(emitter)) return false;
  if (emitter.flow_level > 0 || event.style == yaml_FLOW_MAPPING_STYLE || yaml_emitter_check_empty_mapping(emitter)) {
    emitter.state = yaml_EMIT_FLOW_MAPPING_FIRST_KEY_STATE;
  } else {
    emitter.state = yaml_EMIT_BLOCK_MAPPING_FIRST_KEY_STATE;
  }
  return true;
}

bool yaml_emitter_emit_node(yaml_emitter_t& emitter, const yaml_event_t& event, bool root, bool sequence,
                            bool mapping, bool simple_key) {
  emitter.root_context = root;
  emitter.sequence_context = sequence;
  emitter.mapping_context = mapping;
  emitter.simple_key_context = simple_key;
  switch (event.typ) {
    case yaml_ALIAS_EVENT:
      return yaml_emitter_emit_alias(emitter, event);
    case yaml_SCALAR_EVENT:
      return yaml_emitter_emit_scalar(emitter, event);
    case yaml_SEQUENCE_START_EVENT:
      return yaml_emitter_emit_sequence_start(emitter, event);
    case yaml_MAPPING_START_EVENT:
      return yaml_emitter_emit_mapping_start(emitter, event);
    // An end event where a node is due lands here, for example a MAPPING-END straight after a key.
    default:
      return setEmitterError(
          emitter, platform::Sprintf("expected SCALAR, SEQUENCE-START, MAPPING-START, or ALIAS, but got %v",
                                     String(event.typ)));
  }
}

// Handles exactly one event in the current state. Each handler either sets emitter.state directly
// or takes it from emitter.states when a node is finished. The first and trail flags are carried
// by separate states, so nothing else has to remember whether a collection was just opened or its
// comma already written.
bool yaml_emitter_state_machine(yaml_emitter_t& emitter, const yaml_event_t& event) {
  switch (emitter.state) {
    case yaml_EMIT_STREAM_START_STATE:
      return yaml_emitter_emit_stream_start(emitter, event);
    case yaml_EMIT_FIRST_DOCUMENT_START_STATE:
      return yaml_emitter_emit_document_start(emitter, event, true);
    case yaml_EMIT_DOCUMENT_START_STATE:
      return yaml_emitter_emit_document_start(emitter, event, false);
    case yaml_EMIT_DOCUMENT_CONTENT_STATE:
      return yaml_emitter_emit_document_content(emitter, event);
    case yaml_EMIT_DOCUMENT_END_STATE:
      return yaml_emitter_emit_document_end(emitter, event);
    case yaml_EMIT_FLOW_SEQUENCE_FIRST_ITEM_STATE:
      return yaml_emitter_emit_flow_sequence_item(emitter, event, true, false);
    case yaml_EMIT_FLOW_SEQUENCE_TRAIL_ITEM_STATE:
      return yaml_emitter_emit_flow_sequence_item(emitter, event, false, true);
    case yaml_EMIT_FLOW_SEQUENCE_ITEM_STATE:
      return yaml_emitter_emit_flow_sequence_item(emitter, event, false, false);
    case yaml_EMIT_FLOW_MAPPING_FIRST_KEY_STATE:
      return yaml_emitter_emit_flow_mapping_key(emitter, event, true, false);
    case yaml_EMIT_FLOW_MAPPING_TRAIL_KEY_STATE:
      return yaml_emitter_emit_flow_mapping_key(emitter, event, false, true);
    case yaml_EMIT_FLOW_MAPPING_KEY_STATE:
      return yaml_emitter_emit_flow_mapping_key(emitter, event, false, false);
    case yaml_EMIT_FLOW_MAPPING_SIMPLE_VALUE_STATE:
      return yaml_emitter_emit_flow_mapping_value(emitter, event, true);
    case yaml_EMIT_FLOW_MAPPING_VALUE_STATE:
      return yaml_emitter_emit_flow_mapping_value(emitter, event, false);
    case yaml_EMIT_BLOCK_SEQUENCE_FIRST_ITEM_STATE:
      return yaml_emitter_emit_block_sequence_item(emitter, event, true);
    case yaml_EMIT_BLOCK_SEQUENCE_ITEM_STATE:
      return yaml_emitter_emit_block_sequence_item(emitter, event, false);
    case yaml_EMIT_BLOCK_MAPPING_FIRST_KEY_STATE:
      return yaml_emitter_emit_block_mapping_key(emitter, event, true);
    case yaml_EMIT_BLOCK_MAPPING_KEY_STATE:
      return yaml_emitter_emit_block_mapping_key(emitter, event, false);
    case yaml_EMIT_BLOCK_MAPPING_SIMPLE_VALUE_STATE:
      return yaml_emitter_emit_block_mapping_value(emitter, event, true);
    case yaml_EMIT_BLOCK_MAPPING_VALUE_STATE:
      return yaml_emitter_emit_block_mapping_value(emitter, event, false);
    case yaml_EMIT_END_STATE:
      return setEmitterError(emitter, "expected nothing after STREAM-END");
  }
  // Reached only when the state matches no case above. No return follows, so this call must not
  // come back.
  yaml_emitter_fatal("invalid emitter state");
}

bool yaml_emitter_analyze_anchor(yaml_emitter_t& emitter, const std::string& anchor, bool alias) {
  if (anchor.empty()) {
    if (alias) return setEmitterError(emitter, "alias value must not be empty");
    return setEmitterError(emitter, "anchor value must not be empty");
  }
  for (size_t i = 0; i < anchor.size(); i++) {
    if (!is_alpha(anchor, i)) {
      return setEmitterError(emitter, alias ? "alias value must contain alphanumerical characters only"
                                            : "anchor value must contain alphanumerical characters only");
    }
  }
  emitter.anchor_data.anchor = anchor;
  emitter.anchor_data.alias = alias;
  return true;
}

// The first matching prefix wins, not the longest, and a document's own directives come before the
// defaults. "!foo" gives the handle "!" and the suffix "foo"; a tag equal to a prefix leaves the
// suffix empty. Without a match the handle stays empty, as the caller cleared it, which leads to
// the verbatim form.
void yaml_emitter_analyze_tag(yaml_emitter_t& emitter, const std::string& tag) {
  for (const auto& td : emitter.tag_directives) {
    if (td.prefix.size() <= tag.size() && tag.compare(0, td.prefix.size(), td.prefix) == 0) {
      emitter.tag_data.handle = td.handle;
      emitter.tag_data.suffix = tag.substr(td.prefix.size());
      return;
    }
  }
  emitter.tag_data.suffix = tag;
}

// Prepares the data about the event at the head that the state functions read, and must run before
// the state machine for each event.
bool yaml_emitter_analyze_event(yaml_emitter_t& emitter, const yaml_event_t& event) {
  // Empty strings mean "none" to the writing functions, so leftovers would put the previous node's
  // anchor or tag on this one.
  emitter.anchor_data.anchor.clear();
  emitter.tag_data.handle.clear();
  emitter.tag_data.suffix.clear();
  emitter.scalar_data.value.clear();

  // Comments are replaced only by non-empty ones and are not cleared here. One that could not be
  // written yet stays pending through later events until a process function takes it.
  if (!event.head_comment.empty()) emitter.head_comment = event.head_comment;
  if (!event.line_comment.empty()) emitter.line_comment = event.line_comment;
  if (!event.foot_comment.empty()) emitter.foot_comment = event.foot_comment;
  if (!event.tail_comment.empty()) emitter.tail_comment = event.tail_comment;

  switch (event.typ) {
    case yaml_ALIAS_EVENT:
      return yaml_emitter_analyze_anchor(emitter, event.anchor, true);
    case yaml_SCALAR_EVENT:
      if (!event.anchor.empty()) {
        if (!yaml_emitter_analyze_anchor(emitter, event.anchor, false)) return false;
      }
      // A tag implicit in one style only is needed when the other is chosen.
      if (!event.tag.empty() && !(event.implicit && event.quoted_implicit)) {
        yaml_emitter_analyze_tag(emitter, event.tag);
      }
      yaml_emitter_analyze_scalar(emitter, event.value);
      return true;
    case yaml_SEQUENCE_START_EVENT:
    case yaml_MAPPING_START_EVENT:
      if (!event.anchor.empty()) {
        if (!yaml_emitter_analyze_anchor(emitter, event.anchor, false)) return false;
      }
      if (!event.tag.empty() && !event.implicit) yaml_emitter_analyze_tag(emitter, event.tag);
      return true;
    default:
      return true;
  }
}

}  // namespace

// A comment line that would follow a "-" or "?" on its line reads back as
// that line's comment; it starts a line of its own instead.
bool breakAfterIndicator(yaml_emitter_t& emitter) {
  if (emitter.indention && emitter.column > 0 && !emitter.whitespace) return put_break(emitter);
  return true;
}

bool yaml_emitter_process_head_comment(yaml_emitter_t& emitter) {
  if ((!emitter.tail_comment.empty() || !emitter.head_comment.empty()) && !breakAfterIndicator(emitter)) return false;
  // The tail comment goes first because it belongs to what came before, while the head comment
  // introduces what follows.
  if (!emitter.tail_comment.empty()) {
    if (!yaml_emitter_write_indent(emitter)) return false;
    std::string c = std::move(emitter.tail_comment);
    emitter.tail_comment.clear();
    if (!yaml_emitter_write_comment(emitter, c)) return false;
    // The indent can still be -1 at the root, but in foot_indent -1 has a meaning of its own, as
    // the end of a document shows, so 0 is stored instead.
    emitter.foot_indent = std::max<int64_t>(emitter.indent, 0);
  }
  if (emitter.head_comment.empty()) return true;
  if (!yaml_emitter_write_indent(emitter)) return false;
  std::string c = std::move(emitter.head_comment);
  emitter.head_comment.clear();
  return yaml_emitter_write_comment(emitter, c);
}

bool yaml_emitter_process_line_comment(yaml_emitter_t& emitter) {
  if (emitter.line_comment.empty()) return true;
  // Without a space before it, "#" would read as part of a plain scalar, as in a#note.
  if (!emitter.whitespace) {
    if (!put(emitter, ' ')) return false;
  }
  std::string c = std::move(emitter.line_comment);
  emitter.line_comment.clear();
  return yaml_emitter_write_comment(emitter, c);
}

bool yaml_emitter_process_foot_comment(yaml_emitter_t& emitter) {
  if (emitter.foot_comment.empty()) return true;
  if (!yaml_emitter_write_indent(emitter)) return false;
  std::string c = std::move(emitter.foot_comment);
  emitter.foot_comment.clear();
  if (!yaml_emitter_write_comment(emitter, c)) return false;
  emitter.foot_indent = std::max<int64_t>(emitter.indent, 0);
  return true;
}

// Success means that the event was accepted, not that it was written: it may wait in the queue for
// the events after it.
bool yaml_emitter_emit(yaml_emitter_t& emitter, const yaml_event_t& event) {
  yaml_emitter_event_slot(emitter) = event;
  return yaml_emitter_emit_slot(emitter);
}

bool yaml_emitter_emit(yaml_emitter_t& emitter, yaml_event_t&& event) {
  yaml_emitter_event_slot(emitter) = std::move(event);
  return yaml_emitter_emit_slot(emitter);
}

// Gives the slot behind the last queued event, either new or an old one reset for reuse. The tail
// does not move here, so the event counts only once yaml_emitter_emit_slot is called; a second
// call before that returns the same slot, emptied.
yaml_event_t& yaml_emitter_event_slot(yaml_emitter_t& emitter) {
  auto tail = static_cast<size_t>(emitter.events_tail);
  if (tail == emitter.events.size()) return emitter.events.emplace_back();
  yaml_event_t& slot = emitter.events[tail];
  slot.reset();
  return slot;
}

bool yaml_emitter_emit_slot(yaml_emitter_t& emitter) {
  emitter.events_tail++;
  // One call may handle several events or none. For a sequence with the items a and b, the start
  // waits alone and again when a arrives; b makes three, and then the start, a and b are all
  // handled in this loop.
  while (!yaml_emitter_need_more_events(emitter)) {
    const yaml_event_t& head = emitter.events[emitter.events_head];
    if (!yaml_emitter_analyze_event(emitter, head)) return false;
    if (!yaml_emitter_state_machine(emitter, head)) return false;
    // The head moves only after the state has run, since the lookahead checks read events at the
    // head and behind it. On failure the event stays at the head.
    emitter.events_head++;
  }
  // Everything queued has been handled: the slots are taken again from the
  // start, keeping their buffers.
  if (emitter.events_head == emitter.events_tail) {
    emitter.events_head = 0;
    emitter.events_tail = 0;
  }
  return true;
}

}  // namespace yamlcore
