// Scanner operations shared by the scanner's files and the parser.
#pragma once

#include "yamlcore/reader_internal.h"

namespace yamlcore {

bool yaml_parser_fetch_more_tokens(yaml_parser_t& parser);
bool yaml_parser_fetch_next_token(yaml_parser_t& parser);
// Puts a token without text `pos` places after the head; at the end when pos < 0.
void yaml_insert_token(yaml_parser_t& parser, int64_t pos, yaml_token_type_t typ, yaml_mark_t mark);

bool yaml_parser_scan_to_next_token(yaml_parser_t& parser);
bool yaml_parser_scan_directive(yaml_parser_t& parser, yaml_token_t& token);
bool yaml_parser_scan_anchor(yaml_parser_t& parser, yaml_token_t& token, yaml_token_type_t typ);
bool yaml_parser_scan_tag(yaml_parser_t& parser, yaml_token_t& token);

bool yaml_parser_scan_block_scalar(yaml_parser_t& parser, yaml_token_t& token, bool literal);
bool yaml_parser_scan_flow_scalar(yaml_parser_t& parser, yaml_token_t& token, bool single);
bool yaml_parser_scan_plain_scalar(yaml_parser_t& parser, yaml_token_t& token);
bool yaml_parser_scan_line_comment(yaml_parser_t& parser, yaml_mark_t token_mark);
bool yaml_parser_scan_comments(yaml_parser_t& parser, yaml_mark_t scan_mark);

// The escape "\c" of a double-quoted scalar: its text appended to out and
// 0; for x, u and U the number of hex digits that follow; -1 for none.
int appendEscape(char c, std::string& out);

inline char cur(const yaml_parser_t& parser, int64_t k = 0) { return parser.buffer[parser.buffer_pos + k]; }

}  // namespace yamlcore
