// Reads YAML on stdin and prints its event stream in the yaml-test-suite
// tree notation, or the error and status 1.
#include <iostream>
#include <iterator>
#include <string>

#include "yamlcore/yamlh.h"

using namespace yamlcore;

namespace {

// Keeps a scalar on one output line. Backslash is doubled so that a literal backslash followed by
// n prints as \\n and can't be mistaken for an escaped line break, \n. Bytes without a case, such
// as those of multi-byte UTF-8 characters, pass through unchanged.
std::string escaped(const std::string& s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '\b': out += "\\b"; break;
      case '\0': out += "\\0"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

// Each part brings its own leading space, so callers append the result directly and an event with
// neither part adds nothing.
std::string properties(const yaml_event_t& e) {
  std::string out;
  if (!e.anchor.empty()) out += " &" + e.anchor;
  if (!e.tag.empty()) out += " <" + e.tag + ">";
  return out;
}

}  // namespace

int main() {
  std::string input((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
  if (input.empty()) input = "\n";
  yaml_parser_t parser;
  yaml_parser_initialize(parser);
  yaml_parser_set_input_string(parser, input);

  int depth = 0;
  // Captures depth by reference, so the indent follows its current value. Opening events print
  // before depth++ and closing events after depth--, which lines up each pair: +STR at 0, +DOC at
  // 1, a root +MAP and its -MAP at 2.
  auto line = [&](const std::string& text) { std::cout << std::string(depth, ' ') << text << '\n'; };
  for (;;) {
    yaml_event_t e;
    if (!yaml_parser_parse(parser, e) || parser.error != yaml_NO_ERROR) {
      std::cout.flush();
      int64_t l = parser.problem_mark.line != 0 ? parser.problem_mark.line : parser.context_mark.line;
      std::cerr << "yaml: line " << l + 1 << ": " << parser.problem << '\n';
      return 1;
    }
    switch (e.typ) {
      case yaml_STREAM_START_EVENT: line("+STR"); depth++; break;
      // The only exit with status 0.
      case yaml_STREAM_END_EVENT: depth--; line("-STR"); return 0;
      case yaml_DOCUMENT_START_EVENT: {
        // Only the first document can start without "---"; an explicit start
        // has just taken the DOCUMENT-START token.
        const yaml_token_t& last = parser.tokens[parser.tokens_head - 1];
        line(last.typ == yaml_DOCUMENT_START_TOKEN ? "+DOC ---" : "+DOC");
        depth++;
        break;
      }
      case yaml_DOCUMENT_END_EVENT: depth--; line(e.implicit ? "-DOC" : "-DOC ..."); break;
      case yaml_MAPPING_START_EVENT:
        line(std::string("+MAP") + (e.style == yaml_FLOW_MAPPING_STYLE ? " {}" : "") + properties(e));
        depth++;
        break;
      case yaml_MAPPING_END_EVENT: depth--; line("-MAP"); break;
      case yaml_SEQUENCE_START_EVENT:
        line(std::string("+SEQ") + (e.style == yaml_FLOW_SEQUENCE_STYLE ? " []" : "") + properties(e));
        depth++;
        break;
      case yaml_SEQUENCE_END_EVENT: depth--; line("-SEQ"); break;
      case yaml_ALIAS_EVENT: line("=ALI *" + e.anchor); break;
      case yaml_SCALAR_EVENT: {
        // Stays ':' for plain scalars and any style not listed below.
        char style = ':';
        switch (e.style) {
          case yaml_SINGLE_QUOTED_SCALAR_STYLE: style = '\''; break;
          case yaml_DOUBLE_QUOTED_SCALAR_STYLE: style = '"'; break;
          case yaml_LITERAL_SCALAR_STYLE: style = '|'; break;
          case yaml_FOLDED_SCALAR_STYLE: style = '>'; break;
          default: break;
        }
        // The style character has no closing partner: a plain x anchored as a gives "=VAL &a :x".
        line("=VAL" + properties(e) + " " + style + escaped(e.value));
        break;
      }
      default:
        std::cerr << "unexpected event " << String(e.typ) << '\n';
        return 1;
    }
  }
}
