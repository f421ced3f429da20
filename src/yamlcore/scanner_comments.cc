// Comment collection: line comments after tokens and blocks of comment lines
// that become head or foot comments.
#include <string>

#include "yamlcore/scanner_internal.h"

namespace yamlcore {

namespace {

constexpr int64_t kCommentLookahead = 512;

}  // namespace

bool yaml_parser_scan_line_comment(yaml_parser_t& parser, yaml_mark_t token_mark) {
  if (parser.newlines > 0) return true;

  for (int64_t peek = 0; peek < kCommentLookahead; peek++) {
    if (!cache(parser, peek + 1)) return true;
    int64_t p = parser.buffer_pos + peek;
    if (is_blank(parser.buffer, p)) continue;
    // Most tokens have no comment after them, and get no record.
    if (parser.buffer[p] != '#') return true;
    skip_ascii(parser, peek);  // blanks
    parser.comments.emplace_back().token_mark = token_mark;
    std::string& text = parser.comments.back().line;
    while (!is_breakz(parser.buffer, parser.buffer_pos)) {
      if (!read_text_run(parser, text)) read(parser, text);
      if (!cache(parser, 1)) return false;
    }
    return true;
  }
  return true;
}

bool yaml_parser_scan_comments(yaml_parser_t& parser, yaml_mark_t scan_mark) {
  const auto& tokens = parser.tokens;
  const size_t last = static_cast<size_t>(parser.tokens_end - 1);
  const yaml_token_t* token = &tokens[last];
  if (token->typ == yaml_FLOW_ENTRY_TOKEN && last > 0) token = &tokens[last - 1];
  yaml_mark_t token_mark = token->start_mark;
  yaml_mark_t start_mark;
  std::string text;
  bool recent_empty = false;
  bool first_empty = parser.newlines <= 1;
  int64_t line = parser.mark.line;
  int64_t column = parser.mark.column;
  int64_t foot_line = -1;
  if (scan_mark.line > 0) {
    foot_line = parser.mark.line - parser.newlines + 1;
    if (parser.newlines == 0 && parser.mark.column > 1) foot_line++;
  }

  int64_t peek = 0;
  auto footRecord = [&]() {
    yaml_comment_t c;
    c.scan_mark = scan_mark;
    c.token_mark = token_mark;
    c.start_mark = start_mark;
    c.end_mark = yaml_mark_t{parser.mark.index + peek, line, column};
    c.foot = std::move(text);
    text.clear();
    scan_mark = c.end_mark;
    token_mark = c.end_mark;
    parser.comments.push_back(std::move(c));
  };

  for (; peek < kCommentLookahead; peek++) {
    if (!cache(parser, peek + 1)) break;
    column++;
    const std::string& b = parser.buffer;
    int64_t p = parser.buffer_pos + peek;
    if (is_blank(b, p)) continue;
    bool closes = parser.flow_level > 0 && (b[p] == ']' || b[p] == '}');
    if (is_break(b, p) || is_z(b, p) || closes) {
      if (!recent_empty) {
        if (first_empty && (start_mark.line == foot_line || start_mark.column - 1 < parser.indent)) {
          // The block right under content ends here: it is that content's foot.
          if (!text.empty()) {
            if (start_mark.column - 1 < parser.indent) token_mark = start_mark;
            footRecord();
          }
        } else if (!text.empty() && !is_z(b, p)) {
          text.push_back('\n');
        }
      }
      if (!is_break(b, p)) break;
      first_empty = false;
      recent_empty = true;
      column = 0;
      line++;
      continue;
    }

    // A comment line less indented than the block and out of line with the
    // comment above closes what was gathered as a foot.
    if (!text.empty() && column < parser.indent + 1 && column != start_mark.column) footRecord();

    if (b[p] != '#') break;

    if (text.empty()) {
      start_mark = yaml_mark_t{parser.mark.index + peek, line, column};
    } else {
      text.push_back('\n');
    }
    recent_empty = false;

    // Consume up to the '#', then the comment line itself.
    int64_t target = parser.buffer_pos + peek;
    while (parser.buffer_pos < target) {
      if (is_break(parser.buffer, parser.buffer_pos)) skip_line(parser);
      else skip(parser);
    }
    while (!is_breakz(parser.buffer, parser.buffer_pos)) {
      if (!read_text_run(parser, text)) read(parser, text);
      if (!cache(parser, 1)) return false;
    }
    peek = 0;  // the loop moves on to the byte after the line break's first
    column = 0;
    line = parser.mark.line;
  }

  if (!text.empty()) {
    yaml_comment_t c;
    c.scan_mark = scan_mark;
    c.token_mark = start_mark;
    c.start_mark = start_mark;
    c.end_mark = yaml_mark_t{parser.mark.index + peek - 1, line, column};
    c.head = std::move(text);
    parser.comments.push_back(std::move(c));
  }
  return true;
}

}  // namespace yamlcore
