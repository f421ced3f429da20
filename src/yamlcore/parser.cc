// Parser: tokens to events by a state machine with an explicit state stack.
#include <string>

#include "yamlcore/scanner_internal.h"

namespace yamlcore {

namespace {

// The handles each document has without declaring them. yaml_parser_process_directives adds them
// after the document's own, so a %TAG line for "!" or "!!" wins over the entry here.
const yaml_tag_directive_t default_tag_directives[] = {
    {"!", "!"},
    {"!!", "tag:yaml.org,2002:"},
};

// Returns false so that a caller can record the failure and leave in one return statement. The
// error stays set in the parser, and yaml_parser_parse does no more work once it is there.
[[gnu::cold]] bool yaml_parser_set_parser_error(yaml_parser_t& parser, const char* problem, yaml_mark_t problem_mark) {
  parser.error = yaml_PARSER_ERROR;
  parser.problem = problem;
  parser.problem_mark = problem_mark;
  return false;
}

// Keeps two positions: context_mark is where the enclosing construct began, problem_mark is the
// token that did not fit. For an unclosed "[" the first points at the bracket and the second at
// the token found in place of "," or "]".
[[gnu::cold]] bool yaml_parser_set_parser_error_context(yaml_parser_t& parser, const char* context,
                                                        yaml_mark_t context_mark, const char* problem,
                                                        yaml_mark_t problem_mark) {
  parser.error = yaml_PARSER_ERROR;
  parser.context = context;
  parser.context_mark = context_mark;
  parser.problem = problem;
  parser.problem_mark = problem_mark;
  return false;
}

// Puts a line break between two texts but none before the first: "# a" and then "# b" give "# a\n#
// b". An empty text changes nothing, so no stray empty line appears, which documentHeadComment
// would take for a separator.
void joinComment(std::string& pending, std::string& text) {
  if (text.empty()) return;
  if (!pending.empty()) pending.push_back('\n');
  pending += text;
}

// Hands the scanner's comment records that are due at this token to the
// pending texts.
void yaml_parser_unfold_comments(yaml_parser_t& parser, const yaml_token_t& token) {
  auto& comments = parser.comments;
  // Records are taken in order from comments_head, and a record is due once the token starts at or
  // after the position it is tied to. Several may fall due at one token; their texts are then
  // joined.
  while (parser.comments_head < static_cast<int64_t>(comments.size()) &&
         token.start_mark.index >= comments[parser.comments_head].token_mark.index) {
    yaml_comment_t& c = comments[parser.comments_head];
    // A head comment met at the end of a block belongs to what follows the block. The record stays
    // in the queue, along with its other texts and the records after it, until a token of another
    // type is peeked.
    if (!c.head.empty() && token.typ == yaml_BLOCK_END_TOKEN) break;
    joinComment(parser.head_comment, c.head);
    joinComment(parser.foot_comment, c.foot);
    joinComment(parser.line_comment, c.line);
    c.head.clear();
    c.line.clear();
    c.foot.clear();
    parser.comments_head++;
  }
  // Once all records are used the queue is emptied and the index goes back to 0 with it. That
  // keeps the index valid for new records and lets peek_token skip this function again.
  if (parser.comments_head == static_cast<int64_t>(comments.size())) {
    comments.clear();
    parser.comments_head = 0;
  }
}

// Gives the pending comments to the event being built. Handlers that don't call this leave the
// texts in the parser, where they wait for a later event that does, so calling it or not decides
// which node a comment ends up on.
void yaml_parser_set_event_comments(yaml_parser_t& parser, yaml_event_t& event) {
  // Mostly there are none to move.
  if (parser.head_comment.empty() && parser.line_comment.empty() && parser.foot_comment.empty() &&
      event.head_comment.empty() && event.line_comment.empty() && event.foot_comment.empty()) {
    parser.tail_comment.clear();
    return;
  }
  event.head_comment = std::move(parser.head_comment);
  event.line_comment = std::move(parser.line_comment);
  event.foot_comment = std::move(parser.foot_comment);
  // A moved-from string has an unspecified value, so each is cleared explicitly; otherwise
  // leftover text could be joined to the next comment.
  parser.head_comment.clear();
  parser.line_comment.clear();
  parser.foot_comment.clear();
  parser.tail_comment.clear();
}

// Looks at the next token without consuming it, fetching more when none is ready. Null means the
// scanner failed, and callers pass that on as false. Peeking again before skip_token gives the
// same token. The pointer refers into parser.tokens, so callers peek anew after each skip instead
// of keeping the old one.
yaml_token_t* peek_token(yaml_parser_t& parser) {
  if (!parser.token_available && !yaml_parser_fetch_more_tokens(parser)) return nullptr;
  yaml_token_t* token = &parser.tokens[parser.tokens_head];
  // Most tokens have no comment records waiting.
  if (!parser.comments.empty()) yaml_parser_unfold_comments(parser, *token);
  return token;
}

// Consumes the token that peek_token showed. Whatever an event needs from the token is copied or
// moved out before this call.
void skip_token(yaml_parser_t& parser) {
  parser.token_available = false;
  parser.tokens_parsed++;
  // Must read the type before tokens_head moves on, since it asks about the token being consumed.
  // Once it is true, yaml_parser_parse produces no further events.
  parser.stream_end_produced = parser.tokens[parser.tokens_head].typ == yaml_STREAM_END_TOKEN;
  parser.tokens_head++;
}

// The next token of a collection; for its first entry the opening token is
// taken before, and its mark kept for messages.
yaml_token_t* collectionToken(yaml_parser_t& parser, bool first) {
  if (first) {
    yaml_token_t* open = peek_token(parser);
    if (open == nullptr) return nullptr;
    // The collection's closing branch pops this mark again, and so does the branch that reports an
    // unexpected token. Nested collections therefore find their own opening position on top of the
    // stack.
    parser.marks.push_back(open->start_mark);
    skip_token(parser);
  }
  return peek_token(parser);
}

// The event was cleared by yaml_parser_parse.
void makeEvent(yaml_event_t& event, yaml_event_type_t typ, yaml_mark_t start, yaml_mark_t end) {
  event.typ = typ;
  event.start_mark = start;
  event.end_mark = end;
}

// The start event of the collection that `token` opens here, if it opens
// one; the parser goes on in the collection's first state. The events of
// block collections carry no comments.
inline bool collectionStart(yaml_parser_t& parser, yaml_event_t& event, const yaml_token_t& token,
                            yaml_mark_t start, bool block, bool indentless, bool implicit) {
  // The opening token is not consumed here. Bracket and block start tokens are taken by
  // collectionToken on the first entry, and the "-" of an indentless sequence is taken by its
  // entry state. The state to return to after the collection stays on parser.states until the
  // collection's end pops it.
  yaml_event_type_t typ = yaml_SEQUENCE_START_EVENT;
  yaml_parser_state_t next;
  yaml_style_t style;
  bool comments = false;
  switch (token.typ) {
    case yaml_BLOCK_ENTRY_TOKEN:
      // In a mapping such as "key:" followed by "- a" at the same indentation, the sequence has no
      // start token of its own and its first "-" is what opens it. This is accepted just where the
      // caller allows it, for the keys and values of block mappings.
      if (!indentless) return false;
      next = yaml_PARSE_INDENTLESS_SEQUENCE_ENTRY_STATE;
      style = yaml_BLOCK_SEQUENCE_STYLE;
      break;
    case yaml_FLOW_SEQUENCE_START_TOKEN:
      next = yaml_PARSE_FLOW_SEQUENCE_FIRST_ENTRY_STATE;
      style = yaml_FLOW_SEQUENCE_STYLE;
      comments = true;
      break;
    case yaml_FLOW_MAPPING_START_TOKEN:
      typ = yaml_MAPPING_START_EVENT;
      next = yaml_PARSE_FLOW_MAPPING_FIRST_KEY_STATE;
      style = yaml_FLOW_MAPPING_STYLE;
      comments = true;
      break;
    case yaml_BLOCK_SEQUENCE_START_TOKEN:
      // A block collection can't begin inside a flow collection. Returning false lets
      // parseNodeInFull decide between an empty node and an error.
      if (!block) return false;
      next = yaml_PARSE_BLOCK_SEQUENCE_FIRST_ENTRY_STATE;
      style = yaml_BLOCK_SEQUENCE_STYLE;
      break;
    case yaml_BLOCK_MAPPING_START_TOKEN:
      if (!block) return false;
      typ = yaml_MAPPING_START_EVENT;
      next = yaml_PARSE_BLOCK_MAPPING_FIRST_KEY_STATE;
      style = yaml_BLOCK_MAPPING_STYLE;
      break;
    default:
      return false;
  }
  // Parser and event are first changed here, after the switch has settled on a collection. A false
  // return therefore leaves both as they were, and the caller can try the token as something else.
  parser.state = next;
  makeEvent(event, typ, start, token.end_mark);
  event.implicit = implicit;
  event.style = style;
  // For a block collection the pending comments stay in the parser and reach a later event, such
  // as the first key's scalar, since a comment above the block is written above that key too.
  if (comments) yaml_parser_set_event_comments(parser, event);
  return true;
}

// Stands for a node that was left out, as the value in "a:". The event has no width and consumes
// no token, and its value stays empty from the reset. The caller sets parser.state itself, as
// nothing is popped here.
bool yaml_parser_process_empty_scalar(yaml_parser_t& parser, yaml_event_t& event, yaml_mark_t mark) {
  makeEvent(event, yaml_SCALAR_EVENT, mark, mark);
  event.implicit = true;
  event.style = yaml_PLAIN_SCALAR_STYLE;
  return true;
}

// Adds a handle unless it is already known. With allow_duplicates the first entry is kept
// silently, which suits the defaults; without it a repeated handle is an error, which suits the
// %TAG lines of one document.
bool yaml_parser_append_tag_directive(yaml_parser_t& parser, const yaml_tag_directive_t& value,
                                      bool allow_duplicates, yaml_mark_t mark) {
  for (const auto& d : parser.tag_directives) {
    if (d.handle == value.handle) {
      if (allow_duplicates) return true;
      return yaml_parser_set_parser_error(parser, "found duplicate %TAG directive", mark);
    }
  }
  parser.tag_directives.push_back(value);
  return true;
}

// Reads the directives before a document and leaves the first token after them unconsumed. The tag
// list handed out holds the document's own %TAG lines and not the defaults, while
// parser.tag_directives holds both. Either output pointer may be null.
bool yaml_parser_process_directives(yaml_parser_t& parser, std::optional<yaml_version_directive_t>* version_out,
                                    std::vector<yaml_tag_directive_t>* tags_out) {
  std::optional<yaml_version_directive_t> version;
  std::vector<yaml_tag_directive_t> tags;
  yaml_token_t* token = peek_token(parser);
  if (token == nullptr) return false;
  while (token->typ == yaml_VERSION_DIRECTIVE_TOKEN || token->typ == yaml_TAG_DIRECTIVE_TOKEN) {
    if (token->typ == yaml_VERSION_DIRECTIVE_TOKEN) {
      if (version) return yaml_parser_set_parser_error(parser, "found duplicate %YAML directive", token->start_mark);
      // Version 1.1 is the one accepted: "%YAML 1.2" ends in an error here.
      if (token->major != 1 || token->minor != 1) {
        return yaml_parser_set_parser_error(parser, "found incompatible YAML document", token->start_mark);
      }
      version = yaml_version_directive_t{token->major, token->minor};
    } else {
      yaml_tag_directive_t value{token->value, token->prefix};
      // The value is copied into the parser's list before the next line moves it into the
      // document's list; in the other order the parser would store emptied strings.
      if (!yaml_parser_append_tag_directive(parser, value, false, token->start_mark)) return false;
      tags.push_back(std::move(value));
    }
    skip_token(parser);
    token = peek_token(parser);
    if (token == nullptr) return false;
  }
  // Runs even when there were no directives, because tags are resolved by a search of
  // parser.tag_directives. Coming last, the defaults can't displace a prefix the document chose
  // for the same handle.
  for (const auto& d : default_tag_directives) {
    if (!yaml_parser_append_tag_directive(parser, d, true, token->start_mark)) return false;
  }
  if (version_out != nullptr) *version_out = version;
  if (tags_out != nullptr) *tags_out = std::move(tags);
  return true;
}

bool yaml_parser_parse_stream_start(yaml_parser_t& parser, yaml_event_t& event) {
  yaml_token_t* token = peek_token(parser);
  if (token == nullptr) return false;
  if (token->typ != yaml_STREAM_START_TOKEN) {
    return yaml_parser_set_parser_error(parser, "did not find expected <stream-start>", token->start_mark);
  }
  // The first document has a start state of its own, since it may begin without "---".
  // yaml_parser_parse_document_end chooses the other start state for those that follow.
  parser.state = yaml_PARSE_IMPLICIT_DOCUMENT_START_STATE;
  makeEvent(event, yaml_STREAM_START_EVENT, token->start_mark, token->end_mark);
  event.encoding = token->encoding;
  skip_token(parser);
  return true;
}

// Splits the pending head comment: a block separated from the first node by
// an empty line belongs to the document.
void documentHeadComment(yaml_parser_t& parser, yaml_event_t& event) {
  std::string& hc = parser.head_comment;
  int64_t n = static_cast<int64_t>(hc.size());
  // Searches from the end, so the last empty line is the one that splits. With "# a\n\n# b" the
  // search stops at index 4: "# a" goes to the document and "# b" stays pending for the first
  // node. "# a\n# b" has no empty line and stays pending as a whole. Stopping above 0 keeps the
  // look at i - 1 in range.
  for (int64_t i = n - 1; i > 0; i--) {
    if (hc[i] != '\n') continue;
    // A line break at the very end means that an empty line follows the whole comment, so all of
    // it belongs to the document: "# a\n" gives "# a" and leaves nothing pending.
    if (i == n - 1) {
      event.head_comment = hc.substr(0, i);
      hc.clear();
      return;
    }
    if (hc[i - 1] == '\n') {
      event.head_comment = hc.substr(0, i - 1);
      hc.erase(0, i + 1);
      return;
    }
  }
}

// Starts a document or ends the stream. With implicit set, content may begin at once; without it,
// anything but the end of the stream must lead to a "---", after directives if there are some.
bool yaml_parser_parse_document_start(yaml_parser_t& parser, yaml_event_t& event, bool implicit) {
  yaml_token_t* token = peek_token(parser);
  if (token == nullptr) return false;
  if (!implicit) {
    // Several "..." lines in a row, or one more after a document has ended, open no empty
    // documents.
    while (token->typ == yaml_DOCUMENT_END_TOKEN) {
      skip_token(parser);
      token = peek_token(parser);
      if (token == nullptr) return false;
    }
  }

  // A document that begins straight with its content. The token is left in place, as it is the
  // first token of the root node.
  if (implicit && token->typ != yaml_VERSION_DIRECTIVE_TOKEN && token->typ != yaml_TAG_DIRECTIVE_TOKEN &&
      token->typ != yaml_DOCUMENT_START_TOKEN && token->typ != yaml_STREAM_END_TOKEN) {
    yaml_mark_t start = token->start_mark, end = token->end_mark;
    // The token is no directive, so this call just installs the default tag handles, which the
    // nodes of the document may need.
    if (!yaml_parser_process_directives(parser, nullptr, nullptr)) return false;
    // The root node has no parent collection, so the document's end takes the parent's place on
    // the stack: when the root is complete, its pop leads there.
    parser.states.push_back(yaml_PARSE_DOCUMENT_END_STATE);
    parser.state = yaml_PARSE_BLOCK_NODE_STATE;
    makeEvent(event, yaml_DOCUMENT_START_EVENT, start, end);
    documentHeadComment(parser, event);
    return true;
  }

  if (token->typ != yaml_STREAM_END_TOKEN) {
    yaml_mark_t start = token->start_mark;
    std::optional<yaml_version_directive_t> version;
    std::vector<yaml_tag_directive_t> tags;
    if (!yaml_parser_process_directives(parser, &version, &tags)) return false;
    // The directives have been consumed, so the earlier pointer no longer stands for the next
    // token.
    token = peek_token(parser);
    if (token == nullptr) return false;
    if (token->typ != yaml_DOCUMENT_START_TOKEN) {
      return yaml_parser_set_parser_error(parser, "did not find expected <document start>", token->start_mark);
    }
    parser.states.push_back(yaml_PARSE_DOCUMENT_END_STATE);
    // After "---" the root may be missing altogether, which the content state checks before it
    // parses a node.
    parser.state = yaml_PARSE_DOCUMENT_CONTENT_STATE;
    makeEvent(event, yaml_DOCUMENT_START_EVENT, start, token->end_mark);
    event.version_directive = version;
    event.tag_directives = std::move(tags);
    event.implicit = false;
    skip_token(parser);
    return true;
  }

  // In this state yaml_parser_parse returns blank events and never reaches the state machine
  // again.
  parser.state = yaml_PARSE_END_STATE;
  makeEvent(event, yaml_STREAM_END_EVENT, token->start_mark, token->end_mark);
  skip_token(parser);
  return true;
}

// Before calling this, a handler pushes the state that should follow the node. A scalar, an alias
// or an empty node pops it at once; a collection leaves it there until its end event. The two
// flags tell whether block collections and indentless sequences are allowed at this place.
bool yaml_parser_parse_node(yaml_parser_t& parser, yaml_event_t& event, bool block, bool indentless_sequence);

bool yaml_parser_parse_document_content(yaml_parser_t& parser, yaml_event_t& event) {
  yaml_token_t* token = peek_token(parser);
  if (token == nullptr) return false;
  // A marker, a directive or the end of the stream right after "---" means an empty document, as
  // with "---" followed by "...". Its root becomes an empty scalar, and the token is left for the
  // next states.
  switch (token->typ) {
    case yaml_VERSION_DIRECTIVE_TOKEN:
    case yaml_TAG_DIRECTIVE_TOKEN:
    case yaml_DOCUMENT_START_TOKEN:
    case yaml_DOCUMENT_END_TOKEN:
    case yaml_STREAM_END_TOKEN:
      parser.state = popBack(parser.states);
      return yaml_parser_process_empty_scalar(parser, event, token->start_mark);
    default:
      return yaml_parser_parse_node(parser, event, true, false);
  }
}

bool yaml_parser_parse_document_end(yaml_parser_t& parser, yaml_event_t& event) {
  yaml_token_t* token = peek_token(parser);
  if (token == nullptr) return false;
  // Without a "..." the end event has no width and sits at the start of the next token, which is
  // not consumed.
  yaml_mark_t start = token->start_mark, end = token->start_mark;
  bool implicit = true;
  if (token->typ == yaml_DOCUMENT_END_TOKEN) {
    end = token->end_mark;
    skip_token(parser);
    implicit = false;
  }
  // Tag handles hold for one document. If they stayed, the next document could use handles it
  // never declared, and declaring the same one again would count as a duplicate.
  parser.tag_directives.clear();
  parser.state = yaml_PARSE_DOCUMENT_START_STATE;
  makeEvent(event, yaml_DOCUMENT_END_EVENT, start, end);
  event.implicit = implicit;
  yaml_parser_set_event_comments(parser, event);
  // No node follows inside the document, so text that was waiting as a head comment is kept as the
  // document's foot comment, unless there already is one.
  if (!event.head_comment.empty() && event.foot_comment.empty()) {
    event.foot_comment = std::move(event.head_comment);
    event.head_comment.clear();
  }
  return true;
}

// A node with an anchor or a tag, an alias, or none that is expected.
[[gnu::noinline]] bool parseNodeInFull(yaml_parser_t& parser, yaml_event_t& event, bool block,
                                       bool indentless_sequence, yaml_token_t* token) {
  // Tested before anchors and tags are read, so an alias that comes after one of them is not taken
  // as that node's content.
  if (token->typ == yaml_ALIAS_TOKEN) {
    parser.state = popBack(parser.states);
    makeEvent(event, yaml_ALIAS_EVENT, token->start_mark, token->end_mark);
    event.anchor = std::move(token->value);
    yaml_parser_set_event_comments(parser, event);
    skip_token(parser);
    return true;
  }

  // start_mark stays at the first anchor or tag, while end_mark moves to the end of the last one
  // read. If no content follows, the two give the extent of the empty node.
  yaml_mark_t start_mark = token->start_mark, end_mark = token->start_mark, tag_mark;
  std::string anchor, tag_handle, tag_suffix;
  bool has_anchor = false, has_tag = false;
  // Both lambdas replace the outer token by the one that follows, which is null when the scanner
  // fails. That is why each call is followed by a null test.
  auto takeAnchor = [&]() {
    has_anchor = true;
    anchor = std::move(token->value);
    end_mark = token->end_mark;
    skip_token(parser);
    token = peek_token(parser);
  };
  auto takeTag = [&]() {
    has_tag = true;
    tag_handle = std::move(token->value);
    tag_suffix = std::move(token->suffix);
    tag_mark = token->start_mark;
    end_mark = token->end_mark;
    skip_token(parser);
    token = peek_token(parser);
  };
  // An anchor and a tag may come in either order, "&a !!str x" or "!!str &a x", with at most one
  // of each.
  if (token->typ == yaml_ANCHOR_TOKEN) {
    start_mark = token->start_mark;
    takeAnchor();
    if (token == nullptr) return false;
    if (token->typ == yaml_TAG_TOKEN) {
      takeTag();
      if (token == nullptr) return false;
    }
  } else if (token->typ == yaml_TAG_TOKEN) {
    start_mark = token->start_mark;
    takeTag();
    if (token == nullptr) return false;
    if (token->typ == yaml_ANCHOR_TOKEN) {
      takeAnchor();
      if (token == nullptr) return false;
    }
  }

  std::string tag;
  if (has_tag) {
    // An empty handle means that the suffix is the full tag already. Otherwise the handle is
    // replaced by its prefix: "!!" with "str" gives "tag:yaml.org,2002:str", and "!" with "local"
    // gives "!local".
    if (tag_handle.empty()) {
      tag = std::move(tag_suffix);
    } else {
      for (const auto& d : parser.tag_directives) {
        if (d.handle == tag_handle) {
          tag = d.prefix + tag_suffix;
          break;
        }
      }
      // The tag is still empty when no directive had this handle, as with "!e!x" where no %TAG
      // line declares "!e!".
      if (tag.empty()) {
        return yaml_parser_set_parser_error_context(parser, "while parsing a node", start_mark,
                                                    "found undefined tag handle", tag_mark);
      }
    }
  }

  bool implicit = tag.empty();
  // The collection starts at its anchor or tag, not at its bracket or first entry. Anchor and tag
  // are moved into the event after the call, since on a false return the branches below still need
  // them.
  if (collectionStart(parser, event, *token, start_mark, block, indentless_sequence, implicit)) {
    event.anchor = std::move(anchor);
    event.tag = std::move(tag);
    return true;
  }
  if (token->typ == yaml_SCALAR_TOKEN) {
    bool plain_implicit = false, quoted_implicit = false;
    // The two flags tell the event's reader how far the tag may be inferred. Untagged 12 sets
    // plain_implicit, untagged "12" in quotes sets quoted_implicit, and a scalar tagged !!str sets
    // neither. The tag "!" counts as plain_implicit in any style.
    if ((tag.empty() && token->style == yaml_PLAIN_SCALAR_STYLE) || tag == "!") {
      plain_implicit = true;
    } else if (tag.empty()) {
      quoted_implicit = true;
    }
    parser.state = popBack(parser.states);
    makeEvent(event, yaml_SCALAR_EVENT, start_mark, token->end_mark);
    event.anchor = std::move(anchor);
    event.tag = std::move(tag);
    event.value = std::move(token->value);
    event.implicit = plain_implicit;
    event.quoted_implicit = quoted_implicit;
    event.style = token->style;
    yaml_parser_set_event_comments(parser, event);
    skip_token(parser);
    return true;
  }

  // An anchor or tag with nothing after it, as in "a: &x", marks an empty scalar. The token found
  // instead is not consumed, for it belongs to the enclosing collection.
  if (has_anchor || has_tag) {
    parser.state = popBack(parser.states);
    makeEvent(event, yaml_SCALAR_EVENT, start_mark, end_mark);
    event.anchor = std::move(anchor);
    event.tag = std::move(tag);
    event.implicit = implicit;
    event.style = yaml_PLAIN_SCALAR_STYLE;
    return true;
  }
  return yaml_parser_set_parser_error_context(parser, block ? "while parsing a block node" : "while parsing a flow node",
                                              start_mark, "did not find expected node content", token->start_mark);
}

bool yaml_parser_parse_node(yaml_parser_t& parser, yaml_event_t& event, bool block, bool indentless_sequence) {
  yaml_token_t* token = peek_token(parser);
  if (token == nullptr) return false;

  // Most nodes are scalars with neither anchor nor tag.
  if (token->typ == yaml_SCALAR_TOKEN) {
    // With neither anchor nor tag the flags depend on the style alone, and the event comes out the
    // same as the one parseNodeInFull would build.
    const bool plain = token->style == yaml_PLAIN_SCALAR_STYLE;
    parser.state = popBack(parser.states);
    makeEvent(event, yaml_SCALAR_EVENT, token->start_mark, token->end_mark);
    event.value = std::move(token->value);
    event.implicit = plain;
    event.quoted_implicit = !plain;
    event.style = token->style;
    yaml_parser_set_event_comments(parser, event);
    skip_token(parser);
    return true;
  }

  // So are collections.
  if (collectionStart(parser, event, *token, token->start_mark, block, indentless_sequence, true)) return true;
  // This token may be an anchor or a tag, so collectionStart is tried once more in there, on the
  // token that comes after them.
  return parseNodeInFull(parser, event, block, indentless_sequence, token);
}

bool yaml_parser_parse_block_sequence_entry(yaml_parser_t& parser, yaml_event_t& event, bool first) {
  yaml_token_t* token = collectionToken(parser, first);
  if (token == nullptr) return false;
  if (token->typ == yaml_BLOCK_ENTRY_TOKEN) {
    // Kept from the "-" before it is consumed: an item without content is placed right behind its
    // dash.
    yaml_mark_t mark = token->end_mark;
    skip_token(parser);
    token = peek_token(parser);
    if (token == nullptr) return false;
    // Another "-" or the end of the block means this item was empty: "-" and then "- a" gives an
    // empty scalar and "a".
    if (token->typ != yaml_BLOCK_ENTRY_TOKEN && token->typ != yaml_BLOCK_END_TOKEN) {
      // The state is pushed here because the node's end will pop it. The empty item below pops
      // nothing, so there the state is assigned directly; pushing it would leave an extra entry
      // and upset the enclosing collections.
      parser.states.push_back(yaml_PARSE_BLOCK_SEQUENCE_ENTRY_STATE);
      return yaml_parser_parse_node(parser, event, true, false);
    }
    parser.state = yaml_PARSE_BLOCK_SEQUENCE_ENTRY_STATE;
    return yaml_parser_process_empty_scalar(parser, event, mark);
  }
  if (token->typ == yaml_BLOCK_END_TOKEN) {
    // Two stacks are unwound together: states gives back what follows the sequence, and marks
    // drops the position that collectionToken stored for it.
    parser.state = popBack(parser.states);
    popBack(parser.marks);
    makeEvent(event, yaml_SEQUENCE_END_EVENT, token->start_mark, token->end_mark);
    skip_token(parser);
    return true;
  }
  yaml_mark_t context_mark = popBack(parser.marks);
  return yaml_parser_set_parser_error_context(parser, "while parsing a block collection", context_mark,
                                              "did not find expected '-' indicator", token->start_mark);
}

// Handles the "-" items that sit at the indentation of their parent mapping. Such a sequence has
// no opening token, so there is no first-entry variant and no mark to pop.
bool yaml_parser_parse_indentless_sequence_entry(yaml_parser_t& parser, yaml_event_t& event) {
  yaml_token_t* token = peek_token(parser);
  if (token == nullptr) return false;
  if (token->typ == yaml_BLOCK_ENTRY_TOKEN) {
    yaml_mark_t mark = token->end_mark;
    skip_token(parser);
    token = peek_token(parser);
    if (token == nullptr) return false;
    // A key, a value or the end of the block belongs to the surrounding mapping, so it also shows
    // that this item is empty.
    if (token->typ != yaml_BLOCK_ENTRY_TOKEN && token->typ != yaml_KEY_TOKEN && token->typ != yaml_VALUE_TOKEN &&
        token->typ != yaml_BLOCK_END_TOKEN) {
      parser.states.push_back(yaml_PARSE_INDENTLESS_SEQUENCE_ENTRY_STATE);
      return yaml_parser_parse_node(parser, event, true, false);
    }
    parser.state = yaml_PARSE_INDENTLESS_SEQUENCE_ENTRY_STATE;
    return yaml_parser_process_empty_scalar(parser, event, mark);
  }
  // Any token but "-" ends the sequence. It is not consumed, and the end event has no width,
  // because the token is the parent mapping's next key or its end.
  parser.state = popBack(parser.states);
  makeEvent(event, yaml_SEQUENCE_END_EVENT, token->start_mark, token->start_mark);
  return true;
}

// Keys and values alternate through the stack: the key's node returns to the value state, and the
// value's node returns here. Both may be indentless sequences, hence the two true flags.
bool yaml_parser_parse_block_mapping_key(yaml_parser_t& parser, yaml_event_t& event, bool first) {
  yaml_token_t* token = collectionToken(parser, first);
  if (token == nullptr) return false;
  if (token->typ == yaml_KEY_TOKEN) {
    yaml_mark_t mark = token->end_mark;
    skip_token(parser);
    token = peek_token(parser);
    if (token == nullptr) return false;
    // A "?" with no key after it, as in "? " followed by ": 1", gives an empty key and still goes
    // on to the value state, so the events stay in pairs.
    if (token->typ != yaml_KEY_TOKEN && token->typ != yaml_VALUE_TOKEN && token->typ != yaml_BLOCK_END_TOKEN) {
      parser.states.push_back(yaml_PARSE_BLOCK_MAPPING_VALUE_STATE);
      return yaml_parser_parse_node(parser, event, true, true);
    }
    parser.state = yaml_PARSE_BLOCK_MAPPING_VALUE_STATE;
    return yaml_parser_process_empty_scalar(parser, event, mark);
  }
  if (token->typ == yaml_BLOCK_END_TOKEN) {
    parser.state = popBack(parser.states);
    popBack(parser.marks);
    makeEvent(event, yaml_MAPPING_END_EVENT, token->start_mark, token->end_mark);
    // Comments still pending at the end of the mapping are put on its end event. The end of a
    // block sequence leaves them pending instead.
    yaml_parser_set_event_comments(parser, event);
    skip_token(parser);
    return true;
  }
  yaml_mark_t context_mark = popBack(parser.marks);
  return yaml_parser_set_parser_error_context(parser, "while parsing a block mapping", context_mark,
                                              "did not find expected key", token->start_mark);
}

bool yaml_parser_parse_block_mapping_value(yaml_parser_t& parser, yaml_event_t& event) {
  yaml_token_t* token = peek_token(parser);
  if (token == nullptr) return false;
  if (token->typ == yaml_VALUE_TOKEN) {
    yaml_mark_t mark = token->end_mark;
    skip_token(parser);
    token = peek_token(parser);
    if (token == nullptr) return false;
    // In "a:" followed by "b: 1" the next key comes right after the colon, so a gets an empty
    // value placed behind its colon and b is read as a new key.
    if (token->typ != yaml_KEY_TOKEN && token->typ != yaml_VALUE_TOKEN && token->typ != yaml_BLOCK_END_TOKEN) {
      parser.states.push_back(yaml_PARSE_BLOCK_MAPPING_KEY_STATE);
      return yaml_parser_parse_node(parser, event, true, true);
    }
    parser.state = yaml_PARSE_BLOCK_MAPPING_KEY_STATE;
    return yaml_parser_process_empty_scalar(parser, event, mark);
  }
  // The key had no ":" at all, as in "? a" followed by "? b". The empty value is placed at the
  // start of the next token, which stays for the key state.
  parser.state = yaml_PARSE_BLOCK_MAPPING_KEY_STATE;
  return yaml_parser_process_empty_scalar(parser, event, token->start_mark);
}

// The first token of the next entry of a flow collection, after its opening
// bracket or the "," before it, or its closing bracket; null on a failure.
yaml_token_t* nextFlowEntry(yaml_parser_t& parser, bool first, yaml_token_type_t end, const char* context,
                            const char* problem) {
  yaml_token_t* token = collectionToken(parser, first);
  // The first entry has no "," before it, and a closing bracket needs none, so both go back as
  // they are. The bracket is not consumed; the caller's end branch does that.
  if (token == nullptr || first || token->typ == end) return token;
  if (token->typ != yaml_FLOW_ENTRY_TOKEN) {
    yaml_mark_t context_mark = popBack(parser.marks);
    yaml_parser_set_parser_error_context(parser, context, context_mark, problem, token->start_mark);
    return nullptr;
  }
  // The token after the "," may be the closing bracket, as in "[a, ]". The callers therefore
  // compare with the end token themselves, and a trailing comma adds no entry.
  skip_token(parser);
  return peek_token(parser);
}

bool yaml_parser_parse_flow_sequence_entry(yaml_parser_t& parser, yaml_event_t& event, bool first) {
  yaml_token_t* token = nextFlowEntry(parser, first, yaml_FLOW_SEQUENCE_END_TOKEN, "while parsing a flow sequence",
                                      "did not find expected ',' or ']'");
  if (token == nullptr) return false;
  if (token->typ != yaml_FLOW_SEQUENCE_END_TOKEN) {
    // A pair written directly in a sequence, as in "[a: 1]", becomes a mapping with that one pair.
    // The key, value and end states follow one another and lead back to the entry state. No mark
    // is stored for it, since the end state pops none.
    if (token->typ == yaml_KEY_TOKEN) {
      parser.state = yaml_PARSE_FLOW_SEQUENCE_ENTRY_MAPPING_KEY_STATE;
      makeEvent(event, yaml_MAPPING_START_EVENT, token->start_mark, token->end_mark);
      event.implicit = true;
      event.style = yaml_FLOW_MAPPING_STYLE;
      skip_token(parser);
      return true;
    }
    if (token->typ != yaml_FLOW_SEQUENCE_END_TOKEN) {
      // The node is parsed with both flags false, so inside brackets neither block collections nor
      // indentless sequences are accepted.
      parser.states.push_back(yaml_PARSE_FLOW_SEQUENCE_ENTRY_STATE);
      return yaml_parser_parse_node(parser, event, false, false);
    }
  }
  // Reached for "[]" and after the last entry alike. The pops match the return state pushed before
  // the sequence and the mark stored at its opening bracket.
  parser.state = popBack(parser.states);
  popBack(parser.marks);
  makeEvent(event, yaml_SEQUENCE_END_EVENT, token->start_mark, token->end_mark);
  yaml_parser_set_event_comments(parser, event);
  skip_token(parser);
  return true;
}

bool yaml_parser_parse_flow_sequence_entry_mapping_key(yaml_parser_t& parser, yaml_event_t& event) {
  yaml_token_t* token = peek_token(parser);
  if (token == nullptr) return false;
  // A ":", a "," or the closing bracket here means that the key was left out, as in "[? : 1]". The
  // token is not consumed, since the value state has to see it.
  if (token->typ != yaml_VALUE_TOKEN && token->typ != yaml_FLOW_ENTRY_TOKEN &&
      token->typ != yaml_FLOW_SEQUENCE_END_TOKEN) {
    parser.states.push_back(yaml_PARSE_FLOW_SEQUENCE_ENTRY_MAPPING_VALUE_STATE);
    return yaml_parser_parse_node(parser, event, false, false);
  }
  parser.state = yaml_PARSE_FLOW_SEQUENCE_ENTRY_MAPPING_VALUE_STATE;
  return yaml_parser_process_empty_scalar(parser, event, token->start_mark);
}

bool yaml_parser_parse_flow_sequence_entry_mapping_value(yaml_parser_t& parser, yaml_event_t& event) {
  yaml_token_t* token = peek_token(parser);
  if (token == nullptr) return false;
  if (token->typ == yaml_VALUE_TOKEN) {
    // The empty value of a pair inside a sequence is placed at the start of its ":", whereas in a
    // block mapping it is placed behind the colon.
    yaml_mark_t value_mark = token->start_mark;
    skip_token(parser);
    token = peek_token(parser);
    if (token == nullptr) return false;
    if (token->typ != yaml_FLOW_ENTRY_TOKEN && token->typ != yaml_FLOW_SEQUENCE_END_TOKEN) {
      parser.states.push_back(yaml_PARSE_FLOW_SEQUENCE_ENTRY_MAPPING_END_STATE);
      return yaml_parser_parse_node(parser, event, false, false);
    }
    parser.state = yaml_PARSE_FLOW_SEQUENCE_ENTRY_MAPPING_END_STATE;
    return yaml_parser_process_empty_scalar(parser, event, value_mark);
  }
  // The key stands without a ":", as in "[? a]", so the pair is completed with an empty value.
  parser.state = yaml_PARSE_FLOW_SEQUENCE_ENTRY_MAPPING_END_STATE;
  return yaml_parser_process_empty_scalar(parser, event, token->start_mark);
}

// Closes the one-pair mapping with an event of no width and consumes nothing. The "," or "]" must
// still be there when the sequence's entry state looks for it.
bool yaml_parser_parse_flow_sequence_entry_mapping_end(yaml_parser_t& parser, yaml_event_t& event) {
  yaml_token_t* token = peek_token(parser);
  if (token == nullptr) return false;
  parser.state = yaml_PARSE_FLOW_SEQUENCE_ENTRY_STATE;
  makeEvent(event, yaml_MAPPING_END_EVENT, token->start_mark, token->start_mark);
  return true;
}

bool yaml_parser_parse_flow_mapping_key(yaml_parser_t& parser, yaml_event_t& event, bool first) {
  yaml_token_t* token = nextFlowEntry(parser, first, yaml_FLOW_MAPPING_END_TOKEN, "while parsing a flow mapping",
                                      "did not find expected ',' or '}'");
  if (token == nullptr) return false;
  if (token->typ != yaml_FLOW_MAPPING_END_TOKEN) {
    if (token->typ == yaml_KEY_TOKEN) {
      skip_token(parser);
      token = peek_token(parser);
      if (token == nullptr) return false;
      // After "?" the key itself may be missing, as in "{? : 1}". The empty key is placed at the
      // token found, and the value state then handles that token.
      if (token->typ != yaml_VALUE_TOKEN && token->typ != yaml_FLOW_ENTRY_TOKEN &&
          token->typ != yaml_FLOW_MAPPING_END_TOKEN) {
        parser.states.push_back(yaml_PARSE_FLOW_MAPPING_VALUE_STATE);
        return yaml_parser_parse_node(parser, event, false, false);
      }
      parser.state = yaml_PARSE_FLOW_MAPPING_VALUE_STATE;
      return yaml_parser_process_empty_scalar(parser, event, token->start_mark);
    }
    if (token->typ != yaml_FLOW_MAPPING_END_TOKEN) {
      // An entry without a key token, like a in "{a, b: 1}", has no value to read. The separate
      // state supplies an empty one, so that the mapping's events still come in pairs.
      parser.states.push_back(yaml_PARSE_FLOW_MAPPING_EMPTY_VALUE_STATE);
      return yaml_parser_parse_node(parser, event, false, false);
    }
  }
  parser.state = popBack(parser.states);
  popBack(parser.marks);
  makeEvent(event, yaml_MAPPING_END_EVENT, token->start_mark, token->end_mark);
  yaml_parser_set_event_comments(parser, event);
  skip_token(parser);
  return true;
}

// With empty set, the value is made up without looking at the token's type. Otherwise a missing
// ":" or a ":" with nothing after it, as in "{a: , b: 1}", leads to the shared ending below. In
// each case the key state comes next.
bool yaml_parser_parse_flow_mapping_value(yaml_parser_t& parser, yaml_event_t& event, bool empty) {
  yaml_token_t* token = peek_token(parser);
  if (token == nullptr) return false;
  if (empty) {
    parser.state = yaml_PARSE_FLOW_MAPPING_KEY_STATE;
    return yaml_parser_process_empty_scalar(parser, event, token->start_mark);
  }
  if (token->typ == yaml_VALUE_TOKEN) {
    skip_token(parser);
    token = peek_token(parser);
    if (token == nullptr) return false;
    if (token->typ != yaml_FLOW_ENTRY_TOKEN && token->typ != yaml_FLOW_MAPPING_END_TOKEN) {
      parser.states.push_back(yaml_PARSE_FLOW_MAPPING_KEY_STATE);
      return yaml_parser_parse_node(parser, event, false, false);
    }
  }
  parser.state = yaml_PARSE_FLOW_MAPPING_KEY_STATE;
  return yaml_parser_process_empty_scalar(parser, event, token->start_mark);
}

// Runs one handler, which builds one event and has set the next state by the time it returns true.
// For "a: 1" the stack holds the document's end state while the mapping is open; the key's scalar
// pops the value state, the value's scalar pops the key state, and the end of the block pops the
// document's end state.
bool yaml_parser_state_machine(yaml_parser_t& parser, yaml_event_t& event) {
  switch (parser.state) {
    case yaml_PARSE_STREAM_START_STATE: return yaml_parser_parse_stream_start(parser, event);
    case yaml_PARSE_IMPLICIT_DOCUMENT_START_STATE: return yaml_parser_parse_document_start(parser, event, true);
    case yaml_PARSE_DOCUMENT_START_STATE: return yaml_parser_parse_document_start(parser, event, false);
    case yaml_PARSE_DOCUMENT_CONTENT_STATE: return yaml_parser_parse_document_content(parser, event);
    case yaml_PARSE_DOCUMENT_END_STATE: return yaml_parser_parse_document_end(parser, event);
    case yaml_PARSE_BLOCK_NODE_STATE: return yaml_parser_parse_node(parser, event, true, false);
    case yaml_PARSE_BLOCK_NODE_OR_INDENTLESS_SEQUENCE_STATE: return yaml_parser_parse_node(parser, event, true, true);
    case yaml_PARSE_FLOW_NODE_STATE: return yaml_parser_parse_node(parser, event, false, false);
    case yaml_PARSE_BLOCK_SEQUENCE_FIRST_ENTRY_STATE: return yaml_parser_parse_block_sequence_entry(parser, event, true);
    case yaml_PARSE_BLOCK_SEQUENCE_ENTRY_STATE: return yaml_parser_parse_block_sequence_entry(parser, event, false);
    case yaml_PARSE_INDENTLESS_SEQUENCE_ENTRY_STATE: return yaml_parser_parse_indentless_sequence_entry(parser, event);
    case yaml_PARSE_BLOCK_MAPPING_FIRST_KEY_STATE: return yaml_parser_parse_block_mapping_key(parser, event, true);
    case yaml_PARSE_BLOCK_MAPPING_KEY_STATE: return yaml_parser_parse_block_mapping_key(parser, event, false);
    case yaml_PARSE_BLOCK_MAPPING_VALUE_STATE: return yaml_parser_parse_block_mapping_value(parser, event);
    case yaml_PARSE_FLOW_SEQUENCE_FIRST_ENTRY_STATE: return yaml_parser_parse_flow_sequence_entry(parser, event, true);
    case yaml_PARSE_FLOW_SEQUENCE_ENTRY_STATE: return yaml_parser_parse_flow_sequence_entry(parser, event, false);
    case yaml_PARSE_FLOW_SEQUENCE_ENTRY_MAPPING_KEY_STATE:
      return yaml_parser_parse_flow_sequence_entry_mapping_key(parser, event);
    case yaml_PARSE_FLOW_SEQUENCE_ENTRY_MAPPING_VALUE_STATE:
      return yaml_parser_parse_flow_sequence_entry_mapping_value(parser, event);
    case yaml_PARSE_FLOW_SEQUENCE_ENTRY_MAPPING_END_STATE:
      return yaml_parser_parse_flow_sequence_entry_mapping_end(parser, event);
    case yaml_PARSE_FLOW_MAPPING_FIRST_KEY_STATE: return yaml_parser_parse_flow_mapping_key(parser, event, true);
    case yaml_PARSE_FLOW_MAPPING_KEY_STATE: return yaml_parser_parse_flow_mapping_key(parser, event, false);
    case yaml_PARSE_FLOW_MAPPING_VALUE_STATE: return yaml_parser_parse_flow_mapping_value(parser, event, false);
    case yaml_PARSE_FLOW_MAPPING_EMPTY_VALUE_STATE: return yaml_parser_parse_flow_mapping_value(parser, event, true);
    // The end state has no case because yaml_parser_parse returns before it gets here.
    default: yaml_fatal("invalid parser state");
  }
}

}  // namespace

// Produces one event per call. For "a: 1" the calls give stream start, document start, mapping
// start, the scalars a and 1, mapping end, document end and stream end.
bool yaml_parser_parse(yaml_parser_t& parser, yaml_event_t& event) {
  // Must come first: makeEvent and the handlers set just the fields they need and count on the
  // others being empty.
  event.reset();
  // After the end of the stream or an earlier failure the result is true with a blank event. The
  // call that meets a failure returns false itself, so a caller has to stop there or look at
  // parser.error.
  if (parser.stream_end_produced || parser.error != yaml_NO_ERROR || parser.state == yaml_PARSE_END_STATE) {
    return true;
  }
  return yaml_parser_state_machine(parser, event);
}

}  // namespace yamlcore
