// Scanner steps between tokens and for directives, anchors, aliases and tags.
#include <string>

#include "yamlcore/scanner_internal.h"

namespace yamlcore {

namespace {

// The cast keeps bytes above 0x7F from becoming negative indexes into the table.
bool isUriChar(char c) { return yaml_byte_classes.of[static_cast<unsigned char>(c)] & kUri; }

// Tells whether an anchor or alias name may end at p. Besides a blank, a break or the end,
// indicators such as ',' and ']' are accepted, so "[*a,*b]" needs no spaces.
bool isAnchorFollower(const std::string& b, int64_t p) {
  if (is_blankz(b, p)) return true;
  char c = b[p];
  return c == '?' || c == ':' || c == ',' || c == ']' || c == '}' || c == '%' || c == '@' || c == '`';
}

// Lets the handle and URI scanners serve both %TAG directives and tags on nodes: directive only
// picks the context of the message. The result is that of yaml_parser_set_scanner_error, so
// callers return it directly.
bool yaml_parser_set_scanner_tag_error(yaml_parser_t& parser, bool directive, yaml_mark_t context_mark,
                                       const char* problem) {
  const char* context = directive ? "while parsing a %TAG directive" : "while parsing a tag";
  return yaml_parser_set_scanner_error(parser, context, context_mark, problem);
}

// Appends to name, which has to be empty on entry for the check on a missing name to work. The
// character after the name is checked but left unread.
bool yaml_parser_scan_directive_name(yaml_parser_t& parser, yaml_mark_t start_mark, std::string& name) {
  if (!cache(parser, 1)) return false;
  while (is_alpha(parser.buffer, parser.buffer_pos)) {
    read(parser, name);
    if (!cache(parser, 1)) return false;
  }
  if (name.empty()) {
    return yaml_parser_set_scanner_error(parser, "while scanning a directive", start_mark,
                                         "could not find expected directive name");
  }
  if (!is_blankz(parser.buffer, parser.buffer_pos)) {
    return yaml_parser_set_scanner_error(parser, "while scanning a directive", start_mark,
                                         "found unexpected non-alphabetical character");
  }
  return true;
}

// Reads one part of the version, and the caller deals with the '.' between the two. number is
// written only on success.
bool yaml_parser_scan_version_directive_number(yaml_parser_t& parser, yaml_mark_t start_mark, int8_t& number) {
  constexpr int max_number_length = 2;
  if (!cache(parser, 1)) return false;
  int value = 0;
  int length = 0;
  while (is_digit(parser.buffer, parser.buffer_pos)) {
    length++;
    // The third digit fails before it is added, so value is at most 99 and fits the int8_t below.
    if (length > max_number_length) {
      return yaml_parser_set_scanner_error(parser, "while scanning a %YAML directive", start_mark,
                                           "found extremely long version number");
    }
    value = value * 10 + as_digit(parser.buffer, parser.buffer_pos);
    skip(parser);
    if (!cache(parser, 1)) return false;
  }
  if (length == 0) {
    return yaml_parser_set_scanner_error(parser, "while scanning a %YAML directive", start_mark,
                                         "did not find expected version number");
  }
  number = static_cast<int8_t>(value);
  return true;
}

// For "1.2" this sets major to 1 and minor to 2. What follows the minor number is left to
// yaml_parser_scan_directive, which checks the rest of the line.
bool yaml_parser_scan_version_directive_value(yaml_parser_t& parser, yaml_mark_t start_mark, int8_t& major,
                                              int8_t& minor) {
  if (!cache(parser, 1)) return false;
  while (is_blank(parser.buffer, parser.buffer_pos)) {
    skip(parser);
    if (!cache(parser, 1)) return false;
  }
  if (!yaml_parser_scan_version_directive_number(parser, start_mark, major)) return false;
  // The number scanner returns with one character cached, so it can be looked at without another
  // cache call.
  if (cur(parser) != '.') {
    return yaml_parser_set_scanner_error(parser, "while scanning a %YAML directive", start_mark,
                                         "did not find expected digit or '.' character");
  }
  skip(parser);
  return yaml_parser_scan_version_directive_number(parser, start_mark, minor);
}

// Accepts "!", "!!" and "!name!". On a node, "!name" without the second '!' also succeeds: it is
// then no handle but the start of a shorthand tag, and yaml_parser_scan_tag passes it on as the
// head of the URI. A directive has no such reading, so there it fails.
bool yaml_parser_scan_tag_handle(yaml_parser_t& parser, bool directive, yaml_mark_t start_mark, std::string& handle) {
  if (!cache(parser, 1)) return false;
  if (cur(parser) != '!') return yaml_parser_set_scanner_tag_error(parser, directive, start_mark, "did not find expected '!'");
  std::string s;
  read(parser, s);
  if (!cache(parser, 1)) return false;
  while (is_alpha(parser.buffer, parser.buffer_pos)) {
    read(parser, s);
    if (!cache(parser, 1)) return false;
  }
  if (cur(parser) == '!') {
    read(parser, s);
  } else if (directive && s != "!") {
    return yaml_parser_set_scanner_tag_error(parser, directive, start_mark, "did not find expected '!'");
  }
  handle = std::move(s);
  return true;
}

// Decodes the escapes of one UTF-8 character, so a sequence cut short by other text is an error.
// For "%C3%A9" the first octet sets w to 2 and each octet lowers it by one, ending the loop after
// the second.
bool yaml_parser_scan_uri_escapes(yaml_parser_t& parser, bool directive, yaml_mark_t start_mark, std::string& s) {
  int w = 1024;
  while (w > 0) {
    if (!cache(parser, 3)) return false;
    const std::string& b = parser.buffer;
    int64_t p = parser.buffer_pos;
    if (!(b[p] == '%' && is_hex(b, p + 1) && is_hex(b, p + 2))) {
      return yaml_parser_set_scanner_tag_error(parser, directive, start_mark, "did not find URI escaped octet");
    }
    unsigned char octet = static_cast<unsigned char>((as_hex(b, p + 1) << 4) + as_hex(b, p + 2));
    // 1024 stands for a length not yet known: only the first octet is looked up with width, and
    // the others must have the form 10xxxxxx.
    if (w == 1024) {
      w = width(octet);
      if (w == 0) {
        return yaml_parser_set_scanner_tag_error(parser, directive, start_mark,
                                                 "found an incorrect leading UTF-8 octet");
      }
    } else if ((octet & 0xC0) != 0x80) {
      return yaml_parser_set_scanner_tag_error(parser, directive, start_mark,
                                               "found an incorrect trailing UTF-8 octet");
    }
    s.push_back(static_cast<char>(octet));
    skip(parser);
    skip(parser);
    skip(parser);
    w--;
  }
  return true;
}

// Reads a tag's suffix or a directive's prefix. head, when given, is text already consumed by the
// handle scanner that turned out to belong to the URI. Without a head an empty result is an error;
// with one it is allowed, which is how a lone "!" gets through. uri is written only on success.
bool yaml_parser_scan_tag_uri(yaml_parser_t& parser, bool directive, const std::string* head,
                              yaml_mark_t start_mark, std::string& uri) {
  std::string s;
  bool hasHead = head != nullptr;
  // The leading '!' is left out because the caller gives it as the handle: the head "!a"
  // contributes "a".
  if (hasHead && head->size() > 1) s.assign(*head, 1, std::string::npos);
  if (!cache(parser, 1)) return false;
  while (isUriChar(cur(parser))) {
    // Reached only if kUri counts '%' as a URI character, so the class has to include it.
    if (cur(parser) == '%') {
      if (!yaml_parser_scan_uri_escapes(parser, directive, start_mark, s)) return false;
    } else {
      // The run of URI characters up to the next escape, at least this one.
      const char* run = parser.buffer.data() + parser.buffer_pos;
      // The first character has passed both tests, so each pass consumes at least one. A run cut
      // off at the end of the cached text goes on in the next pass.
      int64_t k = 1;
      while (k < parser.unread && run[k] != '%' && isUriChar(run[k])) k++;
      read_ascii(parser, s, k);
      // A count left above zero would make yaml_parser_scan_line_comment ignore a comment after
      // this text on the same line.
      parser.newlines = 0;
    }
    if (!cache(parser, 1)) return false;
  }
  if (!hasHead && s.empty()) {
    return yaml_parser_set_scanner_tag_error(parser, directive, start_mark, "did not find expected tag URI");
  }
  uri = std::move(s);
  return true;
}

// Expects a handle, at least one blank and a prefix. The prefix must end at a blank, a break or
// the end of input, and that character is left for yaml_parser_scan_directive.
bool yaml_parser_scan_tag_directive_value(yaml_parser_t& parser, yaml_mark_t start_mark, std::string& handle,
                                          std::string& prefix) {
  if (!cache(parser, 1)) return false;
  while (is_blank(parser.buffer, parser.buffer_pos)) {
    skip(parser);
    if (!cache(parser, 1)) return false;
  }
  if (!yaml_parser_scan_tag_handle(parser, true, start_mark, handle)) return false;
  if (!cache(parser, 1)) return false;
  if (!is_blank(parser.buffer, parser.buffer_pos)) {
    return yaml_parser_set_scanner_error(parser, "while scanning a %TAG directive", start_mark,
                                         "did not find expected whitespace");
  }
  while (is_blank(parser.buffer, parser.buffer_pos)) {
    skip(parser);
    if (!cache(parser, 1)) return false;
  }
  if (!yaml_parser_scan_tag_uri(parser, true, nullptr, start_mark, prefix)) return false;
  if (!cache(parser, 1)) return false;
  if (!is_blankz(parser.buffer, parser.buffer_pos)) {
    return yaml_parser_set_scanner_error(parser, "while scanning a %TAG directive", start_mark,
                                         "did not find expected whitespace or line break");
  }
  return true;
}

}  // namespace

bool yaml_parser_scan_to_next_token(yaml_parser_t& parser) {
  // The dispatcher remembers the mark just before this call: the scan mark.
  const yaml_mark_t scan_mark = parser.mark;
  // Each pass handles one line: an optional BOM, blanks, comments, then the break. The loop ends
  // at the first character that is none of these, which may be the end of input.
  for (;;) {
    if (!cache(parser, 1)) return false;
    if (parser.mark.column == 0 && is_bom(parser.buffer, parser.buffer_pos)) skip(parser);
    if (!cache(parser, 1)) return false;
    // Tabs are skipped only in flow context or where no simple key may start. Elsewhere a tab
    // could stand for indentation, so it is left as the next character.
    const uint8_t blanks = parser.flow_level > 0 || !parser.simple_key_allowed ? kBlank : kSpace;
    while (skip_blank_run(parser, blanks, parser.unread)) {
      if (!cache(parser, 1)) return false;
    }
    if (cur(parser) == '#') {
      // Takes at least the comment at hand and perhaps more comment lines after it. It stops at
      // the end of the last line it took, so the break test below continues from there.
      if (!yaml_parser_scan_comments(parser, scan_mark)) return false;
    }
    if (!is_break(parser.buffer, parser.buffer_pos)) break;
    if (!cache(parser, 2)) return false;
    skip_line(parser);
    // In block context a new line may begin with a simple key. This also changes which blanks the
    // next pass skips.
    if (parser.flow_level == 0) parser.simple_key_allowed = true;
  }
  return true;
}

// Consumes the whole line including its break, so the scanner continues at the start of the next
// line. Names are compared exactly, and a name other than YAML or TAG is an error.
bool yaml_parser_scan_directive(yaml_parser_t& parser, yaml_token_t& token) {
  yaml_mark_t start_mark = parser.mark;
  skip(parser);
  std::string name;
  if (!yaml_parser_scan_directive_name(parser, start_mark, name)) return false;
  if (name == "YAML") {
    int8_t major = 0, minor = 0;
    if (!yaml_parser_scan_version_directive_value(parser, start_mark, major, minor)) return false;
    token = yaml_token_t{};
    token.typ = yaml_VERSION_DIRECTIVE_TOKEN;
    token.start_mark = start_mark;
    // Set before the rest of the line is read, so trailing blanks and a comment lie outside the
    // token.
    token.end_mark = parser.mark;
    token.major = major;
    token.minor = minor;
  } else if (name == "TAG") {
    std::string handle, prefix;
    if (!yaml_parser_scan_tag_directive_value(parser, start_mark, handle, prefix)) return false;
    token = yaml_token_t{};
    token.typ = yaml_TAG_DIRECTIVE_TOKEN;
    token.start_mark = start_mark;
    token.end_mark = parser.mark;
    token.value = std::move(handle);
    token.prefix = std::move(prefix);
  } else {
    return yaml_parser_set_scanner_error(parser, "while scanning a directive", start_mark,
                                         "found unknown directive name");
  }

  // The rest of the line: blanks and an optional comment, which is dropped.
  if (!cache(parser, 1)) return false;
  while (is_blank(parser.buffer, parser.buffer_pos)) {
    skip(parser);
    if (!cache(parser, 1)) return false;
  }
  if (cur(parser) == '#') {
    while (!is_breakz(parser.buffer, parser.buffer_pos)) {
      skip(parser);
      if (!cache(parser, 1)) return false;
    }
  }
  if (!is_breakz(parser.buffer, parser.buffer_pos)) {
    return yaml_parser_set_scanner_error(parser, "while scanning a directive", start_mark,
                                         "did not find expected comment or line break");
  }
  // Absent when the directive ends the input. Two characters are cached so that CR LF is taken as
  // one break.
  if (is_break(parser.buffer, parser.buffer_pos)) {
    if (!cache(parser, 2)) return false;
    skip_line(parser);
  }
  return true;
}

// Serves both anchors and aliases, which differ here only in the token type and the error context.
// The indicator is skipped unchecked, so the caller must have recognised it. The token's value is
// the name without it.
bool yaml_parser_scan_anchor(yaml_parser_t& parser, yaml_token_t& token, yaml_token_type_t typ) {
  yaml_mark_t start_mark = parser.mark;
  skip(parser);
  std::string s;
  if (!cache(parser, 1)) return false;
  while (is_alpha(parser.buffer, parser.buffer_pos)) {
    read(parser, s);
    if (!cache(parser, 1)) return false;
  }
  yaml_mark_t end_mark = parser.mark;
  // Both an empty name and a name that runs into a character not allowed after it fail with this
  // message.
  if (s.empty() || !isAnchorFollower(parser.buffer, parser.buffer_pos)) {
    const char* context = typ == yaml_ANCHOR_TOKEN ? "while scanning an anchor" : "while scanning an alias";
    return yaml_parser_set_scanner_error(parser, context, start_mark,
                                         "did not find expected alphabetic or numeric character");
  }
  token = yaml_token_t{};
  token.typ = typ;
  token.start_mark = start_mark;
  token.end_mark = end_mark;
  token.value = std::move(s);
  return true;
}

// Splits a tag into a handle in value and a suffix: "!!str" gives "!!" and "str", "!e!x" gives
// "!e!" and "x", "!a/b" gives "!" and "a/b", and "!<u>" gives an empty handle and "u". A lone "!"
// gives an empty handle and the suffix "!".
bool yaml_parser_scan_tag(yaml_parser_t& parser, yaml_token_t& token) {
  yaml_mark_t start_mark = parser.mark;
  if (!cache(parser, 2)) return false;
  {
    // Mostly a shorthand "!name" before a blank or a line break, all cached.
    const std::string& buf = parser.buffer;
    const int64_t p = parser.buffer_pos;
    const char* b = buf.data() + p;
    int64_t k = 1;
    while (k < parser.unread && is_alpha(buf, static_cast<size_t>(p + k))) k++;
    // The character after the name has to be cached too, or the name might go on beyond it. All
    // other cases, such as a second '!' or the end of input, fall through to the general path with
    // nothing consumed.
    if (k > 1 && k < parser.unread && (b[k] == ' ' || b[k] == '\n' || b[k] == '\t' || b[k] == '\r')) {
      token.typ = yaml_TAG_TOKEN;
      token.start_mark = start_mark;
      // Gives the same handle and suffix as the general path. Only the fields named here are set,
      // while the general path starts from a fresh token.
      token.value.assign(1, '!');
      token.suffix.assign(b + 1, static_cast<size_t>(k - 1));
      skip_ascii(parser, k);
      parser.newlines = 0;
      token.end_mark = parser.mark;
      return true;
    }
  }
  std::string handle, suffix;
  if (cur(parser, 1) == '<') {
    skip(parser);
    skip(parser);
    if (!yaml_parser_scan_tag_uri(parser, false, nullptr, start_mark, suffix)) return false;
    if (cur(parser) != '>') {
      return yaml_parser_set_scanner_error(parser, "while scanning a tag", start_mark, "did not find the expected '>'");
    }
    skip(parser);
  } else {
    if (!yaml_parser_scan_tag_handle(parser, false, start_mark, handle)) return false;
    // The size test keeps out a lone "!", whose first and last characters are the same one. After
    // a real handle the suffix is required, so "!!" alone fails.
    if (handle.size() > 1 && handle.front() == '!' && handle.back() == '!') {
      if (!yaml_parser_scan_tag_uri(parser, false, nullptr, start_mark, suffix)) return false;
    } else {
      // For "!a/b" the handle scanner stopped at "!a", so that becomes the head, "/b" is added to
      // it, and the handle is cut back to "!".
      if (!yaml_parser_scan_tag_uri(parser, false, &handle, start_mark, suffix)) return false;
      handle.assign(1, '!');
      if (suffix.empty()) {
        handle.clear();
        suffix.assign(1, '!');
      }
    }
  }
  if (!cache(parser, 1)) return false;
  if (!is_blankz(parser.buffer, parser.buffer_pos)) {
    return yaml_parser_set_scanner_error(parser, "while scanning a tag", start_mark,
                                         "did not find expected whitespace or line break");
  }
  token = yaml_token_t{};
  token.typ = yaml_TAG_TOKEN;
  token.start_mark = start_mark;
  token.end_mark = parser.mark;
  token.value = std::move(handle);
  token.suffix = std::move(suffix);
  return true;
}

}  // namespace yamlcore
