// Scanner core: the token queue, simple keys, indentation and flow levels.
#include <string>

#include "yamlcore/scanner_internal.h"

namespace yamlcore {

namespace {

// Turns buffered YAML text into a queue of tokens, the live part of which runs from tokens_head to
// tokens_end in parser.tokens. yaml_parser_fetch_more_tokens drives the work, calling
// yaml_parser_fetch_next_token until enough tokens wait and the head token can no longer turn out
// to start a simple key. That function skips to the next token, closes block levels the column has
// left, and picks a fetch function by the first character. The fetch functions update the simple
// keys, the indentation and simple_key_allowed before they queue a token, because a later ':' may
// insert KEY and BLOCK-MAPPING-START tokens ahead of tokens already queued. A false return means
// failure and is passed straight up.
const std::string kMaxDepthProblem = "exceeded max depth of " + std::to_string(max_flow_level);

// Gives d the text of s; s is left with any text, to be written over.
inline void moveText(std::string& d, std::string& s) {
  // Clearing keeps d's buffer for later use and spares a swap in the common case of no text.
  if (s.empty()) {
    d.clear();
  } else {
    // Swapping hands d's old buffer to s, so neither allocation is lost.
    d.swap(s);
  }
}

// Makes d the token s; s is left a record to be written over. Most tokens
// have at most one text, so this costs less than a move of the record.
inline void moveToken(yaml_token_t& d, yaml_token_t& s) {
  d.typ = s.typ;
  d.start_mark = s.start_mark;
  d.end_mark = s.end_mark;
  d.encoding = s.encoding;
  moveText(d.value, s.value);
  moveText(d.suffix, s.suffix);
  moveText(d.prefix, s.prefix);
  d.style = s.style;
  d.major = s.major;
  d.minor = s.minor;
}

// Drops tokens already taken before the list would grow. The last two
// tokens stay, since the comment scanners look back at them, and so does the
// last token taken. The dropped records stay as spares, keeping their
// strings' buffers.
[[gnu::noinline]] void dropTakenTokens(yaml_parser_t& parser) {
  auto& t = parser.tokens;
  // With tokens_head 60 and tokens_end 64 this is min(59, 62) = 59: records 59 to 63 move to 0 to
  // 4, tokens_end becomes 5 and tokens_head 1.
  int64_t drop = std::min<int64_t>(parser.tokens_head - 1, parser.tokens_end - 2);
  // A head of 0 or 1 leaves nothing to drop, and the list then grows as usual.
  if (drop <= 0) return;
  // Going upwards is needed because source and target ranges may overlap: a record is read before
  // a later step writes over it. The vector keeps its size, which is what leaves the spares behind
  // tokens_end.
  for (int64_t i = drop; i < parser.tokens_end; i++) moveToken(t[static_cast<size_t>(i - drop)], t[static_cast<size_t>(i)]);
  parser.tokens_end -= drop;
  parser.tokens_head -= drop;
}

inline void compactTokens(yaml_parser_t& parser) {
  auto& t = parser.tokens;
  // Acts when the next new record would force a reallocation; below 64 tokens growing is left to
  // the vector. Indexes into the queue taken before this call may be wrong after it.
  if (static_cast<size_t>(parser.tokens_end) == t.capacity() && parser.tokens_end >= 64) dropTakenTokens(parser);
}

// Makes a spare record a default token.
inline void clearToken(yaml_token_t& t) {
  t.typ = yaml_NO_TOKEN;
  t.start_mark = yaml_mark_t{};
  t.end_mark = yaml_mark_t{};
  t.encoding = yaml_ANY_ENCODING;
  t.value.clear();
  t.suffix.clear();
  t.prefix.clear();
  t.style = yaml_ANY_SCALAR_STYLE;
  t.major = 0;
  t.minor = 0;
}

// A slot past the last token: a spare record, else a new one. The caller
// makes it a token.
inline yaml_token_t& newSlot(yaml_parser_t& parser) {
  auto& t = parser.tokens;
  // The spare still holds an old token's fields and text, so the caller has to overwrite all of
  // it. No compaction happens here, since yaml_insert_token has already worked out its index.
  if (static_cast<size_t>(parser.tokens_end) < t.size()) return t[static_cast<size_t>(parser.tokens_end++)];
  parser.tokens_end++;
  return t.emplace_back();
}

// A new default token at the end of the queue.
yaml_token_t& newToken(yaml_parser_t& parser) {
  // Has to come before a slot is chosen, as it may shift the queue. The returned reference lasts
  // until the list next grows or shifts.
  compactTokens(parser);
  auto& t = parser.tokens;
  if (static_cast<size_t>(parser.tokens_end) < t.size()) {
    yaml_token_t& r = t[static_cast<size_t>(parser.tokens_end++)];
    clearToken(r);
    return r;
  }
  parser.tokens_end++;
  return t.emplace_back();
}

void appendSimpleToken(yaml_parser_t& parser, yaml_token_type_t typ, yaml_mark_t start, yaml_mark_t end) {
  yaml_token_t& t = newToken(parser);
  t.typ = typ;
  t.start_mark = start;
  t.end_mark = end;
}

// Scans a token into a new slot at the end of the queue, which a failure
// takes back.
template <typename Scan>
bool scanToken(yaml_parser_t& parser, Scan scan) {
  // The scan writes through this reference, so it must not add tokens to the queue while it runs.
  yaml_token_t& token = newToken(parser);
  if (scan(token)) return true;
  // The record goes back among the spares, half-filled text included; newToken clears it before
  // the next use.
  parser.tokens_end--;
  return false;
}

// Newer keys have later marks, so while the oldest is not stale none is.
void setFreshKeys(yaml_parser_t& parser, const yaml_simple_key_t& oldest) {
  parser.fresh_keys_line = oldest.mark.line;
  parser.fresh_keys_index = oldest.mark.index + 1024;
}

// Gives up the current level's key. A required key cannot be given up, so that case is an error.
// The matching entry in saved_keys stays and is skipped later by frontKey.
bool yaml_parser_remove_simple_key(yaml_parser_t& parser) {
  yaml_simple_key_t& key = parser.simple_keys.back();
  if (key.possible && key.required) {
    return yaml_parser_set_scanner_error(parser, "while scanning a simple key", key.mark,
                                         "could not find expected ':'");
  }
  key.possible = false;
  return true;
}

// Notes that the token about to be queued may prove to be a key, so it must run before that token
// is added. Where no key may start, it succeeds and leaves the level's earlier key in place.
bool yaml_parser_save_simple_key(yaml_parser_t& parser) {
  if (!parser.simple_key_allowed) return true;
  yaml_simple_key_t key;
  key.possible = true;
  // In block context, text standing exactly at the current indentation can only continue that
  // block as a key, so a ':' has to follow.
  key.required = parser.flow_level == 0 && parser.indent == parser.mark.column;
  // This is the number the next queued token will get, counted from the start of the stream: with
  // 5 parsed and 2 queued it is 7. Unlike an index, it stays right when the queue is compacted.
  key.token_number = parser.tokens_parsed + (parser.tokens_end - parser.tokens_head);
  key.mark = parser.mark;
  // Runs before the slot is overwritten, so that a required key still waiting for its ':' is
  // reported and not silently replaced.
  if (!yaml_parser_remove_simple_key(parser)) return false;
  parser.simple_keys.back() = key;
  // INT64_MAX means no key was possible at the last check, so this one becomes the oldest.
  // Otherwise the window of an older key stands, which at worst closes early and causes an extra
  // check.
  if (parser.fresh_keys_line == INT64_MAX) setFreshKeys(parser, key);
  parser.saved_keys.push_back({static_cast<int64_t>(parser.simple_keys.size()) - 1, key.token_number});
  return true;
}

// The oldest key that is still possible, dropping the records of keys that
// are not; null when there is none.
// The save at the front when its key is still possible, else null.
inline yaml_simple_key_t* frontKey(yaml_parser_t& parser) {
  // Needs saved_keys_head to be below the size of saved_keys; both callers check that first.
  const yaml_saved_key_t& s = parser.saved_keys[static_cast<size_t>(parser.saved_keys_head)];
  // The flow level this key belonged to has since been closed.
  if (static_cast<size_t>(s.level) >= parser.simple_keys.size()) return nullptr;
  yaml_simple_key_t& key = parser.simple_keys[static_cast<size_t>(s.level)];
  // A level's slot is reused by later keys, so the token number tells whether the slot still holds
  // the key this entry was made for.
  return key.possible && key.token_number == s.token_number ? &key : nullptr;
}

// Moves the head past dead entries, then reclaims their room. The pointer returned points into
// simple_keys, so clearing or erasing saved_keys does not disturb it.
[[gnu::noinline]] yaml_simple_key_t* dropStaleSaves(yaml_parser_t& parser) {
  auto& saved = parser.saved_keys;
  const int64_t n = static_cast<int64_t>(saved.size());
  yaml_simple_key_t* found = nullptr;
  while (parser.saved_keys_head < n && (found = frontKey(parser)) == nullptr) parser.saved_keys_head++;
  if (parser.saved_keys_head == n) {
    saved.clear();
    parser.saved_keys_head = 0;
  } else if (parser.saved_keys_head >= 64 && parser.saved_keys_head * 2 >= n) {
    // Erasing waits until at least half the entries are dead, for example 64 of 128, so it shifts
    // no more entries than it removes and the cost per save stays small.
    saved.erase(saved.begin(), saved.begin() + parser.saved_keys_head);
    parser.saved_keys_head = 0;
  }
  return found;
}

// The two quick cases, no entries and a live front entry, are settled here; the rest goes to
// dropStaleSaves.
inline yaml_simple_key_t* oldestPossibleKey(yaml_parser_t& parser) {
  if (parser.saved_keys_head == static_cast<int64_t>(parser.saved_keys.size())) return nullptr;
  if (yaml_simple_key_t* key = frontKey(parser)) return key;
  return dropStaleSaves(parser);
}

// Keys are saved in input order, so the stale ones are the oldest.
bool yaml_parser_stale_simple_keys(yaml_parser_t& parser) {
  // Quick way out while the cursor is inside the window set by setFreshKeys.
  if (parser.mark.line <= parser.fresh_keys_line && parser.mark.index <= parser.fresh_keys_index) return true;
  while (yaml_simple_key_t* key = oldestPossibleKey(parser)) {
    // A key must be on the cursor's line and no more than 1024 positions back. A key at index 100
    // still holds with the cursor at 1124 and is stale at 1125.
    if (key->mark.line >= parser.mark.line && key->mark.index + 1024 >= parser.mark.index) {
      setFreshKeys(parser, *key);
      return true;
    }
    if (key->required) {
      return yaml_parser_set_scanner_error(parser, "while scanning a simple key", key->mark,
                                           "could not find expected ':'");
    }
    // This also ends the loop in time: the next oldestPossibleKey call passes over the entry and
    // gives the following one.
    key->possible = false;
  }
  // With no possible key left, the largest values make the quick test above succeed until a new
  // key is saved.
  parser.fresh_keys_line = INT64_MAX;
  parser.fresh_keys_index = INT64_MAX;
  return true;
}

// simple_keys holds one slot more than flow_level, the first being the block context's from stream
// start. The new level gets its own slot, so keys inside the collection leave the outer key
// untouched.
bool yaml_parser_increase_flow_level(yaml_parser_t& parser) {
  parser.simple_keys.emplace_back();
  parser.flow_level++;
  // Checked after the increment, so a depth of exactly max_flow_level is still accepted.
  if (parser.flow_level > max_flow_level) {
    return yaml_parser_set_scanner_error(parser, "while increasing flow level", parser.simple_keys.back().mark,
                                         kMaxDepthProblem.c_str());
  }
  return true;
}

void yaml_parser_decrease_flow_level(yaml_parser_t& parser) {
  // A stray closing bracket at level 0 must not pop the block context's slot, which the other
  // functions reach through simple_keys.back().
  if (parser.flow_level > 0) {
    parser.flow_level--;
    parser.simple_keys.pop_back();
  }
}

// Opens a block collection when column is deeper than the current indentation. A number of -1
// queues the start token at the end; otherwise it goes before the token with that number.
bool yaml_parser_roll_indent(yaml_parser_t& parser, int64_t column, int64_t number, yaml_token_type_t typ,
                             yaml_mark_t mark) {
  if (parser.flow_level > 0) return true;
  if (parser.indent < column) {
    // The outer indentation is kept so that yaml_parser_unroll_indent can return to it.
    parser.indents.push_back(parser.indent);
    parser.indent = column;
    if (static_cast<int64_t>(parser.indents.size()) > max_indents) {
      return yaml_parser_set_scanner_error(parser, "while increasing indent level", parser.simple_keys.back().mark,
                                           kMaxDepthProblem.c_str());
    }
    if (number > -1) {
      // Turns a stream-wide token number into a distance from the head: number 7 with 5 parsed
      // gives position 2.
      yaml_insert_token(parser, number - parser.tokens_parsed, typ, mark);
    } else {
      appendSimpleToken(parser, typ, mark, mark);
    }
  }
  return true;
}

// Closes levels deeper than column. Each BLOCK-END is placed before the
// comments that line up with the closed level, so they stay inside it.
void yaml_parser_unroll_indent(yaml_parser_t& parser, int64_t column, yaml_mark_t scan_mark) {
  // Indentation has no meaning inside brackets, so no block level closes there.
  if (parser.flow_level > 0) return;
  while (parser.indent > column) {
    yaml_mark_t block_mark = scan_mark;
    // One position back, so that a comment ending just before the scan began still counts as
    // touching it.
    block_mark.index--;
    int64_t stop_index = block_mark.index;
    // Walks from the newest comment to older ones and goes on after a match, so the earliest
    // matching comment in an unbroken run sets the position.
    for (int64_t i = static_cast<int64_t>(parser.comments.size()) - 1; i >= parser.comments_head; i--) {
      const yaml_comment_t& c = parser.comments[i];
      // A gap between this comment and what follows it ends the run.
      if (c.end_mark.index < stop_index) break;
      if (c.start_mark.column == parser.indent + 1) block_mark = c.start_mark;
      stop_index = c.scan_mark.index;
    }
    appendSimpleToken(parser, yaml_BLOCK_END_TOKEN, block_mark, block_mark);
    // With indent 2, saved indents -1 and 0, and column 0, one BLOCK-END is queued and the loop
    // stops at indent 0.
    parser.indent = popBack(parser.indents);
  }
}

bool yaml_parser_fetch_stream_start(yaml_parser_t& parser) {
  // Lies below every real column, so a collection at column 0 still opens a level, and unrolling
  // to -1 closes them all.
  parser.indent = -1;
  parser.simple_keys.emplace_back();
  parser.simple_key_allowed = true;
  parser.stream_start_produced = true;
  appendSimpleToken(parser, yaml_STREAM_START_TOKEN, parser.mark, parser.mark);
  parser.tokens[static_cast<size_t>(parser.tokens_end - 1)].encoding = parser.encoding;
  return true;
}

bool yaml_parser_fetch_stream_end(yaml_parser_t& parser) {
  if (parser.mark.column != 0) {
    // Input without a final line break is treated as if it had one, which puts the closing tokens
    // at the start of a line.
    parser.mark.column = 0;
    parser.mark.line++;
  }
  yaml_parser_unroll_indent(parser, -1, parser.mark);
  if (!yaml_parser_remove_simple_key(parser)) return false;
  parser.simple_key_allowed = false;
  appendSimpleToken(parser, yaml_STREAM_END_TOKEN, parser.mark, parser.mark);
  return true;
}

bool yaml_parser_fetch_directive(yaml_parser_t& parser) {
  yaml_parser_unroll_indent(parser, -1, parser.mark);
  if (!yaml_parser_remove_simple_key(parser)) return false;
  parser.simple_key_allowed = false;
  return scanToken(parser, [&](yaml_token_t& t) { return yaml_parser_scan_directive(parser, t); });
}

// Closes every open block level first, as a document boundary ends them. The caller has already
// checked that three marker characters stand here, which the three skips consume.
bool yaml_parser_fetch_document_indicator(yaml_parser_t& parser, yaml_token_type_t typ) {
  yaml_parser_unroll_indent(parser, -1, parser.mark);
  if (!yaml_parser_remove_simple_key(parser)) return false;
  parser.simple_key_allowed = false;
  yaml_mark_t start = parser.mark;
  skip(parser);
  skip(parser);
  skip(parser);
  appendSimpleToken(parser, typ, start, parser.mark);
  return true;
}

bool yaml_parser_fetch_flow_collection_start(yaml_parser_t& parser, yaml_token_type_t typ) {
  // Saved before the level rises, so the whole collection can be a key of the outer level, as in
  // "[a]: b".
  if (!yaml_parser_save_simple_key(parser)) return false;
  if (!yaml_parser_increase_flow_level(parser)) return false;
  parser.simple_key_allowed = true;
  yaml_mark_t start = parser.mark;
  skip(parser);
  appendSimpleToken(parser, typ, start, parser.mark);
  return true;
}

bool yaml_parser_fetch_flow_collection_end(yaml_parser_t& parser, yaml_token_type_t typ) {
  // Settles the inner level's last key before its slot is popped. After the pop, the key saved at
  // the opening bracket is current again, and a ':' that follows can still use it.
  if (!yaml_parser_remove_simple_key(parser)) return false;
  yaml_parser_decrease_flow_level(parser);
  parser.simple_key_allowed = false;
  yaml_mark_t start = parser.mark;
  skip(parser);
  appendSimpleToken(parser, typ, start, parser.mark);
  return true;
}

bool yaml_parser_fetch_flow_entry(yaml_parser_t& parser) {
  if (!yaml_parser_remove_simple_key(parser)) return false;
  parser.simple_key_allowed = true;
  yaml_mark_t start = parser.mark;
  skip(parser);
  appendSimpleToken(parser, yaml_FLOW_ENTRY_TOKEN, start, parser.mark);
  return true;
}

bool yaml_parser_fetch_block_entry(yaml_parser_t& parser) {
  if (parser.flow_level == 0) {
    // The flag also tells whether a block collection may begin here. In "a: - b" the ':' has
    // turned it off, so the '-' is refused.
    if (!parser.simple_key_allowed) {
      return yaml_parser_set_scanner_error(parser, "", parser.mark,
                                           "block sequence entries are not allowed in this context");
    }
    if (!yaml_parser_roll_indent(parser, parser.mark.column, -1, yaml_BLOCK_SEQUENCE_START_TOKEN, parser.mark))
      return false;
  }
  if (!yaml_parser_remove_simple_key(parser)) return false;
  parser.simple_key_allowed = true;
  yaml_mark_t start = parser.mark;
  skip(parser);
  appendSimpleToken(parser, yaml_BLOCK_ENTRY_TOKEN, start, parser.mark);
  return true;
}

bool yaml_parser_fetch_key(yaml_parser_t& parser) {
  if (parser.flow_level == 0) {
    if (!parser.simple_key_allowed) {
      return yaml_parser_set_scanner_error(parser, "", parser.mark, "mapping keys are not allowed in this context");
    }
    if (!yaml_parser_roll_indent(parser, parser.mark.column, -1, yaml_BLOCK_MAPPING_START_TOKEN, parser.mark))
      return false;
  }
  if (!yaml_parser_remove_simple_key(parser)) return false;
  // A simple key may follow "? " in block context, as in "? a: b", but not in flow context.
  parser.simple_key_allowed = parser.flow_level == 0;
  yaml_mark_t start = parser.mark;
  skip(parser);
  appendSimpleToken(parser, yaml_KEY_TOKEN, start, parser.mark);
  return true;
}

bool yaml_parser_fetch_value(yaml_parser_t& parser) {
  yaml_simple_key_t& key = parser.simple_keys.back();
  if (key.possible) {
    // Only the fields needed: a copy of the whole record compiles to a
    // slow block move.
    const int64_t number = key.token_number;
    const yaml_mark_t mark = key.mark;
    // Placed before the key's first token, which is already queued. The mapping start, if one is
    // needed, is then inserted at the same position and so ends up ahead of KEY:
    // BLOCK-MAPPING-START, KEY, scalar.
    yaml_insert_token(parser, number - parser.tokens_parsed, yaml_KEY_TOKEN, mark);
    if (!yaml_parser_roll_indent(parser, mark.column, number, yaml_BLOCK_MAPPING_START_TOKEN, mark)) return false;
    parser.simple_keys.back().possible = false;
    // Makes "a: b: c" fail: b is not saved as a key, so the second ':' finds no possible key and
    // simple keys not allowed.
    parser.simple_key_allowed = false;
  } else {
    if (parser.flow_level == 0) {
      if (!parser.simple_key_allowed) {
        return yaml_parser_set_scanner_error(parser, "", parser.mark,
                                             "mapping values are not allowed in this context");
      }
      // A ':' without a simple key, as in "? a" with ": b" on the next line. There the level is
      // already open at this column, so nothing is added.
      if (!yaml_parser_roll_indent(parser, parser.mark.column, -1, yaml_BLOCK_MAPPING_START_TOKEN, parser.mark))
        return false;
    }
    parser.simple_key_allowed = parser.flow_level == 0;
  }
  yaml_mark_t start = parser.mark;
  skip(parser);
  appendSimpleToken(parser, yaml_VALUE_TOKEN, start, parser.mark);
  return true;
}

bool yaml_parser_fetch_anchor(yaml_parser_t& parser, yaml_token_type_t typ) {
  if (!yaml_parser_save_simple_key(parser)) return false;
  // In "&x a: b" the key was saved at the anchor. Turning the flag off keeps the scalar from
  // replacing that save, so KEY lands before the anchor.
  parser.simple_key_allowed = false;
  return scanToken(parser, [&](yaml_token_t& t) { return yaml_parser_scan_anchor(parser, t, typ); });
}

bool yaml_parser_fetch_tag(yaml_parser_t& parser) {
  if (!yaml_parser_save_simple_key(parser)) return false;
  // As with anchors, the key begins at the tag and not at the scalar after it.
  parser.simple_key_allowed = false;
  return scanToken(parser, [&](yaml_token_t& t) { return yaml_parser_scan_tag(parser, t); });
}

bool yaml_parser_fetch_block_scalar(yaml_parser_t& parser, bool literal) {
  // A block scalar cannot be a simple key, so the pending key is given up and none is saved.
  if (!yaml_parser_remove_simple_key(parser)) return false;
  parser.simple_key_allowed = true;
  return scanToken(parser, [&](yaml_token_t& t) { return yaml_parser_scan_block_scalar(parser, t, literal); });
}

bool yaml_parser_fetch_flow_scalar(yaml_parser_t& parser, bool single) {
  if (!yaml_parser_save_simple_key(parser)) return false;
  // Set before the scan, so a change the scan itself makes to the flag is kept.
  parser.simple_key_allowed = false;
  return scanToken(parser, [&](yaml_token_t& t) { return yaml_parser_scan_flow_scalar(parser, t, single); });
}

bool yaml_parser_fetch_plain_scalar(yaml_parser_t& parser) {
  if (!yaml_parser_save_simple_key(parser)) return false;
  parser.simple_key_allowed = false;
  return scanToken(parser, [&](yaml_token_t& t) { return yaml_parser_scan_plain_scalar(parser, t); });
}

// Reads up to four characters, which the caller must have cached. The blank or end required after
// the marker means "----" is not one.
bool isDocumentMarker(const yaml_parser_t& parser, char c) {
  return cur(parser) == c && cur(parser, 1) == c && cur(parser, 2) == c &&
         is_blankz(parser.buffer, parser.buffer_pos + 3);
}

bool startsPlainScalar(const yaml_parser_t& parser) {
  const std::string& b = parser.buffer;
  int64_t p = parser.buffer_pos;
  char c = b[p];
  if (is_blankz(b, p)) return false;
  switch (c) {
    case '-':
      return !is_blank(b, p + 1);
    case '?':
    case ':':
      // In flow context these two are indicators whatever follows, and the caller has handled them
      // before asking.
      return parser.flow_level == 0 && !is_blankz(b, p + 1);
    // '|' and '>' arrive here from flow context, where they start no block scalar, and lead to the
    // caller's error.
    case ',': case '[': case ']': case '{': case '}': case '#': case '&': case '*':
    case '!': case '|': case '>': case '\'': case '"': case '%': case '@': case '`':
      return false;
    default:
      return true;
  }
}

}  // namespace

// pos counts from the head of the queue, and a negative one means the end. Token numbers at or
// after the position shift by one, so a saved key there no longer matches its token.
void yaml_insert_token(yaml_parser_t& parser, int64_t pos, yaml_token_type_t typ, yaml_mark_t mark) {
  // Must precede the computation of `at`, because dropping tokens moves the head and the end.
  compactTokens(parser);
  const int64_t at = pos < 0 ? parser.tokens_end : parser.tokens_head + pos;
  if (at == parser.tokens_end) {
    appendSimpleToken(parser, typ, mark, mark);
    return;
  }
  // The later tokens move up one slot; the record left at `at` is then made
  // the new token in place.
  newSlot(parser);
  auto& t = parser.tokens;
  // Going from the end down keeps tokens from being overwritten before they move. With head 3, end
  // 6 and pos 1, `at` is 4: records 5 and 4 move to 6 and 5.
  for (int64_t i = parser.tokens_end - 1; i > at; i--) moveToken(t[static_cast<size_t>(i)], t[static_cast<size_t>(i - 1)]);
  yaml_token_t& n = t[static_cast<size_t>(at)];
  clearToken(n);
  n.typ = typ;
  n.start_mark = mark;
  n.end_mark = mark;
}

bool yaml_parser_fetch_more_tokens(yaml_parser_t& parser) {
  for (;;) {
    int64_t queued = parser.tokens_end - parser.tokens_head;
    // At least two tokens are kept ready, three inside a flow collection.
    bool need_more = queued < 2 || (parser.flow_level > 0 && queued < 3);
    if (!need_more) {
      // Expired keys are cleared first, so they do not force needless reading ahead.
      if (!yaml_parser_stale_simple_keys(parser)) return false;
      // No possible key is numbered below the head, so only the oldest can
      // be numbered as it.
      const yaml_simple_key_t* key = oldestPossibleKey(parser);
      // If the head token may still be a key, a later ':' would have to insert KEY before it.
      // Handing it out now would be too early, so scanning goes on until the key is settled.
      need_more = key != nullptr && key->token_number == parser.tokens_parsed;
    }
    if (!need_more) break;
    if (!yaml_parser_fetch_next_token(parser)) return false;
  }
  parser.token_available = true;
  return true;
}

bool yaml_parser_fetch_next_token(yaml_parser_t& parser) {
  if (!cache(parser, 1)) return false;
  if (!parser.stream_start_produced) return yaml_parser_fetch_stream_start(parser);

  // Remembers where the last token ended, before blanks and comments are skipped; unrolling uses
  // it to place BLOCK-END tokens.
  yaml_mark_t scan_mark = parser.mark;
  if (!yaml_parser_scan_to_next_token(parser)) return false;
  // Comes after the skip, because moving to a new line is what makes most keys stale, and before a
  // fetch function can use one.
  if (!yaml_parser_stale_simple_keys(parser)) return false;
  if (parser.flow_level == 0 && parser.indent > parser.mark.column)
    yaml_parser_unroll_indent(parser, parser.mark.column, scan_mark);
  // Four characters cover a document marker and the character after it.
  if (!cache(parser, 4)) return false;

  const std::string& b = parser.buffer;
  int64_t p = parser.buffer_pos;
  if (is_z(b, p)) return yaml_parser_fetch_stream_end(parser);
  // Directives and document markers count at the start of a line only; elsewhere "---" goes on to
  // the tests below.
  if (parser.mark.column == 0) {
    if (b[p] == '%') return yaml_parser_fetch_directive(parser);
    if (isDocumentMarker(parser, '-')) return yaml_parser_fetch_document_indicator(parser, yaml_DOCUMENT_START_TOKEN);
    if (isDocumentMarker(parser, '.')) return yaml_parser_fetch_document_indicator(parser, yaml_DOCUMENT_END_TOKEN);
  }

  // A comment after ':' or ',' on this line belongs to the token before it.
  yaml_mark_t comment_mark = parser.mark;
  if (parser.tokens_end > 0 && ((parser.flow_level == 0 && b[p] == ':') || (parser.flow_level > 0 && b[p] == ','))) {
    // That token may already have been taken, but dropTakenTokens keeps the last two records for
    // such looks back.
    comment_mark = parser.tokens[static_cast<size_t>(parser.tokens_end - 1)].start_mark;
  }

  bool ok;
  char c = b[p];
  // The order matters: indicators are tried first and plain scalars last, so "- a" starts a block
  // entry while "-1" falls through to a plain scalar.
  if (c == '[') ok = yaml_parser_fetch_flow_collection_start(parser, yaml_FLOW_SEQUENCE_START_TOKEN);
  else if (c == '{') ok = yaml_parser_fetch_flow_collection_start(parser, yaml_FLOW_MAPPING_START_TOKEN);
  else if (c == ']') ok = yaml_parser_fetch_flow_collection_end(parser, yaml_FLOW_SEQUENCE_END_TOKEN);
  else if (c == '}') ok = yaml_parser_fetch_flow_collection_end(parser, yaml_FLOW_MAPPING_END_TOKEN);
  else if (c == ',') ok = yaml_parser_fetch_flow_entry(parser);
  else if (c == '-' && is_blankz(b, p + 1)) ok = yaml_parser_fetch_block_entry(parser);
  else if (c == '?' && (parser.flow_level > 0 || is_blankz(b, p + 1))) ok = yaml_parser_fetch_key(parser);
  else if (c == ':' && (parser.flow_level > 0 || is_blankz(b, p + 1))) ok = yaml_parser_fetch_value(parser);
  else if (c == '*') ok = yaml_parser_fetch_anchor(parser, yaml_ALIAS_TOKEN);
  else if (c == '&') ok = yaml_parser_fetch_anchor(parser, yaml_ANCHOR_TOKEN);
  else if (c == '!') ok = yaml_parser_fetch_tag(parser);
  else if (c == '|' && parser.flow_level == 0) ok = yaml_parser_fetch_block_scalar(parser, true);
  else if (c == '>' && parser.flow_level == 0) ok = yaml_parser_fetch_block_scalar(parser, false);
  else if (c == '\'') ok = yaml_parser_fetch_flow_scalar(parser, true);
  else if (c == '"') ok = yaml_parser_fetch_flow_scalar(parser, false);
  else if (startsPlainScalar(parser)) ok = yaml_parser_fetch_plain_scalar(parser);
  else
    return yaml_parser_set_scanner_error(parser, "while scanning for the next token", parser.mark,
                                         "found character that cannot start any token");
  if (!ok) return false;
  // After a line break no comment is on the token's line.
  return parser.newlines > 0 || yaml_parser_scan_line_comment(parser, comment_mark);
}

}  // namespace yamlcore
